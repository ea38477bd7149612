#pragma once

// The server status document the game's web host publishes: whether the game server is up,
// a maintenance window, the news posts (or the older plain notices), the newest launcher and
// the support links. Values only; a member the document leaves out reads as null, false, 0
// or, for the two maintenance times, the minimum date-time (0001-01-01T00:00:00Z).

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wn6::launcher {

struct Maintenance {
  QDateTime start_utc;
  QDateTime end_utc;
  std::optional<QString> message;

  bool operator==(const Maintenance&) const = default;
  std::string ToString() const;
};

// The older announcement form, used only when a document has no "news".
struct Notice {
  std::optional<QString> title;
  std::optional<QString> date;  // free text, shown as it is
  std::optional<QString> body;
  std::optional<QString> url;

  bool operator==(const Notice&) const = default;
  std::string ToString() const;
};

struct NewsPostDto {
  std::int32_t id = 0;  // above 0: takes part in read and pop-up tracking
  std::optional<QString> category;
  std::optional<QString> title;
  std::optional<QString> summary;
  std::optional<QString> body;
  std::optional<QString> image;
  std::optional<QDateTime> date;
  bool pinned = false;
  bool important = false;
  std::optional<QDateTime> event_start;
  std::optional<QDateTime> event_end;
  std::optional<QString> url;

  bool operator==(const NewsPostDto&) const = default;
  std::string ToString() const;
};

struct LauncherDownloadDto {
  std::optional<QString> version;  // semantic version text
  std::optional<QString> setup_url;

  bool operator==(const LauncherDownloadDto&) const = default;
  std::string ToString() const;
};

struct StatusLinks {
  std::optional<QString> website;
  std::optional<QString> support;
  std::optional<QString> support_note;

  bool operator==(const StatusLinks&) const = default;
  std::string ToString() const;
};

struct ServerStatus {
  bool online = false;
  std::int32_t players_online = 0;  // read, not acted on
  std::optional<Maintenance> maintenance;
  std::optional<std::vector<Notice>> notices;
  std::optional<std::vector<NewsPostDto>> news;         // present, even empty, supersedes notices
  std::optional<std::vector<QString>> news_link_hosts;  // read, not acted on
  std::optional<LauncherDownloadDto> launcher;
  std::optional<StatusLinks> links;

  bool operator==(const ServerStatus&) const = default;
  std::string ToString() const;
};

// 0001-01-01T00:00:00Z, the value of a maintenance time the document leaves out.
QDateTime MinDateTime();

}  // namespace wn6::launcher
