/*
 * Runs a background thread that waits out the pause, flushes the volume of the opened root, and
 * repeats until the destructor asks it to stop. When the root did not open, no thread is started.
 */
#include "update/folder/volume_flusher.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "update/base/stop_wake.h"

namespace wn6::update {

VolumeFlusher::VolumeFlusher(const std::filesystem::path& root, std::chrono::milliseconds pause,
                             Flush flush)
    : volume_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      pause_(pause),
      flush_(std::move(flush)) {
  if (volume_) thread_ = std::jthread([this](std::stop_token token) { Run(std::move(token)); });
}

VolumeFlusher::~VolumeFlusher() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void VolumeFlusher::SyncVolume(int folder) { ::syncfs(folder); }

void VolumeFlusher::Run(std::stop_token token) {
  const StopWake wake(token, mutex_, wake_);
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, pause_, [&] { return token.stop_requested(); })) return;
    }
    // Runs with the mutex released, so a slow flush does not hold up a stop notification.
    flush_(volume_.Get());
  }
}

}  // namespace wn6::update
