/*
 * Works out which addresses the launcher talks to. Load reads launcher.ini, decodes it and splits
 * it into lines, and Parse lays the accepted values over the built-in defaults. WithEndpoints then
 * returns a copy merged with an endpoints document. The has_ flags, set in Parse, carry the
 * precedence between these steps: a value from the file beats the document, and the document beats
 * the defaults. Rejected lines do not stop the start-up but are collected in ignored_, while a
 * file that exists and cannot be read throws.
 */
#include "launcher/core/config/launcher_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "update/base/ascii.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/folder_uri.h"
#include "update/base/ignore_case.h"
#include "update/base/text_decoder.h"
#include "update/base/unique_fd.h"
#include "update/base/uri.h"
#include "update/base/white_space.h"
#include "update/engine/default_origins.h"

namespace wn6::launcher {

using update::EndpointsRules;
using update::Uri;

namespace {

struct Defaults {
  std::vector<Uri> mirrors;
  std::vector<Uri> fallbacks;
  Uri status_url;
  Uri website;
  Uri session_base;
};

const Defaults& BuiltIn() {
  static const Defaults kDefaults = [] {
    // The list must hold at least two entries: the first becomes the mirror, the second both the
    // fallback and the session base.
    const std::vector<Uri> bases = update::DefaultBaseUrls();
    return Defaults{{bases[0]},
                    {bases[1]},
                    Uri::Parse("https://www.wn6.example/launcher/status.json"),
                    Uri::Parse("https://chat.wn6.example/invite/wn6"),
                    bases[1]};
  }();
  return kDefaults;
}

// The first occurrence keeps its place, so the order of preference survives a later duplicate.
void AddUnique(std::vector<Uri>& list, const Uri& uri) {
  if (std::find(list.begin(), list.end(), uri) == list.end()) list.push_back(uri);
}

// The file's values reach the session service with launch tickets and the machine id, so
// plain http is taken only for a loopback host (local test servers).
std::optional<Uri> ConfiguredAddress(std::string_view value) {
  auto uri = Uri::TryParse(value);
  if (!uri || uri->Host().empty()) return std::nullopt;
  if (uri->Scheme() == "https") return uri;
  if (uri->Scheme() == "http" && IsLoopbackHost(uri->Host())) return uri;
  return std::nullopt;
}

// Accepts LF, CR and CRLF, even mixed. "a\r\n\nb" gives "a", "" and "b"; a line break at the very
// end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (update::EqualsIgnoreCaseOrdinal(host, "localhost") || host == "[::1]") return true;
  // 127.a.b.c in dotted decimal.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (const char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

LauncherConfig::LauncherConfig()
    : mirrors_(BuiltIn().mirrors),
      fallbacks_(BuiltIn().fallbacks),
      status_url_(BuiltIn().status_url),
      website_(BuiltIn().website),
      session_base_(BuiltIn().session_base) {}

Uri LauncherConfig::EnsureSlash(const Uri& address) { return update::FolderUri(address); }

LauncherConfig LauncherConfig::Load(const std::string& folder) {
  const std::string path = (std::filesystem::path(folder) / "launcher.ini").string();
  // O_NONBLOCK: a FIFO of that name must not hold the start-up until someone writes to it.
  const update::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // No file of that name, also when a folder bears the name: the defaults.
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return LauncherConfig();
    // Any other error, such as a denied permission, is reported; falling back to the defaults
    // would silently drop the user's settings.
    throw update::LocalFileException(path + ": " + update::ErrnoText(errno));
  }
  struct stat info {};
  // If fstat fails, info stays zeroed, so the regular-file check below throws.
  if (::fstat(fd.Get(), &info) == 0 && S_ISDIR(info.st_mode)) return LauncherConfig();
  if (!S_ISREG(info.st_mode)) throw update::LocalFileException(path + ": not a regular file");
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because building the message may change errno.
      const int error = errno;
      throw update::LocalFileException(path + ": " + update::ErrnoText(error));
    }
    if (n == 0) break;
    // Tested before appending, so text never grows past the limit, and a file of exactly that size
    // is accepted. Counting the bytes read also bounds a file that grows meanwhile.
    if (text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
      throw update::LocalFileException(path + ": larger than " + std::to_string(kMaxFileBytes) +
                                       " bytes");
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  return Parse(SplitLines(update::DecodeText(text)));
}

LauncherConfig LauncherConfig::Parse(const std::vector<std::string>& lines) {
  LauncherConfig config;
  // Collected apart from config, so that the file's addresses replace the default list instead of
  // joining it.
  std::vector<Uri> mirrors, fallbacks;
  std::optional<Uri> status, website, session;
  for (const std::string& raw : lines) {
    std::string_view line = raw;
    // A comment may start anywhere in the line, so an address loses its fragment here. With
    // neither sign present, both searches give npos and the whole line stays.
    line = line.substr(0, std::min(line.find(';'), line.find('#')));
    line = update::TrimWhiteSpace(line);
    // Section headers are skipped without being remembered, so a key means the same in every
    // section.
    if (line.empty() || line.starts_with('[')) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      // The line may hold an address with a user name and password, so it goes through
      // MaskUserInfo before it is kept.
      config.ignored_.push_back(update::MaskUserInfo(line));
      continue;
    }
    const std::string key = update::ToLowerAscii(update::TrimWhiteSpace(line.substr(0, eq)));
    const auto address = ConfiguredAddress(update::TrimWhiteSpace(line.substr(eq + 1)));
    // Every session request must carry the session base's query, which the requests resolved
    // below it would lose; mirrors and fallbacks keep theirs on their own address only.
    const bool needs_folder = key == "session";
    // A bad address lands here whatever its key; an unknown key with a good address reaches the
    // last branch.
    if (!address || (needs_folder && !update::TryFolderUri(*address))) {
      config.ignored_.push_back(update::MaskUserInfo(line));
    } else if (key == "mirror") {
      mirrors.push_back(EnsureSlash(*address));
    } else if (key == "fallback") {
      fallbacks.push_back(EnsureSlash(*address));
    } else if (key == "status") {
      // A repeated status, website or session line overrides the earlier one, whereas mirror and
      // fallback lines add up in file order.
      status = *address;
    } else if (key == "website") {
      website = *address;
    } else if (key == "session") {
      session = EnsureSlash(*address);
    } else {
      config.ignored_.push_back(update::MaskUserInfo(line));
    }
  }
  // Must be read before the lists are moved from below. Only accepted values count, so a file
  // whose mirror lines were all rejected still leaves the mirrors open to the document.
  config.has_mirror_ = !mirrors.empty();
  config.has_fallback_ = !fallbacks.empty();
  config.has_status_ = status.has_value();
  config.has_website_ = website.has_value();
  config.has_session_ = session.has_value();
  if (config.has_mirror_) config.mirrors_ = std::move(mirrors);
  if (config.has_fallback_) config.fallbacks_ = std::move(fallbacks);
  if (status) config.status_url_ = *status;
  if (website) config.website_ = *website;
  if (session) config.session_base_ = *session;
  return config;
}

