/*
 * Fills in the defaults that are computed at run time and copies options under their lock.
 */
#include "update/engine/update_client_options.h"

#include <thread>

#include "update/engine/default_origins.h"

namespace wn6::update {

namespace {

std::int32_t LogicalProcessors() {
  // The standard allows 0 here when the count is unknown.
  unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<std::int32_t>(count);
}

}  // namespace

UpdateClientSettings::UpdateClientSettings()
    : base_urls(DefaultBaseUrls()), hash_parallelism(LogicalProcessors()) {}

UpdateClientOptions& UpdateClientOptions::operator=(const UpdateClientOptions& other) {
  if (this != &other) {
    // Copied before locking this object, so two locks are not held together and crossed
    // assignments cannot deadlock.
    UpdateClientSettings values = other.Snapshot();
    std::lock_guard lock(mutex_);
    settings_ = std::move(values);
  }
  return *this;
}

UpdateClientSettings UpdateClientOptions::Snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

}  // namespace wn6::update
