#include "update/net/file_system_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "update/base/errno_text.h"
#include "update/base/unique_fd.h"

namespace wn6::update::net {
namespace {

// A whole opened file, read from its current position.
class FileReadStream final : public ReadStream {
 public:
  FileReadStream(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  std::size_t Read(std::span<char> buffer, std::stop_token token) override {
    ThrowIfStopRequested(token);
    for (;;) {
      const ssize_t got = read(fd_.Get(), buffer.data(), buffer.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) {
        throw HttpSourceException("cannot read '" + path_ + "': " + ErrnoText(errno));
      }
    }
  }

 private:
  UniqueFd fd_;
  std::string path_;
};

void CheckRange(const ByteRange& range) {
  if (range.offset < 0 || range.length < 1) {
    throw ArgumentOutOfRangeException("byte range " + std::to_string(range.offset) + "+" +
                                      std::to_string(range.length) + " is not a valid range");
  }
}

}  // namespace

std::unique_ptr<ReadStream> FileSystemSource::OpenRead(const Uri& uri,
                                                       std::optional<ByteRange> range,
                                                       std::stop_token /*token*/) {
  if (!uri.IsFile()) throw HttpSourceException("not a file URL: " + uri.ToDisplayString());
  if (range) CheckRange(*range);
  const std::string path = uri.LocalPath().string();

  // O_NONBLOCK keeps a FIFO at that path from hanging the open; it changes nothing for the
  // regular files that are served.
  UniqueFd opened(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!opened) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) throw HttpSourceException("not found: " + path, 404);
    throw HttpSourceException("cannot open '" + path + "': " + ErrnoText(error));
  }
  const int fd = opened.Get();
  auto file = std::make_unique<FileReadStream>(std::move(opened), path);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    throw HttpSourceException("not found: " + path, 404);
  }
  if (!range) return file;

  if (static_cast<std::int64_t>(info.st_size) - range->offset < range->length) {
    throw HttpSourceException("range outside " + path, 416);
  }
  if (lseek(fd, static_cast<off_t>(range->offset), SEEK_SET) < 0) {
    throw HttpSourceException("cannot open '" + path + "': " + ErrnoText(errno));
  }
  return std::make_unique<OwningBounded>(std::move(file), range->length);
}

FileSystemSource::OwningBounded::OwningBounded(std::unique_ptr<ReadStream> file,
                                               std::int64_t length)
    : file_(std::move(file)), view_(*file_, length) {}

std::size_t FileSystemSource::OwningBounded::Read(std::span<char> buffer, std::stop_token token) {
  return view_.Read(buffer, std::move(token));
}

}  // namespace wn6::update::net
