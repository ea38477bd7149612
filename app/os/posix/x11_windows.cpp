#include "app/os/posix/x11_windows.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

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

bool OwnedBy(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t pid_atom, pid_t pid) {
  const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1),
      nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
    return false;
  }
  std::uint32_t owner = 0;
  std::memcpy(&owner, xcb_get_property_value(reply.get()), sizeof owner);
  return owner == static_cast<std::uint32_t>(pid);
}

// WM_CLASS holds "<instance>\0<class>\0".
bool OfClass(xcb_connection_t* connection, xcb_window_t window, std::string_view wanted) {
  const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
  if (!reply || reply->format != 8) return false;
  const std::string_view value(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               xcb_get_property_value_length(reply.get()));
  const std::size_t split = value.find('\0');
  if (split == std::string_view::npos) return false;
  std::string_view window_class = value.substr(split + 1);
  if (!window_class.empty() && window_class.back() == '\0') window_class.remove_suffix(1);
  return window_class == wanted;
}

bool Viewable(xcb_connection_t* connection, xcb_window_t window) {
  const Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), nullptr));
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// A reparenting window manager puts each client window into a frame of its own, some into a
// frame inside a frame: the client is then a grandchild of the root or deeper. Frames are
// searched this many levels below the root's children, and only mapped ones.
constexpr int kFrameLevels = 2;

bool HasWindowBelow(xcb_connection_t* connection, xcb_window_t parent, xcb_atom_t pid_atom,
                    pid_t pid, std::string_view window_class, int frame_levels) {
  const Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr));
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    if (OwnedBy(connection, children[i], pid_atom, pid) && Viewable(connection, children[i]) &&
        OfClass(connection, children[i], window_class)) {
      return true;
    }
  }
  if (frame_levels == 0) return false;
  for (int i = 0; i < count; ++i) {
    if (Viewable(connection, children[i]) &&
        HasWindowBelow(connection, children[i], pid_atom, pid, window_class, frame_levels - 1)) {
      return true;
    }
  }
  return false;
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
    if (HasWindowBelow(connection.get(), roots.data->root, pid_atom, pid, window_class,
                       kFrameLevels)) {
      return true;
    }
  }
  return false;
}

}  // namespace wn6::app
