#pragma once

#include <optional>

#include "update/base/uri.h"

namespace wn6::update {

// The folder an address names when relative references are to resolve below it rather than
// beside it: the address with "/" at the end of its path ("https://h/x" gives "https://h/x/",
// "https://h/x?a=1" gives "https://h/x/?a=1"; an address whose path ends in "/" keeps it).
// A query stays part of the address, though a document path resolved below the folder
// replaces it, as RFC 3986 resolves references. A fragment is dropped: it never reaches a
// server and resolution ignores it.
Uri FolderUri(const Uri& address);

// FolderUri, for callers whose every request must carry the address's query: nullopt for an
// address with one, since the paths resolved below the folder would lose it.
std::optional<Uri> TryFolderUri(const Uri& address);

}  // namespace wn6::update
