#pragma once

// How the launcher core installs, checks, updates, repairs and adopts the game folder.
// Implementations: EngineGameUpdater over the update library, FakeGameUpdater for the
// simulation mode. Every operation is started on the owner's thread (the UI thread or the
// headless pump's) and resumes there.

#include <QString>

#include <memory>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "launcher/core/async/progress.h"
#include "launcher/core/updater/updater_records.h"

namespace wn6::launcher::updater {

using UpdateProgressReceiver = std::shared_ptr<async::IProgress<UpdateProgress>>;

class IGameUpdater {
 public:
  virtual ~IGameUpdater() = default;

  // What the folder holds against what the servers offer. Failures: UpdaterException for
  // the library's refusals, OperationCanceled, anything else unchanged.
  virtual QCoro::Task<GameCheck> CheckAsync(QString root, std::stop_token token) = 0;

  // Whether `folder` holds a game client and where; done when it returns, no network.
  virtual QCoro::Task<AdoptPreview> PreviewAdopt(QString folder) = 0;

  // Runs the action on the folder. `progress` is required: it gets the reports of the run
  // and one Finished report at its successful end, from any thread.
  virtual QCoro::Task<void> RunAsync(UpdateAction action, QString root, UpdateOptions options,
                                     UpdateProgressReceiver progress, std::stop_token token) = 0;
};

}  // namespace wn6::launcher::updater
