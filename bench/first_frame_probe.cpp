// Spawn to first frame of two window programs, alternating, on the X server of DISPLAY: the
// time from posix_spawn until the program's top-level window (found by its title) is mapped
// and shows the expected background colour at (5, 5). Each program is then closed the way a
// window manager closes it (WM_DELETE_WINDOW) and reaped before the next run starts.
//
//   first_frame_probe RUNS LIMIT TITLE_A -- ARGV_A... -- TITLE_B -- ARGV_B...
//
// Prints each run and the medians; ends with 0 when median A <= LIMIT * median B, else 1.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned long kBackground = 0x0E1014;

struct Program {
  std::string title;
  std::vector<std::string> argv;
};

std::optional<Window> FindWindow(Display* display, const std::string& title) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<Window> found;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    return found;
  }
  for (unsigned int i = 0; i < count && !found; ++i) {
    XTextProperty name{};
    if (XGetWMName(display, children[i], &name) && name.value) {
      if (std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title) {
        found = children[i];
      }
      XFree(name.value);
    }
  }
  if (children) XFree(children);
  return found;
}

bool Drawn(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return false;
  }
  XImage* image = XGetImage(display, window, 5, 5, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel == kBackground;
}

void Close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

// Milliseconds to the first frame, or a negative number when none came within a minute.
double Run(Display* display, const Program& program) {
  std::vector<char*> argv;
  for (const std::string& arg : program.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const Clock::time_point start = Clock::now();
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  double elapsed = -1;
  std::optional<Window> window;
  while (Clock::now() - start < std::chrono::minutes(1)) {
    window = FindWindow(display, program.title);
    if (window && Drawn(display, *window)) {
      elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (window) Close(display, *window);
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
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "first_frame_probe: no X display\n");
    return 2;
  }
  std::vector<double> times[2];
  for (int i = 0; i < runs; ++i) {
    for (int p = 0; p < 2; ++p) {
      const int which = (i % 2 == 0) ? p : 1 - p;  // alternate who goes first
      const double ms = Run(display, programs[which]);
      if (ms < 0) {
        std::fprintf(stderr, "first_frame_probe: no first frame from %s\n",
                     programs[which].title.c_str());
        return 1;
      }
      times[which].push_back(ms);
      std::printf("run %d %-40s %8.1f ms\n", i + 1, programs[which].title.c_str(), ms);
    }
  }
  XCloseDisplay(display);
  const double a = Median(times[0]);
  const double b = Median(times[1]);
  std::printf("median %s: %.1f ms\nmedian %s: %.1f ms\nratio %.2f (goal: at most %.2f)\n",
              programs[0].title.c_str(), a, programs[1].title.c_str(), b, a / b, limit);
  return a <= limit * b ? 0 : 1;
}
