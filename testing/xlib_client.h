#pragma once

// A small plain-Xlib client for the programs that watch a window from outside, as a user and
// a window manager see it: it finds a top-level window by its title, reads a pixel, moves the
// keyboard focus, types keys and asks the window to close the way a window manager does
// (WM_DELETE_WINDOW). Nothing here needs Qt, so a probe program measuring Qt from outside
// carries none of it. Used on a virtual X server of the caller's own only.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <optional>
#include <string>

namespace wn6::testing {

class XlibClient {
 public:
  // The display of DISPLAY, or the one named (":<number>").
  explicit XlibClient(const char* name = nullptr) : display_(XOpenDisplay(name)) {}
  ~XlibClient() {
    if (display_) XCloseDisplay(display_);
  }
  XlibClient(const XlibClient&) = delete;
  XlibClient& operator=(const XlibClient&) = delete;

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

  // The colour drawn at (x, y) of a viewable window, as 0xRRGGBB; none when it cannot be read.
  // Reading a window that is not viewable is an X protocol error, which ends the program.
  std::optional<unsigned long> PixelRgb(Window window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }

  // The window is mapped and shows `rgb` (0xRRGGBB) at (x, y): its first frame is drawn.
  bool ShowsAt(Window window, int x, int y, unsigned long rgb) {
    return Viewable(window) && PixelRgb(window, x, y) == rgb;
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

 protected:
  // For clients that read more of a window than one pixel.
  Display* DisplayHandle() { return display_; }

 private:
  Display* display_;
};

}  // namespace wn6::testing
