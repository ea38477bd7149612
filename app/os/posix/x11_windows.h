#pragma once

// Whether a process shows a window of a given class on an X display: the top-level windows
// are the root's children (the server's own list, so no window manager is needed) or, under
// a window manager that reparents them, inside its frames; their owner the _NET_WM_PID a
// client library sets, their class the second part of WM_CLASS.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace wn6::app {

// True when a viewable child of a root window of `display`, or a viewable window inside such a
// child's frames, has _NET_WM_PID `pid` and the class `window_class` (exact). False when the
// display cannot be reached.
bool HasViewableWindowOfClass(const std::string& display, pid_t pid, std::string_view window_class);

}  // namespace wn6::app
