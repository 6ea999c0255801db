#include "scanner_sdk/PreviewX11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace wx_sdk {

namespace {

constexpr char kPresent = 'p';
constexpr char kClose = 'c';

// The errors of our own display connections are kept for the connection that made them (a window
// that is not there, a parent that went away); those of the application's connections go to the
// handler it had, so the SDK changes nothing for them.
struct ErrorRoute {
  std::mutex lock;
  std::map<Display*, int> lastError;
  XErrorHandler previous = nullptr;
};

ErrorRoute& errorRoute() {
  static ErrorRoute* route = new ErrorRoute;  // consulted by any thread until the process ends
  return *route;
}

int routeError(Display* display, XErrorEvent* event) {
  ErrorRoute& route = errorRoute();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> hold(route.lock);
    auto found = route.lastError.find(display);
    if (found != route.lastError.end()) {
      found->second = event->error_code;
      return 0;
    }
    previous = route.previous;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

// A connection to the display in $DISPLAY whose errors are kept for it.
class Connection {
 public:
  Connection() {
    static std::once_flag installed;
    std::call_once(installed, [] {
      ErrorRoute& route = errorRoute();
      std::lock_guard<std::mutex> hold(route.lock);
      route.previous = XSetErrorHandler(routeError);
    });
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    std::lock_guard<std::mutex> hold(errorRoute().lock);
    errorRoute().lastError[display] = 0;
  }
  ~Connection() {
    if (display == nullptr) return;
    XCloseDisplay(display);
    std::lock_guard<std::mutex> hold(errorRoute().lock);
    errorRoute().lastError.erase(display);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits for the server to have done every request; true when none of them failed since the
  // last call.
  bool settled() {
    XSync(display, False);
    std::lock_guard<std::mutex> hold(errorRoute().lock);
    int& error = errorRoute().lastError[display];
    bool clean = error == 0;
    error = 0;
    return clean;
  }

  Display* display = nullptr;
};

// The pictures are 0x00RRGGBB words; a visual of another layout is not painted.
bool takesPictures(const XWindowAttributes& attributes) {
  const Visual* v = attributes.visual;
  return (attributes.depth == 24 || attributes.depth == 32) && v != nullptr && v->red_mask == 0xFF0000 &&
         v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
}

}  // namespace

PreviewX11Window::PreviewX11Window(PreviewWindow& owner, PreviewParent parent, int32_t left, int32_t top, int32_t width,
                                   int32_t height)
    : owner_(owner), parent_(parent), left_(left), top_(top), width_(width), height_(height) {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  thread_ = std::thread(&PreviewX11Window::windowThread, this);
}

PreviewX11Window::~PreviewX11Window() {
  if (wakeWrite_ >= 0) {
    // A full pipe wakes the thread already; the close byte goes in once it has read some.
    constexpr int kWriteRetryMs = 50;
    while (!ended_ && ::write(wakeWrite_, &kClose, 1) != 1) {
      pollfd writable{wakeWrite_, POLLOUT, 0};
      ::poll(&writable, 1, kWriteRetryMs);
    }
  }
  if (thread_.joinable()) thread_.join();
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

bool PreviewX11Window::isWindow(PreviewParent id) {
  Connection connection;
  if (connection.display == nullptr) return false;
  XWindowAttributes attributes;
  Status got = XGetWindowAttributes(connection.display, id, &attributes);
  return connection.settled() && got != 0;
}

void PreviewX11Window::present() {
  // A full pipe has a presentation waiting already.
  if (wakeWrite_ >= 0 && !ended_) (void)!::write(wakeWrite_, &kPresent, 1);
}

uint64_t PreviewX11Window::presentations() const {
  std::lock_guard<std::mutex> hold(presentLock_);
  return presentations_;
}

bool PreviewX11Window::waitPresentations(const platform::DeviceClock& clock, uint64_t count, int64_t timeoutMs) const {
  std::unique_lock<std::mutex> hold(presentLock_);
  return clock.waitUntil(hold, presented_, clock.deadlineAfterMs(timeoutMs), [&] { return presentations_ >= count; });
}

void PreviewX11Window::windowThread() {
  struct EndMark {
    std::atomic<bool>& ended;
    ~EndMark() { ended = true; }
  } endMark{ended_};
  Connection connection;
  Display* d = connection.display;
  if (d == nullptr) return;
  XWindowAttributes parentAttributes;
  if (XGetWindowAttributes(d, parent_, &parentAttributes) == 0 || !connection.settled()) return;
  // A child of the parent's visual without a border; its background is never drawn by the server,
  // so a repaint shows no flicker.
  Window window = XCreateSimpleWindow(d, parent_, left_, top_, static_cast<unsigned>(width_),
                                      static_cast<unsigned>(height_), 0, 0, WhitePixel(d, DefaultScreen(d)));
  XSetWindowBackgroundPixmap(d, window, None);
  XSelectInput(d, window, ExposureMask | StructureNotifyMask);
  Pixmap back = XCreatePixmap(d, window, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                              static_cast<unsigned>(parentAttributes.depth));
  GC gc = XCreateGC(d, window, 0, nullptr);
  XMapWindow(d, window);
  bool made = connection.settled();
  if (made) {
    registerWindow(&owner_, window);
    window_ = window;
  }
  bool gone = false, closing = !made, wantPresent = made;
  while (!gone && !closing) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (findPreview(event.xany.window) != &owner_) continue;
      if (event.type == Expose && event.xexpose.count == 0) wantPresent = true;
      if (event.type == DestroyNotify) gone = true;  // the parent took it with it
    }
    if (gone) break;
    if (wantPresent) {
      wantPresent = false;
      if (takesPictures(parentAttributes)) {
        owner_.withPicture([&](const PreviewPicture& picture) {
          if (picture.width != width_ || picture.height != height_) return;
          XImage* image =
              XCreateImage(d, parentAttributes.visual, static_cast<unsigned>(parentAttributes.depth), ZPixmap, 0,
                           reinterpret_cast<char*>(const_cast<uint32_t*>(picture.pixels.data())),
                           static_cast<unsigned>(width_), static_cast<unsigned>(height_), 32, 0);
          if (image == nullptr) return;
          image->byte_order = LSBFirst;
          if (image->bits_per_pixel == 32) {
            XPutImage(d, back, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
          }
          image->data = nullptr;  // the picture's own pixels
          XDestroyImage(image);
        });
        XCopyArea(d, back, window, gc, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, 0);
      }
      connection.settled();
      {
        std::lock_guard<std::mutex> hold(presentLock_);
        ++presentations_;
      }
      presented_.notify_all();
      continue;
    }
    pollfd ready[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) continue;
    char bytes[64];
    for (ssize_t n; (n = ::read(wakeRead_, bytes, sizeof bytes)) > 0;) {
      for (ssize_t i = 0; i < n; ++i) {
        wantPresent = wantPresent || bytes[i] == kPresent;
        closing = closing || bytes[i] == kClose;
      }
    }
  }
  window_ = 0;
  registerWindow(&owner_, 0);
  if (!gone) {
    XDestroyWindow(d, window);
    // The parent paints the area again, as it is no longer covered.
    XClearArea(d, parent_, left_, top_, static_cast<unsigned>(width_), static_cast<unsigned>(height_), True);
  }
  XFreeGC(d, gc);
  XFreePixmap(d, back);
  connection.settled();
}

}  // namespace wx_sdk
