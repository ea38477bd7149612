#pragma once

// The update library's entry point: one client for one game folder. It checks the folder
// against the channel's current release, updates, repairs and adopts it, fetches the signed
// launcher documents and downloads single verified files.
//
// The folder operations and the client's state:
//
//                  Check, Update, Repair, Adopt
//      +------+    (the busy flag is free)        +---------------------------------+
//      | idle | --------------------------------> | busy                            |
//      |      |                                   |  the folder's lock file held,   |
//      |      | <-------------------------------- |  one progress tracker, one stop |
//      +------+   ended, failed or stopped:       |  token (the caller's or Cancel) |
//                 lock file released, then the    +---------------------------------+
//                 flag cleared, then the tracker        |
//                 stopped (a last report may            | any folder operation meanwhile:
//                 come after the flag is free)          v Busy "an operation is already
//                                                         running"; the running one goes on
//
//   Inside busy, in the order of the phases each one reports:
//
//   Check    Checking ---------------------> Verifying -------------------> Done
//            signed pointer and manifest     every file examined; those its
//            from the first mirror that      record cannot vouch for hashed;
//            answers well (rollback tested)  the state saved when its file
//                                            records changed or it was
//                                            unreadable (no release recorded)
//            -> remembers the check on success; a failure keeps the previous one
//
//   Update   takes (and so forgets) the remembered check when it was made for this
//            folder, else runs Check's phases without remembering; then applies it:
//            launcher gate, free-space gate, anti-rollback floor saved, empty files,
//            Downloading ----------------> Removing ---------------> Done
//            each finished file recorded     stale files deleted,     release id and
//            (state saved now and then,      their records dropped    sequence recorded,
//            and once more however the                                state saved
//            downloads end)
//
//   Repair   forgets the remembered check, runs Check's phases hashing every file whatever
//            its record says, then applies like Update
//
//   Adopt    before it is busy: no game in the folder -> NotAGameFolder (even while busy);
//            busy -> Busy; else InstallRoot becomes the game folder for good, the
//            remembered check is forgotten, and it is Update
//
//   The remembered check:  none --Check succeeds--> a check for one folder
//                          a check --Update or Repair holds the lock, or Adopt--> none
//
// Folder operations run one at a time per client and hold the folder's lock file
// throughout, which keeps other clients and other launchers out (Busy "another launcher is
// already working on this game folder"). CheckLauncher, CheckAddons and DownloadVerified are
// no folder operations: they take neither the flag nor the lock and run beside them, on the
// caller's token alone. Every call blocks the calling thread; the work inside fans out to
// worker threads owned by the call. Cancel and the destructor stop a running folder
// operation; the destructor also waits for every call still inside the client.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "update/engine/range_job.h"
#include "update/engine/update_check.h"
#include "update/engine/update_client_options.h"
#include "update/engine/update_progress.h"
#include "update/engine/update_result.h"
#include "update/format/addon_index.h"
#include "update/format/release_documents.h"
#include "update/net/http_source.h"

namespace wn6::update {

class UpdateClientCore;

class UpdateClient {
 public:
  using Frame = update::Frame;
  using RangeJob = update::RangeJob;

  // Called with the client and every progress report of a folder operation, from the
  // tracker's timer thread or an operation thread; must be quick and thread-safe.
  using ProgressHandler = std::function<void(const UpdateClient&, const UpdateProgress&)>;

  // What the HTTP source the client builds for itself says it is.
  static constexpr const char* kUserAgent = "hWN6Launcher";

  // Keeps a reference to `options`, which must outlive the client, and rewrites its base
  // URLs so each one's path ends with "/", before any query (so relative document paths
  // resolve below a mirror folder, not beside it). With no source the client builds and
  // owns one: a file-system source when every base URL is a file URL, else an HTTP source.
  // A given source is not owned and must outlive the client. ArgumentException
  // "InstallRoot is required" or "at least one base URL is required".
  explicit UpdateClient(UpdateClientOptions& options, net::IHttpSource* source = nullptr);
  // Stops the running folder operation and waits for every call still inside the client.
  ~UpdateClient();
  UpdateClient(const UpdateClient&) = delete;
  UpdateClient& operator=(const UpdateClient&) = delete;

  // Checks the folder against the channel's current release and remembers the result.
  UpdateCheck Check(std::stop_token token);

  // Installs the channel's current release, or brings the folder up to date with it: applies
  // the remembered check when it was made for this folder (however old), else checks first.
  // Once it holds the folder's lock, leaves no remembered check behind, whatever the outcome.
  UpdateResult Update(std::stop_token token);
  // Like Update, but always checks anew, hashing every file whatever the install state
  // vouches for.
  UpdateResult Repair(std::stop_token token);
  // Finds a game client in `folder` (see FindGameFolder), makes it this client's install
  // root for good (in the options) and updates it. Raises, before changing anything,
  // UpdateException kind NotAGameFolder "no wn6.exe in '<folder>'" (even on a busy client),
  // then kind Busy "an operation is already running".
  UpdateResult Adopt(std::string_view folder, std::stop_token token);
  // The full path of the game client in `folder`, itself or one level or two below; reads
  // the file system only and needs no client.
  static std::optional<std::string> FindGameFolder(std::string_view folder);

  // The signed description of the newest launcher build ("launcher/latest.json"), or
  // nullopt when no mirror publishes one. Not a folder operation: it runs beside one, on the
  // caller's token alone (Cancel does not reach it).
  std::optional<LauncherInfo> CheckLauncher(std::stop_token token);
  // The signed add-on index at `path` below the mirrors, or nullopt when none publishes it.
  std::optional<AddonIndex> CheckAddons(const std::string& path, std::stop_token token);
  // Fetches one file a signed document names, checks its size and SHA-256 and only then
  // moves it over `destination` (whose folder must exist). Runs beside folder operations.
  void DownloadVerified(const std::string& relative_path, std::int64_t size,
                        const std::string& sha256, const std::string& destination,
                        const std::string& label, std::stop_token token);

  // Asks the running folder operation, if any, to stop. Any thread.
  void Cancel();

  // True while a folder operation runs.
  bool IsBusy() const;

  // The last successful check, if it has not been used or cleared since.
  std::optional<UpdateCheck> RememberedCheck() const;

  // Subscribes to ProgressChanged; returns the id that unsubscribes.
  int AddProgressHandler(ProgressHandler handler);
  void RemoveProgressHandler(int id);

 private:
  // The steps the operations are built from (update_client_core.h).
  friend UpdateClientCore& CoreOf(UpdateClient& client);

  std::unique_ptr<UpdateClientCore> core_;
};

}  // namespace wn6::update
