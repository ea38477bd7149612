#pragma once

// The update library's entry point: one client for one game folder. It checks the folder
// against the channel's current release (and, in the operations built on it, updates,
// repairs and adopts it), fetches the signed launcher documents and downloads single
// verified files.
//
// Folder operations run one at a time per client (a second one fails at once with kind
// Busy) and hold the folder's lock file throughout, which keeps other clients and other
// launchers out. Every call blocks the calling thread; the work inside fans out to worker
// threads owned by the call. Cancel and the destructor stop a running folder operation; the
// destructor also waits for every call still inside the client.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "update/base/stream.h"
#include "update/base/uri.h"
#include "update/engine/launcher_gate.h"
#include "update/engine/progress_tracker.h"
#include "update/engine/range_job.h"
#include "update/engine/update_check.h"
#include "update/engine/update_client_options.h"
#include "update/engine/update_progress.h"
#include "update/engine/update_result.h"
#include "update/folder/install_folder.h"
#include "update/format/addon_index.h"
#include "update/format/release_documents.h"
#include "update/net/http_source.h"

namespace wn6::update {

class WorkerPool;

class UpdateClient {
 public:
  using Frame = update::Frame;
  using RangeJob = update::RangeJob;

  // Called with the client and every progress report of a folder operation, from the
  // tracker's timer thread or an operation thread; must be quick and thread-safe.
  using ProgressHandler = std::function<void(const UpdateClient&, const UpdateProgress&)>;

  // The body of a folder operation: the folder (locked), the operation's tracker, the
  // settings it was started with, and its token (stopped by the caller's token or Cancel).
  template <class R>
  using Body = std::function<R(InstallFolder&, ProgressTracker&, const UpdateClientSettings&,
                               std::stop_token)>;

  // A pointer and manifest that verified, and the mirror that served them.
  struct FetchedRelease {
    ReleasePointer pointer;
    ReleaseManifest manifest;
    Uri base_url;
  };

  // Documents read whole are read in pieces of this size.
  static constexpr std::size_t kDocumentPiece = 16'384;
  static constexpr std::int32_t kMaxPointerBytes = 65'536;
  static constexpr std::int32_t kMaxSignatureBytes = 4'096;
  // Game files are hashed through reads of this size.
  static constexpr std::size_t kHashBuffer = 1 << 20;
  static constexpr const char* kUserAgent = "hWN6Launcher";

  // Keeps a reference to `options`, which must outlive the client, and rewrites its base
  // URLs so each ends with "/" (so relative document paths resolve below a mirror folder,
  // not beside it). With no source the client builds and owns one: a file-system source
  // when every base URL is a file URL, else an HTTP source. A given source is not owned and
  // must outlive the client. ArgumentException "InstallRoot is required" or "at least one
  // base URL is required".
  explicit UpdateClient(UpdateClientOptions& options, net::IHttpSource* source = nullptr);
  // Stops the running folder operation and waits for every call still inside the client.
  ~UpdateClient();
  UpdateClient(const UpdateClient&) = delete;
  UpdateClient& operator=(const UpdateClient&) = delete;

  // Checks the folder against the channel's current release and remembers the result.
  UpdateCheck Check(std::stop_token token);

  // Installs the channel's current release, or brings the folder up to date with it: applies
  // the remembered check when it was made for this folder (however old), else checks first.
  // Leaves no remembered check behind, whatever the outcome.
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
  bool IsBusy() const { return busy_.load(std::memory_order_acquire) != 0; }

  // The last successful check, if it has not been used or cleared since.
  std::optional<UpdateCheck> RememberedCheck() const;

  // Subscribes to ProgressChanged; returns the id that unsubscribes.
  int AddProgressHandler(ProgressHandler handler);
  void RemoveProgressHandler(int id);

  // --- The building blocks of the operations. ---

  // Runs `body` as a folder operation: takes the busy flag (UpdateException kind Busy "an
  // operation is already running" when it is taken, leaving it to its holder), links a
  // cancellation to `token`, starts a progress tracker, takes the folder's lock (kind Busy
  // or LocalWrite), runs the body on this thread and cleans up in this order whatever
  // happens: lock file released, busy flag cleared, tracker stopped. The body's result or
  // error passes unchanged.
  template <class F>
  auto Run(F&& body, std::stop_token token)
      -> std::invoke_result_t<F&, InstallFolder&, ProgressTracker&, const UpdateClientSettings&,
                              std::stop_token>;

  // The check itself, for Check and for the operations that check before they apply; `force`
  // hashes every file that is not obviously wrong, whatever the install state vouches for.
  UpdateCheck CheckCore(InstallFolder& folder, ProgressTracker& tracker,
                        const UpdateClientSettings& settings, bool force, std::stop_token token);

