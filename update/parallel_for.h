#pragma once

// A bounded parallel loop for the library's own fan-out (examining and hashing the files of
// a check): worker threads owned by the call, joined before it returns, taking indexes in
// order from a shared counter so that the items given first start first.

#include <cstddef>
#include <functional>
#include <stop_token>

namespace wn6::update {

// Runs body(i) for every i in [0, count) on at most max(1, parallelism) threads (the calling
// thread is one of them). The token is checked before each item; a stop ends the loop with
// OperationCanceled once the running items return, and the token handed to the body stops
// too. The first error of any item stops the others from starting new items and is
// rethrown here after every worker has ended.
void ParallelFor(std::size_t count, int parallelism, std::stop_token token,
                 const std::function<void(std::size_t index, std::stop_token token)>& body);

}  // namespace wn6::update
