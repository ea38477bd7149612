#pragma once

// The JSON form of the server status document. Reading goes through the strict JSON layer:
// any syntax error or type mismatch refuses the whole document; member names match exactly,
// unknown members are skipped and absent ones take their defaults. Writing (for tests and
// tools: the launcher only reads the document) is indented by two blanks with the members in
// declaration order and nulls written out.

#include <optional>
#include <string>
#include <string_view>

#include "launcher/core/status/server_status.h"

namespace wn6::launcher {

class ServerStatusJson {
 public:
  ServerStatusJson() = delete;

  // The document "null" gives none. Throws wn6::update::JsonException.
  static std::optional<ServerStatus> Read(std::string_view utf8);
  static std::string Write(const ServerStatus& status);
};

}  // namespace wn6::launcher
