#include "testing/invalid_data.h"

#include <gtest/gtest.h>

#include "update/base/errors.h"

namespace wn6::testing {

void ExpectInvalidData(const std::function<void()>& call, std::string_view message,
                       std::string_view context) {
  SCOPED_TRACE(context);
  try {
    call();
    ADD_FAILURE() << "accepted; expected \"" << message << "\"";
  } catch (const update::UpdateException& e) {
    EXPECT_EQ(e.Kind(), update::UpdateErrorKind::InvalidData) << e.Message();
    if (message.ends_with("is not valid JSON: ")) {
      EXPECT_TRUE(e.Message().starts_with(message)) << e.Message();
      EXPECT_GT(e.Message().size(), message.size()) << "the reader's message is missing";
    } else {
      EXPECT_EQ(e.Message(), message);
    }
    EXPECT_EQ(e.Inner(), nullptr) << e.Message();
  }
}

}  // namespace wn6::testing