// Puts the document's bases first, then the defaults it has not retired. If the document lists M
// and the default is D, the result is M, D, or just M once D is retired. With nothing listed and D
// retired, D is used all the same, so the launcher is not left without an address.
std::vector<Uri> LauncherConfig::PickBases(bool given, const std::vector<Uri>& current,
                                           std::string_view kind, const std::vector<Uri>& defaults,
                                           const update::EndpointsDoc& doc) const {
  if (given) return current;
  std::vector<Uri> bases;
  for (const Uri& uri : EndpointsRules::OrderedBases(doc, kind)) AddUnique(bases, uri);
  for (const Uri& uri : defaults) {
    if (!EndpointsRules::IsRetired(&doc, uri)) AddUnique(bases, uri);
  }
  return bases.empty() ? defaults : bases;
}

LauncherConfig LauncherConfig::WithEndpoints(
    const std::optional<update::VerifiedEndpoints>& endpoints) const {
  if (!endpoints || !endpoints->doc) return *this;
  const update::EndpointsDoc& doc = *endpoints->doc;
  LauncherConfig merged = *this;
  merged.mirrors_ = PickBases(has_mirror_, mirrors_, "mirror", BuiltIn().mirrors, doc);
  merged.fallbacks_ = PickBases(has_fallback_, fallbacks_, "fallback", BuiltIn().fallbacks, doc);
  if (!has_status_) {
    // When HttpsUri yields nothing, the current address stays.
    if (auto uri = EndpointsRules::HttpsUri(doc.status_url)) merged.status_url_ = *uri;
  }
  if (!has_website_) {
    if (auto uri = EndpointsRules::HttpsUri(doc.website)) merged.website_ = *uri;
  }
  if (!has_session_ && doc.game_origins) {
    std::vector<update::GameOrigin> origins = *doc.game_origins;
    // The lowest priority number goes first, and the stable sort keeps document order among
    // equals: priorities 2, 1, 1 make the second entry the first to be tried.
    std::stable_sort(origins.begin(), origins.end(),
                     [](const auto& a, const auto& b) { return a.priority < b.priority; });
    for (const auto& origin : origins) {
      const auto base = EndpointsRules::NormalizeBase(origin.base);
      // An unusable or retired origin is passed over for the next; if none is left, the session
      // base stays as it was.
      if (!base || EndpointsRules::IsRetired(&doc, *base)) continue;
      merged.session_base_ = base->Resolve("launcher/");
      break;
    }
  }
  // No file key sets community links, so they are taken from the document without a has_ check.
  merged.community_ = EndpointsRules::CommunityLinks(&doc);
  merged.endpoints_ = endpoints;
  return merged;
}

// Mirrors come before fallbacks, and an address in both lists keeps its mirror place: A, B with B,
// C gives A, B, C.
std::vector<Uri> LauncherConfig::BaseUrls() const {
  std::vector<Uri> urls = mirrors_;
  for (const Uri& uri : fallbacks_) {
    if (std::find(mirrors_.begin(), mirrors_.end(), uri) == mirrors_.end()) urls.push_back(uri);
  }
  return urls;
}

// Holds just what the file named, so it is empty when the file gave no mirror and no fallback.
// Unlike BaseUrls it keeps duplicates: A, B with B, C gives A, B, B, C.
std::vector<Uri> LauncherConfig::ConfiguredBaseUrls() const {
  std::vector<Uri> urls;
  if (has_mirror_) urls.insert(urls.end(), mirrors_.begin(), mirrors_.end());
  if (has_fallback_) urls.insert(urls.end(), fallbacks_.begin(), fallbacks_.end());
  return urls;
}

}  // namespace wn6::launcher
