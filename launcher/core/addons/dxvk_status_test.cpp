/*
 * Pins the mode letters and the exact text of a DxvkStatus, so a change to either output shows up
 * here.
 */
#include "launcher/core/addons/dxvk_status.h"

#include <gtest/gtest.h>

#include <optional>

#include "launcher/core/qt_print_test_support.h"

namespace wn6::launcher::addons {
namespace {

TEST(ModeLetter, OfSettingsAndVersions) {
  struct Case {
    std::optional<QString> text;
    const char* letter;
  };
  // The results are not valid as input: "A" and "off" both give M when passed back in.
  const Case cases[] = {
      {std::nullopt, "off"}, {"", "off"},    {"a", "A"},     {"3.0.2", "A"}, {"b", "B"},
      {"1.10.3", "B"},       {"c", "C"},     {"1.7.3", "C"}, {"A", "M"},     {"?", "M"},
      {"2.0.0", "M"},        {"b-2.3", "M"}, {"off", "M"},   {" a", "M"},    {"3.0.2 ", "M"},
      {"1.10", "M"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DxvkAuto::ModeLetter(c.text), c.letter) << c.text.value_or("(none)").toStdString();
  }
}

TEST(DxvkStatus, TextForm) {
  EXPECT_EQ(DxvkStatus::Off().ToString(),
            "DxvkStatus { Kind = Off, Version = , Is32Bit = False, Partial = False, On = False }");
  // The "%1" in the version must come through unchanged and not be replaced by a later value.
  EXPECT_EQ((DxvkStatus{DxvkKind::Installed, "%1.0"}).ToString(),
            "DxvkStatus { Kind = Installed, Version = %1.0, Is32Bit = False, Partial = False, "
            "On = True }");
  // The braces fill kind, version, is_32_bit and partial in that order, so reordering the members
  // changes what is tested.
  EXPECT_EQ((DxvkStatus{DxvkKind::Manual, std::nullopt, true, true}).ToString(),
            "DxvkStatus { Kind = Manual, Version = , Is32Bit = True, Partial = True, On = True }");
}

}  // namespace
}  // namespace wn6::launcher::addons
