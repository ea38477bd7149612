#pragma once

// Where the launcher fetches things: release mirrors and fallbacks, the status document,
// the website, the launch-session service and the community links. Three layers, strongest
// first: "launcher.ini" next to the executable, the verified endpoint list, built-in
// defaults. Immutable; merging makes a new configuration.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/base/uri.h"
#include "update/format/endpoints_doc.h"

namespace wn6::launcher {

class LauncherConfig {
 public:
  using Uri = update::Uri;

  // The built-in defaults alone.
  LauncherConfig();

  // Reads "launcher.ini" in `folder`; the defaults when there is none. A read error of an
  // existing file reaches the caller as a LocalFileException.
  static LauncherConfig Load(const std::string& folder);
  static LauncherConfig Parse(const std::vector<std::string>& lines);

  // The merge with a verified endpoint list; with none, a copy of this configuration.
  LauncherConfig WithEndpoints(const std::optional<update::VerifiedEndpoints>& endpoints) const;

  // The address as a folder for relative references: "/" at the end of its path (before a
  // query), a fragment dropped.
  static Uri EnsureSlash(const Uri& address);

  // "launcher.ini" is a few lines written by hand; anything larger is not one.
  static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

  const std::vector<Uri>& Mirrors() const { return mirrors_; }
  const std::vector<Uri>& Fallbacks() const { return fallbacks_; }
  const Uri& StatusUrl() const { return status_url_; }
  const Uri& Website() const { return website_; }
  const Uri& SessionBase() const { return session_base_; }
  const std::vector<std::pair<std::string, Uri>>& CommunityLinks() const { return community_; }
  const std::optional<update::VerifiedEndpoints>& Endpoints() const { return endpoints_; }
  // The lines not taken, for the log: any user information in them is written "***", as a
  // password in a mistyped line is still a password.
  const std::vector<std::string>& Ignored() const { return ignored_; }
  bool HasMirror() const { return has_mirror_; }
  bool HasFallback() const { return has_fallback_; }
  bool HasStatus() const { return has_status_; }
  bool HasWebsite() const { return has_website_; }
  bool HasSession() const { return has_session_; }

  // Mirrors, then the fallbacks not already among them: the order the updater tries.
  std::vector<Uri> BaseUrls() const;
  // Only what "launcher.ini" named (mirrors, then fallbacks, repeats kept).
  std::vector<Uri> ConfiguredBaseUrls() const;

 private:
  std::vector<Uri> PickBases(bool given, const std::vector<Uri>& current, std::string_view kind,
                             const std::vector<Uri>& defaults,
                             const update::EndpointsDoc& doc) const;

  std::vector<Uri> mirrors_;
  std::vector<Uri> fallbacks_;
  Uri status_url_;
  Uri website_;
  Uri session_base_;
  std::vector<std::pair<std::string, Uri>> community_;
  std::optional<update::VerifiedEndpoints> endpoints_;
  std::vector<std::string> ignored_;
  bool has_mirror_ = false;
  bool has_fallback_ = false;
  bool has_status_ = false;
  bool has_website_ = false;
  bool has_session_ = false;
};

// True for "localhost", 127.0.0.0/8 and [::1]: the only hosts a configured address may
// reach over plain http.
bool IsLoopbackHost(std::string_view host);

}  // namespace wn6::launcher