  // Makes the folder identical to the check's release (see release_apply.h).
  UpdateResult Apply(InstallFolder& folder, ProgressTracker& tracker,
                     const UpdateClientSettings& settings, const UpdateCheck& check,
                     std::stop_token token);

  // The folder's install state as it was read; asked for only once a signed pointer needs
  // it, so the reading may go on while the first pointer is fetched and verified.
  using StateOnDisk = std::function<const std::optional<InstallState>&()>;

  // The signed pointer and its manifest from the first mirror that gives an acceptable
  // answer, with anti-rollback against the installed state. When every mirror fails, the
  // most telling complaint: an integrity failure, else a rollback, else invalid data, else
  // kind Unavailable "no mirror reachable: <last error>".
  FetchedRelease FetchRelease(const StateOnDisk& installed, const UpdateClientSettings& settings,
                              std::stop_token token);

  // A whole document of at most `cap` bytes; HttpSourceException "<url> is larger than <cap>
  // bytes" for more.
  std::string GetSmall(const Uri& uri, std::int32_t cap, std::stop_token token);

  // Exactly `size` bytes: kind InvalidData "manifest too large" above 256 MiB before any
  // request, EndOfStreamException for fewer, HttpSourceException "<url> is longer than
  // expected" for more.
  std::string GetExact(const Uri& uri, std::int64_t size, std::stop_token token);

  struct ScanResult {
    std::vector<FileEntry> to_download;  // in manifest order
    bool records_changed = false;        // a record of the state was added, changed or dropped
  };

  // Compares the folder with the manifest and returns the entries to fetch. Updates
  // `state`'s file records for everything it hashed (under the client lock). Examines and
  // hashes on up to hash_parallelism of the pool's threads.
  ScanResult Scan(InstallFolder& folder, const ReleaseManifest& manifest, InstallState& state,
                  bool force, ProgressTracker& tracker, WorkerPool& workers,
                  std::int32_t hash_parallelism, std::stop_token token);

  // The SHA-256 of the stream's remaining bytes as 64 lower-case hex characters, read in
  // kHashBuffer pieces, each credited to the tracker's BytesDone when there is one.
  static std::string Hash(ReadStream& stream, ProgressTracker* tracker, std::stop_token token);

  // The launcher signing key of the current options (a new key each call).
  EcdsaPublicKey LauncherKey() const;
  // False when the pointer demands a newer launcher than the current options' version.
  bool LauncherSatisfies(const ReleasePointer& pointer) const;

  // Guards the install state held in memory during an operation and every save of it.
  std::mutex& ClientLock() { return client_lock_; }

  net::IHttpSource& Source() { return *source_; }

 private:
  // Counts a call inside the client so the destructor can wait for it; refuses new calls
  // once the client is going away.
  class CallScope {
   public:
    explicit CallScope(UpdateClient& client);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    UpdateClient& client_;
  };

  void RunOperation(const Body<void>& body, std::stop_token token);
  // Clears the current cancellation and the busy flag.
  void EndOperation();
  void OnProgress(const ProgressReceiver& receiver, const UpdateProgress& progress);
  void SetRememberedCheck(UpdateCheck check);
  // Forgets the remembered check and returns it when it was made for `root`.
  std::optional<UpdateCheck> TakeRememberedCheck(const std::string& root);
  void ForgetRememberedCheck() { TakeRememberedCheck({}); }

  UpdateClientOptions& options_;
  std::unique_ptr<net::IHttpSource> own_source_;
  net::IHttpSource* source_;

  // Guards no member of the client: the install state an operation holds in memory and
  // every save of it (ClientLock()).
  std::mutex client_lock_;
  std::atomic<std::int32_t> busy_{0};

  // Guards the members below.
  mutable std::mutex mutex_;
  std::condition_variable calls_done_;
  int calls_ = 0;
  bool closing_ = false;
  std::optional<std::stop_source> current_;
  std::optional<UpdateCheck> remembered_;
  int next_handler_id_ = 1;
  std::vector<std::pair<int, ProgressHandler>> handlers_;
};

template <class F>
auto UpdateClient::Run(F&& body, std::stop_token token)
    -> std::invoke_result_t<F&, InstallFolder&, ProgressTracker&, const UpdateClientSettings&,
                            std::stop_token> {
  using R = std::invoke_result_t<F&, InstallFolder&, ProgressTracker&, const UpdateClientSettings&,
                                 std::stop_token>;
  if constexpr (std::is_void_v<R>) {
    RunOperation(std::forward<F>(body), std::move(token));
  } else {
    std::optional<R> result;
    RunOperation(
        [&](InstallFolder& folder, ProgressTracker& tracker, const UpdateClientSettings& settings,
            std::stop_token operation_token) {
          result.emplace(body(folder, tracker, settings, std::move(operation_token)));
        },
        std::move(token));
    return std::move(*result);
  }
}

}  // namespace wn6::update
