#pragma once

// The install state's records in the ordinal (byte) order of their paths, as the state file
// and the record's text form list them. A state holds a record for every file of a release,
// a hundred thousand or more, and is written several times in one update, so the order is
// found without reaching into every path's own heap block at each comparison.

#include <functional>

#include "update/format/release_documents.h"

namespace wn6::update {

// Calls `visit` with every entry of `files`, keys in ordinal order.
void ForEachInKeyOrder(const InstalledFileMap& files,
                       const std::function<void(const InstalledFileMap::value_type&)>& visit);

}  // namespace wn6::update
