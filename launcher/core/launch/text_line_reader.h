#pragma once

// Reads a text file line by line the way the game's own tools write it: UTF-8 unless a
// byte-order mark says UTF-16 or UTF-32, lines ended by CR LF, LF or a lone CR, no empty
// line after a final line break. One line is cut at a fixed length (the rest up to its line
// break is skipped), so a log without line breaks cannot fill the memory.

#include <QByteArray>
#include <QString>

#include <optional>

#include "update/base/text_decoder.h"

class QIODevice;

namespace wn6::launcher::launch {

class TextLineReader {
 public:
  static constexpr qsizetype kDefaultMaxLineChars = 64 * 1024;

  // The device must stay open while lines are read; it is read in small pieces on demand.
  explicit TextLineReader(QIODevice& device, qsizetype max_line_chars = kDefaultMaxLineChars);

  // The next line without its line break, or nullopt at the end of the text.
  // Failure: an IOException when the device cannot be read.
  std::optional<QString> ReadLine();

 private:
  bool Fill();  // false at the end of the device

  QIODevice& device_;
  const qsizetype max_line_chars_;
  update::TextDecoder decoder_;
  QString text_;          // decoded, not yet consumed
  qsizetype pos_ = 0;     // next character of text_
  bool skip_lf_ = false;  // the last line ended with CR: a LF right after belongs to it
  bool at_end_ = false;
};

}  // namespace wn6::launcher::launch
