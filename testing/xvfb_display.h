#pragma once

// A private X server (Xvfb) for one test: it picks a free display number itself and tells it
// through a pipe (-displayfd), so tests running side by side never meet on one display.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace wn6::testing {

class XvfbDisplay {
 public:
  // Starts the server with one screen of `screen` ("<width>x<height>x<depth>") and waits up
  // to `limit` for it to be ready. std::runtime_error when it does not come up.
  explicit XvfbDisplay(std::chrono::milliseconds limit = std::chrono::seconds(20),
                       const std::string& screen = "640x480x24");
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":<number>", the value for DISPLAY.
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace wn6::testing
