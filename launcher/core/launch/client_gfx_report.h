#pragma once

// What the game's player log says about the graphics device the client ended up on and the
// compromises it made. Read a few times after the game starts; the first complete reading is
// logged and sent once with a heartbeat.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QIODevice;

namespace wn6::launcher::launch {

class TextLineReader;

struct ClientGfxReport {
  std::optional<QString> device;
  std::optional<QString> vendor;
  std::optional<QString> version;
  std::optional<QString> tier;
  bool uploader_fallback = false;
  bool compat_mode = false;
  std::optional<std::int32_t> memory_mb;
  std::optional<std::int32_t> quality;

  bool operator==(const ClientGfxReport&) const = default;

  static constexpr int kMaxLines = 4000;

  // device="<d>" vendor=<v> version="<x>" vram=<mb or ?>mb tier=<t or ?> quality=<q or ?>
  // uploader_fallback=<True|False> compat_mode=<True|False>
  QString ToString() const;

  // The newest player log of game process `pid` under "<root>/Logs" written since 5 s before
  // `started`, parsed; nullopt when there is none yet. Failure: an IOException (the game may
  // still be creating the file; callers try again later).
  static std::optional<ClientGfxReport> TryRead(const QString& root, std::int32_t pid,
                                                const std::optional<QDateTime>& started);

  // Reads lines from `next_line` (nullopt ends the text) only as far as needed: at most
  // 4,000, and none after the quality line.
  static ClientGfxReport Parse(const std::function<std::optional<QString>()>& next_line);
  static ClientGfxReport Parse(const QStringList& lines);

  // The rest of `line` after the first `marker`, trimmed; nullopt without the marker.
  static std::optional<QString> ValueAfter(QStringView marker, QStringView line);

  // The lines of a text device, read lazily.
  static TextLineReader ReadLines(QIODevice& device);
};

}  // namespace wn6::launcher::launch
