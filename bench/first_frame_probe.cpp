// Spawn to first frame of two window programs, alternating, on the X server of DISPLAY: the
// time from posix_spawn until the program's top-level window (found by its title) is mapped
// and shows the expected background colour at (5, 5). Each program is then closed the way a
// window manager closes it (WM_DELETE_WINDOW) and reaped before the next run starts.
//
//   first_frame_probe RUNS LIMIT TITLE_A -- ARGV_A... -- TITLE_B -- ARGV_B...
//
// Prints each run and the medians; ends with 0 when median A <= LIMIT * median B, else 1.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/xlib_client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using wn6::testing::XlibClient;
// Where the first frame shows: the window's background at (5, 5).
constexpr unsigned long kBackground = 0x0E1014;

struct Program {
  std::string title;
  std::vector<std::string> argv;
};

// Milliseconds to the first frame, or a negative number when none came within a minute.
double Run(XlibClient& x, const Program& program) {
  std::vector<char*> argv;
  for (const std::string& arg : program.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const Clock::time_point start = Clock::now();
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  double elapsed = -1;
  std::optional<Window> window;
  while (Clock::now() - start < std::chrono::minutes(1)) {
    window = x.Find(program.title);
    if (window && x.ShowsAt(*window, 5, 5, kBackground)) {
      elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (window) x.RequestClose(*window);
  int status = 0;
  for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return elapsed;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(
        stderr,
        "usage: first_frame_probe RUNS LIMIT TITLE_A -- ARGV_A... -- TITLE_B -- ARGV_B...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const double limit = std::atof(argv[2]);
  Program programs[2];
  int at = 3;
  for (Program& program : programs) {
    program.title = argv[at++];
    if (at >= argc || std::strcmp(argv[at++], "--") != 0) return 2;
    while (at < argc && std::strcmp(argv[at], "--") != 0) program.argv.push_back(argv[at++]);
    ++at;
  }
  XlibClient x;
  if (!x.Connected()) {
    std::fprintf(stderr, "first_frame_probe: no X display\n");
    return 2;
  }
  std::vector<double> times[2];
  for (int i = 0; i < runs; ++i) {
    for (int p = 0; p < 2; ++p) {
      const int which = (i % 2 == 0) ? p : 1 - p;  // alternate who goes first
      const double ms = Run(x, programs[which]);
      if (ms < 0) {
        std::fprintf(stderr, "first_frame_probe: no first frame from %s\n",
                     programs[which].title.c_str());
        return 1;
      }
      times[which].push_back(ms);
      std::printf("run %d %-40s %8.1f ms\n", i + 1, programs[which].title.c_str(), ms);
    }
  }
  const double a = Median(times[0]);
  const double b = Median(times[1]);
  std::printf("median %s: %.1f ms\nmedian %s: %.1f ms\nratio %.2f (goal: at most %.2f)\n",
              programs[0].title.c_str(), a, programs[1].title.c_str(), b, a / b, limit);
  return a <= limit * b ? 0 : 1;
}
