#include "enrolment_bridge/ProgressWindow.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QShowEvent>

namespace vss {

TProgressWindow::TProgressWindow() : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {}

void TProgressWindow::SetUpLook() {
  QPalette body = palette();
  body.setColor(QPalette::Window, Qt::white);
  body.setColor(QPalette::WindowText, Qt::black);
  setPalette(body);
  setAutoFillBackground(true);
  setFixedSize(size());
  setCursor(Qt::WaitCursor);
}

void TProgressWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
}

}  // namespace vss
