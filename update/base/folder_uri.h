#pragma once

#include <optional>

#include "update/base/uri.h"

namespace wn6::update {

// The folder an address names when relative references are to resolve below it rather than
// beside it: the address with "/" at the end of its path ("https://h/x" gives "https://h/x/",
// an address whose path ends in "/" stays as it is). A fragment is dropped: it never reaches
// a server and resolution ignores it. nullopt for an address with a query, which no folder
// can keep: resolving a document path replaces the query, so every document would be fetched
// without it.
std::optional<Uri> TryFolderUri(const Uri& address);

}  // namespace wn6::update
