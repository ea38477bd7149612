/*
 * Checks the digest against a fixed value and that input without content gives none.
 */
#include "launcher/core/launch/machine_id.h"

#include <gtest/gtest.h>

namespace wn6::launcher::launch {
namespace {

TEST(MachineIdTest, DigestOfTheTrimmedLowerCaseIdentifier) {
  // A literal, not recomputed here, so a changed prefix or normalization fails the test instead of
  // silently changing identifiers.
  const QString expected = "a70615931344fb93c684b429f9392980d13d46b2d52c9eaafc524f678bd07551";
  EXPECT_EQ(MachineId(QString("4c4c4544-0042-3510-8052-b4c04f4e3332")), expected);
  EXPECT_EQ(MachineId(QString(" \t4C4C4544-0042-3510-8052-B4C04F4E3332\n")), expected);
}

TEST(MachineIdTest, NoIdentifierGivesNone) {
  EXPECT_EQ(MachineId(std::nullopt), std::nullopt);
  EXPECT_EQ(MachineId(QString("")), std::nullopt);
  EXPECT_EQ(MachineId(QString(" \t\r\n")), std::nullopt);
}

}  // namespace
}  // namespace wn6::launcher::launch
