/*
 * Turns device bytes into lines in two stages. Fill decodes chunks into text_ until some text
 * comes out, and ReadLine scans text_ from pos_ for a break, calling Fill once everything is
 * consumed. A line can span several fills, and skip_lf_ carries a CR over fills and calls.
 */
#include "launcher/core/launch/text_line_reader.h"

#include <QIODevice>

#include <array>
#include <string>
#include <string_view>

#include "update/base/errors.h"

namespace wn6::launcher::launch {
namespace {

constexpr qint64 kChunkBytes = 4096;

}  // namespace

TextLineReader::TextLineReader(QIODevice& device, qsizetype max_line_chars)
    : device_(device), max_line_chars_(max_line_chars) {}

bool TextLineReader::Fill() {
  std::string decoded;
  std::array<char, kChunkBytes> chunk;
  // A piece can decode to nothing (the byte-order mark, a sequence cut at its end): read on.
  while (decoded.empty() && !at_end_) {
    const qint64 n = device_.read(chunk.data(), kChunkBytes);
    if (n < 0)
      throw update::IOException("could not read the log: " + device_.errorString().toStdString());
    if (n == 0) {
      at_end_ = true;
      decoder_.Finish(decoded);
    } else {
      decoder_.Decode(std::string_view(chunk.data(), static_cast<std::size_t>(n)), decoded);
    }
  }
  if (decoded.empty()) return false;
  text_.remove(0, pos_);
  pos_ = 0;
  text_.append(QString::fromUtf8(decoded.data(), static_cast<qsizetype>(decoded.size())));
  return true;
}

std::optional<QString> TextLineReader::ReadLine() {
  QString line;
  bool started = false;  // the line has a character, so the end of the text ends it
  for (;;) {
    if (pos_ == text_.size() && !Fill()) {
      // A final break starts no new line: "a\n" gives one line, then nullopt, while "a\nb" still
      // returns b.
      if (!started) return std::nullopt;
      return line;
    }
    if (skip_lf_) {
      skip_lf_ = false;
      if (text_[pos_] == u'\n') {
        ++pos_;
        continue;
      }
    }
    qsizetype end = pos_;
    while (end < text_.size() && text_[end] != u'\n' && text_[end] != u'\r') ++end;
    // With a limit of 1000 and 990 characters held, room is 10; at 0 the scan still runs on to the
    // break but appends nothing.
    const qsizetype room = max_line_chars_ - line.size();
    if (room > 0) line.append(QStringView(text_).sliced(pos_, std::min(room, end - pos_)));
    started = started || end > pos_;
    if (end == text_.size()) {
      pos_ = end;
      continue;
    }
    skip_lf_ = text_[end] == u'\r';
    pos_ = end + 1;
    return line;
  }
}

}  // namespace wn6::launcher::launch
