#pragma once

// The end-to-end window tests' X client: the plain-Xlib one with what the tests compare in
// Qt's terms, a pixel as a QColor and the whole window as a QImage for the screenshots.

#include <QColor>
#include <QImage>

#include <optional>

#include "testing/xlib_client.h"

namespace wn6::app::ui::test {

class X11Client : public wn6::testing::XlibClient {
 public:
  using XlibClient::XlibClient;

  // The colour drawn at (x, y) of the window; invalid when it cannot be read.
  QColor Pixel(Window window, int x, int y) {
    const std::optional<unsigned long> rgb = PixelRgb(window, x, y);
    return rgb ? QColor::fromRgb(static_cast<QRgb>(*rgb)) : QColor();
  }

  // The whole window as drawn.
  QImage Grab(Window window) {
    Display* display = DisplayHandle();
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return {};
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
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
};

}  // namespace wn6::app::ui::test
