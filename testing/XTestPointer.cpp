#include "testing/XTestPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace qvtesting {

namespace {

Display* Connection(void* display) { return static_cast<Display*>(display); }

}  // namespace

XTestPointer::XTestPointer() : display_(XOpenDisplay(nullptr)) {
  int event = 0, error = 0, major = 0, minor = 0;
  usable_ = display_ != nullptr && XTestQueryExtension(Connection(display_), &event, &error, &major, &minor);
}

XTestPointer::~XTestPointer() {
  if (display_ != nullptr) XCloseDisplay(Connection(display_));
}

void XTestPointer::MoveTo(int x, int y) {
  if (!usable_) return;
  Display* display = Connection(display_);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
}

void XTestPointer::Click() {
  if (!usable_) return;
  Display* display = Connection(display_);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

}  // namespace qvtesting
