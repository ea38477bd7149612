#pragma once

// Where the news reader's picture comes from. A null answer means "no picture"; refusals and
// failures are the source's to log, not the caller's.

#include <QByteArray>
#include <QString>

#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace wn6::launcher {

class INewsImageSource {
 public:
  virtual ~INewsImageSource() = default;
  virtual QCoro::Task<std::optional<QByteArray>> GetAsync(QString address,
                                                          std::stop_token token) = 0;
};

// Never a picture: the view model's source when none is given.
class NoNewsImages final : public INewsImageSource {
 public:
  QCoro::Task<std::optional<QByteArray>> GetAsync(QString address, std::stop_token token) override;
};

}  // namespace wn6::launcher
