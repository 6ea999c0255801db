// What the capture device components show and sound, mapped to Qt Widgets: an image control is a
// QLabel whose pixmap is its picture, a label mirror a QLabel whose text is its caption, a live
// panel a QWidget whose native window goes to a scanner SDK. Every control is optional and
// belongs to the caller.
//
// A message the components would show in a modal box goes to the message-box sink instead, and
// a beep to the beep hook: a library call never stops on a dialog. Both are process-wide, and
// tests replace them.
#pragma once

#include <QImage>
#include <functional>
#include <string>

#include "devices/Bitmap.h"

class QLabel;
class QWidget;

namespace devices {

using MessageBoxSink = std::function<void(const std::string& text)>;
// An empty sink restores the default, which writes the text to the standard error stream.
void SetMessageBoxSink(MessageBoxSink sink);
void ShowMessageBox(const std::string& text);

using BeepHook = std::function<void(int frequencyHz, int milliseconds)>;
// An empty hook restores the default, the application's beep (nothing without an application).
void SetBeepHook(BeepHook hook);
void Beep(int frequencyHz, int milliseconds);

// A copy of the bitmap as a Qt image: grey or colour through the palette for 8 bits, 5-5-5 for
// 16 bits, blue-green-red bytes for 24 bits and blue-green-red-unused for 32 bits.
QImage ToQImage(const Bitmap& bitmap);

// The image control's picture takes a copy of the bitmap; nothing without a control.
void ShowPicture(QLabel* image, const Bitmap& bitmap);

// The X window id of a live display panel, 0 without one or off the X11 platform (whose window
// ids are no X windows).
unsigned long PanelWindowId(QWidget* panel);

// Runs `job` on the main thread when it next serves its messages, for what a device thread would
// show on a control; dropped without an application, which has no main thread to run it.
void OnMainThread(std::function<void()> job);

}  // namespace devices
