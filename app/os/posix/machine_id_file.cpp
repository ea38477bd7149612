#include "app/os/posix/machine_id_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "update/base/unique_fd.h"

namespace wn6::app {

namespace {
// A machine id is 32 digits and a line feed; anything much longer is not one.
constexpr std::size_t kMaxBytes = 256;
}  // namespace

MachineIdFile::MachineIdFile(QString path) : path_(std::move(path)) {}

std::optional<QString> MachineIdFile::MachineGuid() const {
  // O_NONBLOCK: a FIFO planted under the name must not stall the start-up.
  const update::UniqueFd fd(::open(path_.toStdString().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char buf[kMaxBytes + 1];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxBytes) return std::nullopt;
  }
  const QString line = QString::fromUtf8(text).section(QLatin1Char('\n'), 0, 0).trimmed();
  if (line.isEmpty()) return std::nullopt;
  return line;
}

}  // namespace wn6::app
