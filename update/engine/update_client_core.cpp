/*
 * Carries an update client's shared state and runs its folder operations. RunOperation counts the
 * call, takes the busy flag, snapshots the options and locks the folder before it calls the body;
 * CheckCore and Apply, used from such a body, pass the operation's settings with the byte source
 * and client_lock_ to the release functions. mutex_ guards the call count, the current stop
 * source, the remembered check and the handlers, while the busy flag is an atomic of its own.
 * Close must return before the core is destroyed, because it waits for the calls still inside.
 */
#include "update/engine/update_client_core.h"

#include <algorithm>

#include "update/base/errors.h"
#include "update/base/folder_uri.h"
#include "update/base/white_space.h"
#include "update/engine/launcher_gate.h"
#include "update/engine/release_apply.h"
#include "update/engine/release_check.h"
#include "update/net/file_system_source.h"
#include "update/net/http_client_source.h"

namespace wn6::update {

namespace {

std::unique_ptr<net::IHttpSource> BuildSource(const std::vector<Uri>& base_urls) {
  // One mirror that is not a file URL turns the whole list over to the HTTP source. An empty list
  // would count as all files, but the constructor throws on it first.
  const bool all_files =
      std::all_of(base_urls.begin(), base_urls.end(), [](const Uri& u) { return u.IsFile(); });
  if (all_files) return std::make_unique<net::FileSystemSource>();
  return std::make_unique<net::HttpClientSource>(UpdateClient::kUserAgent);
}

}  // namespace

UpdateClientCore::CallScope::CallScope(UpdateClientCore& core) : core_(core) {
  std::lock_guard lock(core_.mutex_);
  // Thrown before the increment: a constructor that throws gets no destructor call, so a counted
  // call would never be uncounted and Close would wait forever.
  if (core_.closing_) throw OperationCanceled();
  ++core_.calls_;
}

UpdateClientCore::CallScope::~CallScope() {
  std::lock_guard lock(core_.mutex_);
  // Notified under the lock: Close's caller may free the core as soon as it sees zero.
  if (--core_.calls_ == 0) core_.calls_done_.notify_all();
}

UpdateClientCore::UpdateClientCore(const UpdateClient& owner, UpdateClientOptions& options,
                                   net::IHttpSource* source)
    : owner_(owner), options_(options), source_(source) {
  // Edits the caller's own options, so later snapshots show the folder form. The lambda returns a
  // copy, usable after the options' lock is gone.
  const std::vector<Uri> base_urls = options_.Edit([](UpdateClientSettings& s) {
    if (IsNullOrWhiteSpace(s.install_root)) throw ArgumentException("InstallRoot is required");
    if (s.base_urls.empty()) throw ArgumentException("at least one base URL is required");
    std::vector<Uri> normalised;
    normalised.reserve(s.base_urls.size());
    // A mirror's path must end with "/" for relative documents to resolve below it.
    for (const Uri& url : s.base_urls) normalised.push_back(FolderUri(url));
    s.base_urls = std::move(normalised);
    return s.base_urls;
  });
  // A source passed in stays the caller's and must outlive the core. The choice is made once, so
  // mirrors edited later keep the same source.
  if (source_ == nullptr) {
    own_source_ = BuildSource(base_urls);
    source_ = own_source_.get();
  }
}

void UpdateClientCore::Close() {
  std::unique_lock lock(mutex_);
  // Set under the same lock as the stop request: an operation has either published current_ and is
  // stopped here, or publishes it later and sees closing_. The wait gives up the lock so that
  // calls can finish.
  closing_ = true;
  if (current_) current_->request_stop();
  calls_done_.wait(lock, [this] { return calls_ == 0; });
}

void UpdateClientCore::Cancel() {
  std::lock_guard lock(mutex_);
  // With nothing running current_ is empty, so a cancel does not carry over to the next operation.
  // Stop callbacks run inside this call with mutex_ held and must not take it again.
  if (current_) current_->request_stop();
}

std::optional<UpdateCheck> UpdateClientCore::RememberedCheck() const {
  std::lock_guard lock(mutex_);
  return remembered_;
}

void UpdateClientCore::SetRememberedCheck(UpdateCheck check) {
  std::lock_guard lock(mutex_);
  remembered_ = std::move(check);
}

std::optional<UpdateCheck> UpdateClientCore::TakeRememberedCheck(const std::string& root) {
  std::lock_guard lock(mutex_);
  // Emptied even when the root differs, which ForgetRememberedCheck relies on. Roots are compared
  // as text: "/games/a" does not match "/games/a/".
  std::optional<UpdateCheck> check = std::exchange(remembered_, std::nullopt);
  if (check && check->install_root == root) return check;
  return std::nullopt;
}

int UpdateClientCore::AddProgressHandler(UpdateClient::ProgressHandler handler) {
  std::lock_guard lock(mutex_);
  const int id = next_handler_id_++;
  handlers_.emplace_back(id, std::move(handler));
  return id;
}

void UpdateClientCore::RemoveProgressHandler(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

void UpdateClientCore::OnProgress(const ProgressReceiver& receiver,
                                  const UpdateProgress& progress) {
  if (receiver) receiver(progress);
  // Copied so that handlers run without mutex_ and may add or remove handlers themselves; one
  // removed meanwhile can still get this report.
  std::vector<std::pair<int, UpdateClient::ProgressHandler>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  for (const auto& entry : handlers) entry.second(owner_, progress);
}

void UpdateClientCore::RunOperation(const Body<void>& body, std::stop_token token) {
  // Declared first, so destroyed last: Close cannot see zero while the tracker or the folder still
  // exists.
  CallScope call(*this);
  std::int32_t idle = 0;
  if (!busy_.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
    throw UpdateException(UpdateErrorKind::Busy, "an operation is already running");
  }
  // From here every way out clears the busy flag; the normal order is below.
  struct BusyRelease {
    UpdateClientCore& core;
    bool held = true;
    void End() {
      // Acts once. Finish normally calls it first; a second clearing from the destructor could
      // wipe the flag of an operation started since.
      if (std::exchange(held, false)) core.EndOperation();
    }
    ~BusyRelease() { End(); }
  } busy{*this};

  std::stop_source linked;
  // If the caller's token is already stopped, the callback runs right here, and the check after
  // the folder lock then throws before the body.
  std::stop_callback link(token, [&linked] { linked.request_stop(); });
  {
    std::lock_guard lock(mutex_);
    current_ = linked;
    // Close may have asked for a stop before this operation became current.
    if (closing_) linked.request_stop();
  }

  const UpdateClientSettings settings = options_.Snapshot();
  // The constructor saw a folder; a blank one now would mean the current folder.
  if (IsNullOrWhiteSpace(settings.install_root)) {
    throw ArgumentException("InstallRoot is required");
  }
  ProgressTracker tracker([this, receiver = settings.progress](
                              const UpdateProgress& progress) { OnProgress(receiver, progress); },
                          settings.progress_interval);
  {
    InstallFolder folder(settings.install_root, settings.file_operations ? *settings.file_operations
                                                                         : SystemFileOperations());
    FolderLock folder_lock;
    // Lock file first, then the busy flag; the tracker stops after both (it is destroyed
    // when this function returns), so a last report may follow the release of the flag.
    struct Finish {
      FolderLock& lock;
      BusyRelease& busy;
      ~Finish() {
        lock.Release();
        busy.End();
      }
    } finish{folder_lock, busy};
    folder_lock = folder.AcquireLock();
    ThrowIfStopRequested(linked.get_token());
    body(folder, tracker, settings, linked.get_token());
  }
}

void UpdateClientCore::EndOperation() {
  {
    std::lock_guard lock(mutex_);
    // Reset before the flag is released; the other way round, the next operation could publish its
    // stop source and lose it here.
    current_.reset();
  }
  busy_.store(0, std::memory_order_release);
}

UpdateCheck UpdateClientCore::CheckCore(InstallFolder& folder, ProgressTracker& tracker,
                                        const UpdateClientSettings& settings, bool force,
                                        std::stop_token token) {
  const CheckEnvironment environment{settings, Source(), folder, tracker, client_lock_};
  return CheckRelease(environment, force, std::move(token));
}

UpdateResult UpdateClientCore::Apply(InstallFolder& folder, ProgressTracker& tracker,
                                     const UpdateClientSettings& settings, const UpdateCheck& check,
                                     std::stop_token token) {
  const ApplyEnvironment environment{settings, Source(), folder, tracker, client_lock_};
  return ApplyRelease(environment, check, std::move(token));
}

EcdsaPublicKey UpdateClientCore::LauncherKey() const {
  // The qualification picks the free function; the bare name would find this member.
  return update::LauncherKey(options_.Snapshot().launcher_key_pem);
}

bool UpdateClientCore::LauncherSatisfies(const ReleasePointer& pointer) const {
  return update::LauncherSatisfies(options_.Snapshot().launcher_version, pointer);
}

}  // namespace wn6::update
