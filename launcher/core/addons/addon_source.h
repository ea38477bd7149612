#pragma once

// Where the graphics add-on's builds come from, and how a build is tried on this machine.
// Without a source the view model's add-on features are off; without a probe it uses
// AssumeWorksProbe.

#include <QByteArray>
#include <QString>

#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "launcher/core/addons/dxvk_probe.h"
#include "update/format/addon_index.h"

namespace wn6::launcher::addons {

class IAddonSource {
 public:
  virtual ~IAddonSource() = default;
  // The verified add-on index, or none when no mirror publishes one.
  virtual QCoro::Task<std::optional<update::AddonIndex>> GetIndexAsync(std::stop_token token) = 0;
  // Fetches `file`, checks its size and SHA-256, and only then puts it at `destination`,
  // whose folder must exist.
  virtual QCoro::Task<void> DownloadAsync(update::AddonFile file, QString destination,
                                          std::stop_token token) = 0;
};

}  // namespace wn6::launcher::addons
