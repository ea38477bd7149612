#include "update/engine/update_client.h"

#include <algorithm>

#include "update/base/errors.h"
#include "update/base/folder_uri.h"
#include "update/base/text.h"
#include "update/net/file_system_source.h"
#include "update/net/http_client_source.h"

namespace wn6::update {

namespace {

// A mirror folder's URL must end with "/" for relative documents to resolve below it.
Uri AsFolder(const Uri& url) {
  auto folder = TryFolderUri(url);
  if (!folder) throw ArgumentException("a base URL cannot have a query '" + url.ToString() + "'");
  return *std::move(folder);
}

std::unique_ptr<net::IHttpSource> BuildSource(const std::vector<Uri>& base_urls) {
  const bool all_files =
      std::all_of(base_urls.begin(), base_urls.end(), [](const Uri& u) { return u.IsFile(); });
  if (all_files) return std::make_unique<net::FileSystemSource>();
  return std::make_unique<net::HttpClientSource>(UpdateClient::kUserAgent);
}

}  // namespace

UpdateClient::CallScope::CallScope(UpdateClient& client) : client_(client) {
  std::lock_guard lock(client_.mutex_);
  if (client_.closing_) throw OperationCanceled();
  ++client_.calls_;
}

UpdateClient::CallScope::~CallScope() {
  std::lock_guard lock(client_.mutex_);
  // Notified under the lock: the destructor may free the client as soon as it sees zero.
  if (--client_.calls_ == 0) client_.calls_done_.notify_all();
}

UpdateClient::UpdateClient(UpdateClientOptions& options, net::IHttpSource* source)
    : options_(options), source_(source) {
  std::vector<Uri> base_urls;
  options_.Edit([&](UpdateClientSettings& s) {
    if (IsNullOrWhiteSpace(s.install_root)) throw ArgumentException("InstallRoot is required");
    if (s.base_urls.empty()) throw ArgumentException("at least one base URL is required");
    std::vector<Uri> normalised;
    normalised.reserve(s.base_urls.size());
    for (const Uri& url : s.base_urls) normalised.push_back(AsFolder(url));
    s.base_urls = std::move(normalised);
    base_urls = s.base_urls;
  });
  if (source_ == nullptr) {
    own_source_ = BuildSource(base_urls);
    source_ = own_source_.get();
  }
}

UpdateClient::~UpdateClient() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  if (current_) current_->request_stop();
  calls_done_.wait(lock, [this] { return calls_ == 0; });
}

UpdateCheck UpdateClient::Check(std::stop_token token) {
  return Run(
      [this](InstallFolder& folder, ProgressTracker& tracker, const UpdateClientSettings& settings,
             std::stop_token operation_token) {
        UpdateCheck check = CheckCore(folder, tracker, settings, false, operation_token);
        SetRememberedCheck(check);
        return check;
      },
      std::move(token));
}

void UpdateClient::Cancel() {
  std::lock_guard lock(mutex_);
  if (current_) current_->request_stop();
}

std::optional<UpdateCheck> UpdateClient::RememberedCheck() const {
  std::lock_guard lock(mutex_);
  return remembered_;
}

void UpdateClient::SetRememberedCheck(UpdateCheck check) {
  std::lock_guard lock(mutex_);
  remembered_ = std::move(check);
}

int UpdateClient::AddProgressHandler(ProgressHandler handler) {
  std::lock_guard lock(mutex_);
  const int id = next_handler_id_++;
  handlers_.emplace_back(id, std::move(handler));
  return id;
}

void UpdateClient::RemoveProgressHandler(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

void UpdateClient::OnProgress(const ProgressReceiver& receiver, const UpdateProgress& progress) {
  if (receiver) receiver(progress);
  std::vector<std::pair<int, ProgressHandler>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  for (const auto& entry : handlers) entry.second(*this, progress);
}

void UpdateClient::RunOperation(const Body<void>& body, std::stop_token token) {
  CallScope call(*this);
  std::int32_t idle = 0;
  if (!busy_.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
    throw UpdateException(UpdateErrorKind::Busy, "an operation is already running");
  }
  // From here every way out clears the busy flag; the normal order is below.
  struct BusyRelease {
    UpdateClient& client;
    bool held = true;
    void End() {
      if (std::exchange(held, false)) client.EndOperation();
    }
    ~BusyRelease() { End(); }
  } busy{*this};

  std::stop_source linked;
  std::stop_callback link(token, [&linked] { linked.request_stop(); });
  {
    std::lock_guard lock(mutex_);
    current_ = linked;
    // The destructor may have asked for a stop before this operation became current.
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
    InstallFolder folder(settings.install_root);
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

void UpdateClient::EndOperation() {
  {
    std::lock_guard lock(mutex_);
    current_.reset();
  }
  busy_.store(0, std::memory_order_release);
}

EcdsaPublicKey UpdateClient::LauncherKey() const {
  return update::LauncherKey(options_.Snapshot().launcher_key_pem);
}

bool UpdateClient::LauncherSatisfies(const ReleasePointer& pointer) const {
  return update::LauncherSatisfies(options_.Snapshot().launcher_version, pointer);
}

}  // namespace wn6::update
