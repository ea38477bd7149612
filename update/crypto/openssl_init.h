#pragma once

// OpenSSL set up once for the process before its first use, without the clean-up it would
// otherwise register to run at exit.
//
// OpenSSL registers that clean-up when it is first used, and it deletes the key under which
// every thread keeps its own state (its error queue, its random generator). When the first
// use comes from a worker of a pool that ends at exit, the pool's end was registered first
// and so runs after the clean-up: each worker's state is then lost instead of going with its
// worker. Without the clean-up, a thread's state goes when the thread ends and the process's
// own when the process does.

namespace wn6::update {

// Safe to call from any number of threads at once; cheap after the first call. Every use of
// OpenSSL in this program calls it first (the HTTP client before it loads curl, which sets
// OpenSSL up too).
void UseOpenSsl();

}  // namespace wn6::update
