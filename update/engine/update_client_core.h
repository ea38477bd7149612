#pragma once

// What the update client's operations are built from, for the library's own files and its
// tests; callers see only update_client.h. The core holds the client's state (the options,
// the byte source, the busy flag, the remembered check, the progress handlers, the calls
// still inside) and offers the steps: the folder-operation runner, the release check (see
// release_check.h), applying a check (release_apply.h), and the launcher key and version gate.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "update/base/uri.h"
#include "update/crypto/update_signing.h"
#include "update/engine/progress_tracker.h"
#include "update/engine/update_check.h"
#include "update/engine/update_client.h"
#include "update/engine/update_client_options.h"
#include "update/engine/update_progress.h"
#include "update/engine/update_result.h"
#include "update/folder/install_folder.h"
#include "update/format/release_documents.h"
#include "update/net/http_source.h"

namespace wn6::update {

class UpdateClientCore {
 public:
  // The body of a folder operation: the folder (locked), the operation's tracker, the
  // settings it was started with, and its token (stopped by the caller's token or Cancel).
  template <class R>
  using Body = std::function<R(InstallFolder&, ProgressTracker&, const UpdateClientSettings&,
                               std::stop_token)>;

  // Counts a call inside the client so Close can wait for it; refuses new calls
  // (OperationCanceled) once the client is going away.
  class CallScope {
   public:
    explicit CallScope(UpdateClientCore& core);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    UpdateClientCore& core_;
  };

  // As UpdateClient's constructor; `owner` is the sender of the progress handlers' calls.
  UpdateClientCore(const UpdateClient& owner, UpdateClientOptions& options,
                   net::IHttpSource* source);
  UpdateClientCore(const UpdateClientCore&) = delete;
  UpdateClientCore& operator=(const UpdateClientCore&) = delete;

  // Refuses new calls, stops the running folder operation and waits for every call still
  // inside. The client calls it before the core goes.
  void Close();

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

  // The check itself (see release_check.h), for Check and for the operations that check
  // before they apply; `force` hashes every file that is not obviously wrong, whatever the
  // install state vouches for.
  UpdateCheck CheckCore(InstallFolder& folder, ProgressTracker& tracker,
                        const UpdateClientSettings& settings, bool force, std::stop_token token);

  // Makes the folder identical to the check's release (see release_apply.h).
  UpdateResult Apply(InstallFolder& folder, ProgressTracker& tracker,
                     const UpdateClientSettings& settings, const UpdateCheck& check,
                     std::stop_token token);

  // The launcher signing key of the current options (a new key each call).
  EcdsaPublicKey LauncherKey() const;
  // False when the pointer demands a newer launcher than the current options' version.
  bool LauncherSatisfies(const ReleasePointer& pointer) const;

  void Cancel();
  bool IsBusy() const { return busy_.load(std::memory_order_acquire) != 0; }

  std::optional<UpdateCheck> RememberedCheck() const;
  void SetRememberedCheck(UpdateCheck check);
  // Forgets the remembered check and returns it when it was made for `root`.
  std::optional<UpdateCheck> TakeRememberedCheck(const std::string& root);
  void ForgetRememberedCheck() { TakeRememberedCheck({}); }

  int AddProgressHandler(UpdateClient::ProgressHandler handler);
  void RemoveProgressHandler(int id);

  UpdateClientOptions& Options() { return options_; }
  net::IHttpSource& Source() { return *source_; }

 private:
  void RunOperation(const Body<void>& body, std::stop_token token);
  // Clears the current cancellation and the busy flag.
  void EndOperation();
  void OnProgress(const ProgressReceiver& receiver, const UpdateProgress& progress);

  const UpdateClient& owner_;
  UpdateClientOptions& options_;
  std::unique_ptr<net::IHttpSource> own_source_;
  net::IHttpSource* source_;

  // Guards the install state held in memory during an operation and every save of it.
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
  std::vector<std::pair<int, UpdateClient::ProgressHandler>> handlers_;
};

// The core of a client, for the library's own files and its tests.
UpdateClientCore& CoreOf(UpdateClient& client);

template <class F>
auto UpdateClientCore::Run(F&& body, std::stop_token token)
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
