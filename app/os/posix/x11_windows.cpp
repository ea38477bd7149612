#include "app/os/posix/x11_windows.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace wn6::app {

namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Each step below sends its request for every window of a level before it reads the first
// reply, so a level costs one round trip to the server, not one a window: the search runs on
// the UI thread about once a second while a game starts, on desktops with a hundred windows.

std::vector<xcb_window_t> ChildrenOf(xcb_connection_t* connection,
                                     std::span<const xcb_window_t> parents) {
  std::vector<xcb_query_tree_cookie_t> cookies;
  cookies.reserve(parents.size());
  for (const xcb_window_t parent : parents) cookies.push_back(xcb_query_tree(connection, parent));
  std::vector<xcb_window_t> children;
  for (const xcb_query_tree_cookie_t cookie : cookies) {
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, cookie, nullptr));
    if (!tree) continue;
    const xcb_window_t* first = xcb_query_tree_children(tree.get());
    children.insert(children.end(), first, first + xcb_query_tree_children_length(tree.get()));
  }
  return children;
}

struct Sorted {
  std::vector<xcb_window_t> viewable;  // frames a client window may be inside
  std::vector<xcb_window_t> owned;     // viewable and owned by the process
};

Sorted SortLevel(xcb_connection_t* connection, std::span<const xcb_window_t> windows,
                 xcb_atom_t pid_atom, pid_t pid) {
  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  std::vector<xcb_get_property_cookie_t> owners;
  attributes.reserve(windows.size());
  owners.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    attributes.push_back(xcb_get_window_attributes(connection, window));
    owners.push_back(xcb_get_property(connection, 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1));
  }
  Sorted sorted;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const Reply<xcb_get_window_attributes_reply_t> state(
        xcb_get_window_attributes_reply(connection, attributes[i], nullptr));
    const Reply<xcb_get_property_reply_t> owner(
        xcb_get_property_reply(connection, owners[i], nullptr));
    if (!state || state->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    sorted.viewable.push_back(windows[i]);
    if (!owner || owner->format != 32 || xcb_get_property_value_length(owner.get()) < 4) continue;
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(owner.get()), sizeof value);
    if (value == static_cast<std::uint32_t>(pid)) sorted.owned.push_back(windows[i]);
  }
  return sorted;
}

// WM_CLASS holds "<instance>\0<class>\0".
bool OfClass(const xcb_get_property_reply_t& reply, std::string_view wanted) {
  if (reply.format != 8) return false;
  const std::string_view value(static_cast<const char*>(xcb_get_property_value(&reply)),
                               xcb_get_property_value_length(&reply));
  const std::size_t split = value.find('\0');
  if (split == std::string_view::npos) return false;
  std::string_view window_class = value.substr(split + 1);
  if (!window_class.empty() && window_class.back() == '\0') window_class.remove_suffix(1);
  return window_class == wanted;
}

bool AnyOfClass(xcb_connection_t* connection, std::span<const xcb_window_t> windows,
                std::string_view window_class) {
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    cookies.push_back(
        xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64));
  }
  bool found = false;
  for (const xcb_get_property_cookie_t cookie : cookies) {
    // Every reply is read, also after a match, so none is left queued on the connection.
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, cookie, nullptr));
    if (reply && OfClass(*reply, window_class)) found = true;
  }
  return found;
}

// A reparenting window manager puts each client window into a frame of its own, some into a
// frame inside a frame: the client is then a grandchild of the root or deeper. Frames are
// searched this many levels below the root's children, and only mapped ones.
constexpr int kFrameLevels = 2;

bool HasWindowBelow(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t pid_atom, pid_t pid,
                    std::string_view window_class) {
  std::vector<xcb_window_t> level = ChildrenOf(connection, std::span(&root, 1));
  for (int depth = 0;; ++depth) {
    const Sorted sorted = SortLevel(connection, level, pid_atom, pid);
    if (AnyOfClass(connection, sorted.owned, window_class)) return true;
    if (depth == kFrameLevels || sorted.viewable.empty()) return false;
    level = ChildrenOf(connection, sorted.viewable);
  }
}

}  // namespace

bool HasViewableWindowOfClass(const std::string& display, pid_t pid,
                              std::string_view window_class) {
  if (display.empty()) return false;
  const std::unique_ptr<xcb_connection_t, Disconnect> connection(
      xcb_connect(display.c_str(), nullptr));
  if (xcb_connection_has_error(connection.get())) return false;
  // Only owned by a client that said so: without the atom no window has an owner here.
  const xcb_atom_t pid_atom = Atom(connection.get(), "_NET_WM_PID");
  if (pid_atom == XCB_ATOM_NONE) return false;
  for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection.get())); roots.rem;
       xcb_screen_next(&roots)) {
    if (HasWindowBelow(connection.get(), roots.data->root, pid_atom, pid, window_class)) {
      return true;
    }
  }
  return false;
}

}  // namespace wn6::app
