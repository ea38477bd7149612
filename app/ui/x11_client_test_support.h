#pragma once

// A small X client for the end-to-end window tests: it finds a top-level window by its title,
// reads its pixels, moves the keyboard focus, types keys and asks the window to close the way
// a window manager does (WM_DELETE_WINDOW). Used on the test's own virtual X server only.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <QColor>
#include <QImage>

#include <optional>
#include <string>

namespace wn6::app::ui::test {

class X11Client {
 public:
  // The display of DISPLAY, or the one named (":<number>").
  explicit X11Client(const char* name = nullptr) : display_(XOpenDisplay(name)) {}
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

  // The whole window as drawn.
  QImage Grab(Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return {};
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return {};
    QImage grabbed(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        grabbed.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y) & 0xFFFFFF) | 0xFF000000u);
      }
    }
    XDestroyImage(image);
    return grabbed;
  }

  // Gives the window the keyboard focus, as a window manager does on a click; without one the
  // server's focus follows the pointer, which a toolkit does not count as an active window.
  void Focus(Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // A press and release of `key` (an X key symbol, XK_Return) at the focused window.
  void Type(Window window, KeySym key) {
    for (const int type : {KeyPress, KeyRelease}) {
      XEvent event{};
      event.xkey.type = type;
      event.xkey.display = display_;
      event.xkey.window = window;
      event.xkey.root = Root();
      event.xkey.time = CurrentTime;
      event.xkey.same_screen = True;
      event.xkey.keycode = XKeysymToKeycode(display_, key);
      XSendEvent(display_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XSync(display_, False);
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
