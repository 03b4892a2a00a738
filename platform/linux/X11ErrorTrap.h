#pragma once
// Xlib's errors of one display caught while requests are checked. Include only in X11
// translation units.

#include <X11/Xlib.h>

namespace platform {

// Collects the errors of one display while a request is checked, instead of Xlib's default
// handler ending the process. Xlib's error handler is process-wide, so the trap keeps the
// handler that was there and hands it every error of other displays.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) {
    // Errors of earlier requests still belong to the handler that was there.
    XSync(display, False);
    s_display = display;
    s_error = 0;
    s_previous = XSetErrorHandler(&ErrorTrap::Handle);
  }
  ~ErrorTrap() {
    XSetErrorHandler(s_previous);
    s_display = nullptr;
    s_previous = nullptr;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server processed every request sent so far; returns the code of the
  // first error among them, 0 when there was none.
  int Sync() {
    XSync(s_display, False);
    return s_error;
  }

 private:
  static int Handle(Display* display, XErrorEvent* event) {
    if (display == s_display) {
      if (s_error == 0) s_error = event->error_code;
      return 0;
    }
    return s_previous ? s_previous(display, event) : 0;
  }

  static inline Display* s_display = nullptr;
  static inline int s_error = 0;
  static inline XErrorHandler s_previous = nullptr;
};

}  // namespace platform
