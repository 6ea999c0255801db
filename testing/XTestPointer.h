#pragma once
// The pointer of the X server in $DISPLAY, moved and clicked through its XTest extension as a
// person's mouse would be: the server delivers the click to whatever window lies under it.

namespace qvtesting {

class XTestPointer {
 public:
  XTestPointer();
  ~XTestPointer();
  XTestPointer(const XTestPointer&) = delete;
  XTestPointer& operator=(const XTestPointer&) = delete;

  // False when the server cannot be reached or has no XTest.
  bool Usable() const { return usable_; }
  // Moves the pointer to (x, y) of the screen.
  void MoveTo(int x, int y);
  // Clicks the first button where the pointer is.
  void Click();

 private:
  void* display_ = nullptr;  // Xlib's Display, kept out of the callers' names
  bool usable_ = false;
};

}  // namespace qvtesting
