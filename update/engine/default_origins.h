#pragma once

#include <vector>

#include "update/base/uri.h"

namespace wn6::update {

// The compiled mirrors: the root of the game's content-delivery host, then the "launcher/"
// folder on its web host. The update client's default base URLs and the built-in origins of
// endpoint discovery are these two, in this order.
std::vector<Uri> DefaultBaseUrls();

}  // namespace wn6::update
