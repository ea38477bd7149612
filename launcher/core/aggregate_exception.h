#pragma once

// Several failures reported as one (parallel work where more than one part failed). The log
// describes each cause in turn.

#include <exception>
#include <string>
#include <vector>

#include "update/base/errors.h"

namespace wn6::launcher {

class AggregateException : public update::Exception {
 public:
  AggregateException(std::string message, std::vector<std::exception_ptr> inner)
      : update::Exception(std::move(message), inner.empty() ? nullptr : inner.front()),
        inner_(std::move(inner)) {}

  const std::vector<std::exception_ptr>& InnerExceptions() const noexcept { return inner_; }
  std::string_view TypeName() const noexcept override { return "AggregateException"; }

 private:
  std::vector<std::exception_ptr> inner_;
};

}  // namespace wn6::launcher
