#pragma once

// A small X client for the end-to-end window tests: it finds a top-level window by its title,
// reads its pixels, moves the keyboard focus and asks the window to close the way a window
// manager does (WM_DELETE_WINDOW). Used on the test's own virtual X server only.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <QColor>

#include <optional>
#include <string>

namespace wn6::app::ui::test {

class X11Client {
 public:
  X11Client() : display_(XOpenDisplay(nullptr)) {}
  ~X11Client() {
    if (display_) XCloseDisplay(display_);
  }
  X11Client(const X11Client&) = delete;
  X11Client& operator=(const X11Client&) = delete;

  bool Connected() const { return display_ != nullptr; }

  // A top-level window of that title, mapped or not.
  std::optional<Window> Find(const std::string& title) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display_, Root(), &root_return, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XTextProperty name{};
      if (XGetWMName(display_, children[i], &name) && name.value) {
        if (std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title) {
          found = children[i];
        }
        XFree(name.value);
      }
    }
    if (children) XFree(children);
    return found;
  }

  bool Viewable(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) &&
           attributes.map_state == IsViewable;
  }

  // The colour drawn at (x, y) of the window.
  QColor Pixel(Window window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {};
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return QColor::fromRgb(static_cast<QRgb>(pixel & 0xFFFFFF));
  }

  Window Root() { return DefaultRootWindow(display_); }

  // A mapped window of our own over the whole screen, on top of the others.
  Window Cover() {
    const Window cover = XCreateSimpleWindow(display_, Root(), 0, 0, 4000, 4000, 0, 0, 0);
    XMapRaised(display_, cover);
    XSync(display_, False);
    return cover;
  }

  // Whether `upper` lies above `lower` among the top-level windows.
  bool IsAbove(Window upper, Window lower) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, Root(), &root_return, &parent, &children, &count)) return false;
    int upper_at = -1, lower_at = -1;
    for (unsigned int i = 0; i < count; ++i) {  // bottom to top
      if (children[i] == upper) upper_at = static_cast<int>(i);
      if (children[i] == lower) lower_at = static_cast<int>(i);
    }
    if (children) XFree(children);
    return upper_at >= 0 && lower_at >= 0 && upper_at > lower_at;
  }

  // What a window manager sends when the user closes the window.
  void RequestClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

}  // namespace wn6::app::ui::test
