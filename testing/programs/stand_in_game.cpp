// Stand-in for the game client, built as "wn6.exe". It follows "wn6.script" beside itself,
// one instruction a line (every line optional):
//   proof now | never | late <ms> | pieces <first bytes> <ms>
//   window shown | hidden        an X window of class "UnityWndClass" on $DISPLAY
//   logline <text>               written to "Logs/wn6_P<pid>_Player.log" at the start
//   log growing <ms>             a line more in that log every <ms> while it runs
//   run <ms>                     how long it runs before it ends (default 0)
//   end exit <code> | signal <n> | hang
// and first writes "wn6.record" beside itself: its environment in order ("env N=V"), its open
// descriptors ("fd N"), whether fd 3 is a blocking FIFO, its signal mask, SIGPIPE's
// disposition and whether it leads its own session; then each proof read ("proof <hex>").

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct Script {
  std::string proof = "never";
  int proof_ms = 0;
  int proof_first = 0;
  std::string window;
  std::vector<std::string> log_lines;
  int log_every_ms = 0;
  int run_ms = 0;
  std::string end = "exit";
  int end_value = 0;
};

Script ReadScript(const fs::path& file) {
  Script script;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "proof") {
      words >> script.proof;
      if (script.proof == "late") words >> script.proof_ms;
      if (script.proof == "pieces") words >> script.proof_first >> script.proof_ms;
    } else if (key == "window") {
      words >> script.window;
    } else if (key == "logline") {
      std::string rest;
      std::getline(words >> std::ws, rest);
      script.log_lines.push_back(rest);
    } else if (key == "log") {
      std::string kind;
      words >> kind >> script.log_every_ms;
    } else if (key == "run") {
      words >> script.run_ms;
    } else if (key == "end") {
      words >> script.end;
      if (script.end != "hang") words >> script.end_value;
    }
  }
  return script;
}

// Taken before anything here opens a descriptor, so only what the launcher passed shows.
std::string Inherited() {
  std::ostringstream out;
  for (char** e = environ; *e; ++e) out << "env " << *e << '\n';
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) out << "fd " << fd << '\n';
  }
  struct stat info {};
  if (::fstat(3, &info) == 0 && S_ISFIFO(info.st_mode)) {
    out << "fd3 " << ((::fcntl(3, F_GETFL) & O_NONBLOCK) ? "nonblocking" : "blocking") << '\n';
  }
  sigset_t mask;
  sigemptyset(&mask);
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  bool empty = true;
  for (int s = 1; s < NSIG; ++s) empty = empty && !sigismember(&mask, s);
  out << "mask " << (empty ? "empty" : "blocked") << '\n';
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  out << "sigpipe " << (pipe_action.sa_handler == SIG_DFL ? "default" : "changed") << '\n';
  out << "sid " << (::getsid(0) == ::getpid() ? "own" : "inherited") << '\n';
  return out.str();
}

class Record {
 public:
  explicit Record(const fs::path& file) : out_(file) {}
  void Line(const std::string& line) { out_ << line << '\n' << std::flush; }

 private:
  std::ofstream out_;
};

std::string Hex(const char* bytes, ssize_t count) {
  std::string text;
  char pair[3];
  for (ssize_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[i]));
    text += pair;
  }
  return text;
}

void ReadProof(Record& record, int wanted) {
  char buffer[512];
  const ssize_t got = ::read(3, buffer, wanted > 0 ? wanted : sizeof buffer);
  record.Line("proof " + (got > 0 ? Hex(buffer, got) : std::string("-")));
}

void TakeProof(const Script& script, Record& record) {
  if (script.proof == "now") {
    ReadProof(record, 0);
  } else if (script.proof == "late") {
    std::this_thread::sleep_for(milliseconds(script.proof_ms));
    ReadProof(record, 0);
  } else if (script.proof == "pieces") {
    ReadProof(record, script.proof_first);
    std::this_thread::sleep_for(milliseconds(script.proof_ms));
    ReadProof(record, 0);
  }
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// Kept open while the game runs: the window goes with the connection.
xcb_connection_t* ShowWindow(bool mapped) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) return connection;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 64, 48, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  static const char kClass[] = "wn6\0UnityWndClass";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                      8, sizeof kClass, kClass);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, Atom(connection, "_NET_WM_PID"),
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  if (mapped) xcb_map_window(connection, window);
  // A round trip: the window exists on the server before the record says so.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  return connection;
}

class PlayerLog {
 public:
  explicit PlayerLog(const fs::path& root) {
    fs::create_directories(root / "Logs");
    out_.open(root / "Logs" / ("wn6_P" + std::to_string(::getpid()) + "_Player.log"));
  }
  void Line(const std::string& line) { out_ << line << '\n' << std::flush; }

 private:
  std::ofstream out_;
};

}  // namespace

int main() {
  const std::string inherited = Inherited();
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
  const Script script = ReadScript(folder / "wn6.script");
  Record record(folder / "wn6.record");
  record.Line(inherited.substr(0, inherited.size() - 1));

  xcb_connection_t* display = nullptr;
  if (!script.window.empty()) display = ShowWindow(script.window == "shown");
  record.Line("started");

  std::optional<PlayerLog> log;
  if (!script.log_lines.empty() || script.log_every_ms > 0) log.emplace(fs::current_path());
  for (const std::string& line : script.log_lines) log->Line(line);

  TakeProof(script, record);

  const auto until = std::chrono::steady_clock::now() + milliseconds(script.run_ms);
  const milliseconds step(script.log_every_ms > 0 ? script.log_every_ms : 20);
  int lines = 0;
  while (script.end == "hang" || std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(step);
    if (script.log_every_ms > 0) log->Line("frame " + std::to_string(++lines));
  }
  record.Line("ending");
  if (display) xcb_disconnect(display);
  if (script.end == "signal") ::raise(script.end_value);
  return script.end_value;
}
