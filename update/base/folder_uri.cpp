#include "update/base/folder_uri.h"

#include <string>

namespace wn6::update {

std::optional<Uri> TryFolderUri(const Uri& address) {
  // In URI syntax the first "?" or "#" ends the path: neither may stand unescaped in the
  // scheme, the authority or the path.
  const std::string& text = address.ToString();
  const std::size_t path_end = text.find_first_of("?#");
  if (path_end == std::string::npos && address.Path().ends_with('/')) return address;
  if (path_end != std::string::npos && text[path_end] == '?') return std::nullopt;

  // Resolution keeps the scheme, the authority and the folder of the path and drops the
  // fragment; "./" keeps a last segment holding ":" from reading as a scheme.
  const std::string& path = address.Path();
  const std::string last_segment = path.substr(path.rfind('/') + 1);
  return address.TryResolve("./" + last_segment + (last_segment.empty() ? "" : "/"));
}

}  // namespace wn6::update
