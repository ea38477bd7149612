#pragma once

// Where the graphics add-on's builds come from, and how a build is tried on this machine.
// The graphics issue implements the source over the CDN and the probe over a child process;
// until then the view model runs without a source (the add-on features are off) and with
// AssumeWorksProbe.

#include <QByteArray>
#include <QString>

#include <stop_token>

#include <qcoro/qcorotask.h>

#include "launcher/core/addons/dxvk_probe.h"

namespace wn6::launcher::addons {

class IAddonSource {
 public:
  virtual ~IAddonSource() = default;
  // The signed add-on index, as received.
  virtual QCoro::Task<QByteArray> GetIndexAsync(std::stop_token token) = 0;
  // The folder holding the unpacked files of one build of one add-on.
  virtual QCoro::Task<QString> GetBuildAsync(QString addon, QString version,
                                             std::stop_token token) = 0;
};

}  // namespace wn6::launcher::addons
