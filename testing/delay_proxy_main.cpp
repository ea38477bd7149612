// wn6_delay_proxy: a long, narrow link in front of a server on loopback, for benchmarks that
// must show what latency and a bandwidth cap do to downloads (see delay_proxy.h).
//
//   wn6_delay_proxy --upstream PORT [--rtt-ms N] [--rate BYTES_PER_SECOND] [--window BYTES]
//
// Prints the port it listens on (127.0.0.1) as one line, then forwards until SIGINT or
// SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/delay_proxy.h"

namespace {

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr,
               "wn6_delay_proxy: %s\n\nusage: wn6_delay_proxy --upstream PORT [--rtt-ms N] "
               "[--rate BYTES_PER_SECOND] [--window BYTES]\n",
               problem.c_str());
  std::exit(2);
}

long long Number(const std::string& flag, const std::string& text) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0)
    Usage(flag + " needs a number, not '" + text + "'");
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  wn6::testing::DelayProxyOptions options;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) Usage("missing value after " + flag);
    const long long value = Number(flag, argv[i + 1]);
    if (flag == "--upstream" && value > 0 && value < 65536) {
      options.upstream_port = static_cast<std::uint16_t>(value);
    } else if (flag == "--rtt-ms") {
      options.round_trip = std::chrono::milliseconds(value);
    } else if (flag == "--rate") {
      options.bytes_per_second = value;
    } else if (flag == "--window" && value > 0) {
      options.window = static_cast<std::size_t>(value);
    } else {
      Usage("unknown option or bad value: " + flag);
    }
  }
  if (options.upstream_port == 0) Usage("--upstream is required");

  // The signals are taken here, never by the proxy's thread, which inherits the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  wn6::testing::DelayProxy proxy(options);
  std::printf("%u\n", static_cast<unsigned>(proxy.Port()));
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
