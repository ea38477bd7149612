#pragma once

// The JSON reader: strict RFC 8259 text, read in one pass into the compact tree that
// JsonDocument hands out. Internal to the JSON layer; callers use JsonDocument::Parse.

#include <string_view>

namespace wn6::update {

struct JsonTree;

// Fills the empty `tree` from `text`, its root at node 0. Throws JsonException naming the
// byte at fault.
void ReadJsonTree(std::string_view text, JsonTree& tree);

}  // namespace wn6::update
