#pragma once

// Checks for document refusals: the call must raise UpdateException of kind InvalidData
// with exactly the expected message and no inner error. An expected message that ends in
// "is not valid JSON: " is a prefix, since what follows is the JSON reader's own wording.

#include <functional>
#include <string_view>

namespace wn6::testing {

void ExpectInvalidData(const std::function<void()>& call, std::string_view message,
                       std::string_view context = {});

}  // namespace wn6::testing
