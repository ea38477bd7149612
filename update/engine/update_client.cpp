// The client's face: the check, and the calls that pass through to its core. The other
// operations are in update_client_apply.cpp and update_client_documents.cpp.

#include "update/engine/update_client.h"

#include "update/engine/update_client_core.h"

namespace wn6::update {

// The core receives *this while core_ is still unset, so its constructor must not call back into
// the client's methods.
UpdateClient::UpdateClient(UpdateClientOptions& options, net::IHttpSource* source)
    : core_(std::make_unique<UpdateClientCore>(*this, options, source)) {}

// Close runs while core_ still exists; calls that are finishing need the core until they have left
// it.
UpdateClient::~UpdateClient() { core_->Close(); }

UpdateClientCore& CoreOf(UpdateClient& client) { return *client.core_; }

UpdateCheck UpdateClient::Check(std::stop_token token) {
  UpdateClientCore& core = *core_;
  return core.Run(
      [&core](InstallFolder& folder, ProgressTracker& tracker, const UpdateClientSettings& settings,
              std::stop_token operation_token) {
        // The false leaves files vouched for by their records unhashed; Repair passes true here.
        UpdateCheck check = core.CheckCore(folder, tracker, settings, false, operation_token);
        // Reached only when CheckCore returns, so an exception leaves the earlier remembered check
        // untouched.
        core.SetRememberedCheck(check);
        return check;
      },
      std::move(token));
}

void UpdateClient::Cancel() { core_->Cancel(); }

bool UpdateClient::IsBusy() const { return core_->IsBusy(); }

std::optional<UpdateCheck> UpdateClient::RememberedCheck() const {
  return core_->RememberedCheck();
}

int UpdateClient::AddProgressHandler(ProgressHandler handler) {
  return core_->AddProgressHandler(std::move(handler));
}

void UpdateClient::RemoveProgressHandler(int id) { core_->RemoveProgressHandler(id); }

}  // namespace wn6::update
