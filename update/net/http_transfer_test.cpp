#include "update/net/http_transfer.h"

#include <gtest/gtest.h>

#include <thread>

namespace wn6::update::net {
namespace {

#ifndef NDEBUG

// The I/O side of a transfer has no lock of its own beyond the shared state's: the first
// thread that drives it owns it, and a second one is stopped at once.
TEST(HttpTransferDeathTest, TheIoSideBelongsToTheFirstThreadThatDrivesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HttpTransfer transfer(HttpClientOptions{}, false);
  transfer.WakeReader();
  EXPECT_DEATH(std::thread([&] { transfer.ClearPause(); }).join(),
               "HttpTransfer used on a thread that does not own it");
}

#endif

}  // namespace
}  // namespace wn6::update::net
