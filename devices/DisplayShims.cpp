#include "devices/DisplayShims.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/ThreadHandOff.h"

namespace devices {

namespace {

std::mutex& HooksLock() {
  static std::mutex lock;
  return lock;
}
MessageBoxSink& Sink() {
  static MessageBoxSink sink;
  return sink;
}
BeepHook& Hook() {
  static BeepHook hook;
  return hook;
}

}  // namespace

void SetMessageBoxSink(MessageBoxSink sink) {
  std::lock_guard guard(HooksLock());
  Sink() = std::move(sink);
}

void ShowMessageBox(const std::string& text) {
  MessageBoxSink sink;
  {
    std::lock_guard guard(HooksLock());
    sink = Sink();
  }
  if (sink) {
    sink(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

void SetBeepHook(BeepHook hook) {
  std::lock_guard guard(HooksLock());
  Hook() = std::move(hook);
}

void Beep(int frequencyHz, int milliseconds) {
  BeepHook hook;
  {
    std::lock_guard guard(HooksLock());
    hook = Hook();
  }
  if (hook) {
    hook(frequencyHz, milliseconds);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    QApplication::beep();
  }
}

QImage ToQImage(const Bitmap& bitmap) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  switch (bitmap.BitsPerPixel()) {
    case 8: {
      QImage image(width, height, QImage::Format_Indexed8);
      QList<QRgb> table;
      for (const PaletteEntry& colour : bitmap.Colours()) table.push_back(qRgb(colour.red, colour.green, colour.blue));
      image.setColorTable(table);
      for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), bitmap.ScanLine(y), bitmap.RowBytes());
      return image;
    }
    case 16: {
      QImage image(width, height, QImage::Format_RGB555);
      for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), bitmap.ScanLine(y), bitmap.RowBytes());
      return image;
    }
    case 24: {
      QImage image(width, height, QImage::Format_BGR888);
      for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), bitmap.ScanLine(y), bitmap.RowBytes());
      return image;
    }
    default: {
      // Blue, green, red, unused in memory is Qt's RGB32 on a little-endian machine.
      QImage image(width, height, QImage::Format_RGB32);
      for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), bitmap.ScanLine(y), bitmap.RowBytes());
      return image;
    }
  }
}

void ShowPicture(QLabel* image, const Bitmap& bitmap) {
  if (image == nullptr) return;
  image->setPixmap(QPixmap::fromImage(ToQImage(bitmap)));
}

unsigned long PanelWindowId(QWidget* panel) {
  // Only the X11 platform's window ids are windows of the display server the SDKs draw on.
  if (panel == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return 0;
  return static_cast<unsigned long>(panel->winId());
}

void OnMainThread(std::function<void()> job) {
  if (QCoreApplication* application = QCoreApplication::instance()) {
    platform::InvokeHandedOver(application, std::move(job), Qt::QueuedConnection);
  }
}

}  // namespace devices
