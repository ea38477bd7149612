#pragma once

// At most one launcher per user. The proof is an exclusive flock on "hWN6Launcher.lock" in
// the runtime folder: the kernel drops it when the holder ends, however it ends, so a crashed
// launcher never blocks the next one. The lock file itself is never deleted, since deleting
// it would let two processes lock two different files of the same name.
//
// A second window-mode start asks the running launcher to show its window by connecting to
// the socket "hWN6Launcher.activate" beside the lock; the running launcher listens on it
// from the thread "activate" and counts only connections made by its own user.

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "update/base/unique_fd.h"

namespace wn6::app {

class SingleInstance final {
 public:
  // The forms without a folder use RuntimeFolder(); an unsafe runtime folder throws its
  // LocalFileException from TryAcquire and IsRunning.
  static std::unique_ptr<SingleInstance> TryAcquire();
  // None when another holder has the lock (another process, or another instance here).
  static std::unique_ptr<SingleInstance> TryAcquire(const std::filesystem::path& folder);

  // Another holder has the lock. Leaves nothing held and creates nothing.
  static bool IsRunning();
  static bool IsRunning(const std::filesystem::path& folder);

  // Silent when nobody listens or the folder is unusable.
  static void SignalActivate();
  static void SignalActivate(const std::filesystem::path& folder);

  // Binds the activation socket (under the lock, so replacing a stale one is safe) and
  // starts the thread "activate", which calls `callback` once for each request of our user.
  // InvalidOperationException when called a second time.
  void ListenForActivation(std::function<void()> callback);

  // Stops and joins the listener, removes its socket, then unlocks. Idempotent.
  void Dispose();

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(std::filesystem::path folder, update::UniqueFd lock);

  const std::filesystem::path folder_;
  update::UniqueFd lock_;
  update::UniqueFd listener_;
  update::UniqueFd wake_;
  std::jthread thread_;
};

}  // namespace wn6::app
