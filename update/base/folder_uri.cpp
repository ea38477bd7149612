#include "update/base/folder_uri.h"

#include <algorithm>
#include <string>

namespace wn6::update {

Uri FolderUri(const Uri& address) {
  // In URI syntax the first "?" or "#" ends the path: neither may stand unescaped in the
  // scheme, the authority or the path of a canonical text.
  const std::string& text = address.ToString();
  const std::size_t path_end = std::min(text.find_first_of("?#"), text.size());
  const std::size_t query_end = std::min(text.find('#'), text.size());
  std::string folder = text.substr(0, path_end);
  if (!address.Path().ends_with('/')) folder += '/';
  folder.append(text, path_end, query_end - path_end);
  return Uri::Parse(folder);
}

std::optional<Uri> TryFolderUri(const Uri& address) {
  const std::string& text = address.ToString();
  const std::size_t path_end = text.find_first_of("?#");
  if (path_end != std::string::npos && text[path_end] == '?') return std::nullopt;
  return FolderUri(address);
}

}  // namespace wn6::update
