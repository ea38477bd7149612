/*
 * Checks the text form, the marker, the answer parser and the number parser of DxvkProbeResult,
 * mostly with tables of input and expected output, and then the assumed probe. The Parse table
 * compares whole records through the defaulted operator==, so a field that should have stayed
 * unset is checked as well. Answers are plain strings; no child process is started.
 */
#include "launcher/core/addons/dxvk_probe.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <vector>

namespace wn6::launcher::addons {
namespace {

using S = DxvkProbeStatus;

TEST(DxvkProbeResultTest, ToString) {
  struct Case {
    DxvkProbeResult result;
    QString text;
  };
  // An empty detail prints like a missing one, without parentheses, but an empty adapter prints as
  // a pair of quotes. Modes show as letters, so "2.9.0" becomes M and an empty mode becomes off.
  const std::vector<Case> cases = {
      {{.mode = "a", .status = S::Ok}, "A: Ok"},
      {{.mode = "3.0.2", .status = S::Timeout, .detail = ""}, "A: Timeout"},
      {{.mode = "2.9.0", .status = S::Timeout}, "M: Timeout"},
      {{.mode = "1.10.3",
        .status = S::Ok,
        .adapter = "Radeon | RX",
        .vendor_id = 0x1002,
        .device_id = 0x73bf,
        .feature_level = 0xB100,
        .detail = "12 ms"},
       "B: Ok \"Radeon | RX\" 0x1002:0x73BF FL 11_1 (12 ms)"},
      {{.mode = "c", .status = S::Rejected, .adapter = "", .feature_level = 0xB000},
       "C: Rejected \"\" 0x0000:0x0000 FL 11_0"},
      {{.mode = "", .status = S::NoAdapter, .detail = "none"}, "off: NoAdapter (none)"},
      {{.mode = "a", .status = S::Error, .detail = "IOException: gone"},
       "A: Error (IOException: gone)"},
      {{.mode = "a", .status = S::Failed}, "A: Failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result.ToString(), c.text);
}

TEST(DxvkProbeResultTest, StripPrefix) {
  EXPECT_EQ(DxvkProbeResult::StripPrefix("HWN6GFX1|ok|x"), "ok|x");
  // A marker with nothing after it is still a marked line and gives an empty text, not nullopt;
  // Parse would turn that into "no answer".
  EXPECT_EQ(DxvkProbeResult::StripPrefix("HWN6GFX1|"), "");
  EXPECT_EQ(DxvkProbeResult::StripPrefix("HWN6GFX1"), std::nullopt);
  EXPECT_EQ(DxvkProbeResult::StripPrefix("hwn6gfx1|ok"), std::nullopt);
  // The marker has to be at the very start, so even one leading space makes the line ordinary
  // output.
  EXPECT_EQ(DxvkProbeResult::StripPrefix(" HWN6GFX1|ok"), std::nullopt);
  EXPECT_EQ(DxvkProbeResult::StripPrefix(""), std::nullopt);
}

TEST(DxvkProbeResultTest, Parse) {
  struct Case {
    std::optional<QString> answer;
    DxvkProbeResult result;
  };
  // Worked through for "ok||zz|1|2|extra|fields": the empty name is kept as an empty adapter, "zz"
  // is no number and gives vendor 0, 1 and 2 become the device id and the level, and the rest is
  // dropped. "fail" and "fail|" differ as well: the first leaves the detail unset, the second sets
  // it to an empty text.
  const std::vector<Case> cases = {
      {std::nullopt, {.mode = "m", .status = S::Failed, .detail = "no answer"}},
      {"", {.mode = "m", .status = S::Failed, .detail = "no answer"}},
      {" \t\r\n", {.mode = "m", .status = S::Failed, .detail = "no answer"}},
      {" ok|Radeon RX 6800|0x1002|73BF|0xb100 \r\n",
       {.mode = "m",
        .status = S::Ok,
        .adapter = "Radeon RX 6800",
        .vendor_id = 0x1002,
        .device_id = 0x73BF,
        .feature_level = 0xB100}},
      {"ok||zz|1|2|extra|fields",
       {.mode = "m", .status = S::Ok, .adapter = "", .device_id = 1, .feature_level = 2}},
      {"ok|Radeon|0x1002|0x73BF",
       {.mode = "m", .status = S::Failed, .detail = "bad answer 'ok|Radeon|0x1002|0x73BF'"}},
      {"OK|a|1|2|3", {.mode = "m", .status = S::Failed, .detail = "bad answer 'OK|a|1|2|3'"}},
      {"noadapter", {.mode = "m", .status = S::NoAdapter}},
      {"noadapter|none found|more|fields",
       {.mode = "m", .status = S::NoAdapter, .detail = "none found"}},
      {"fail", {.mode = "m", .status = S::Failed}},
      {"fail|load 1|d3d11.dll", {.mode = "m", .status = S::Failed, .detail = "load 1|d3d11.dll"}},
      {"fail|", {.mode = "m", .status = S::Failed, .detail = ""}},
      {"  what?  ", {.mode = "m", .status = S::Failed, .detail = "bad answer 'what?'"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DxvkProbeResult::Parse("m", c.answer), c.result)
        << c.answer.value_or("(none)").toStdString() << " -> "
        << DxvkProbeResult::Parse("m", c.answer).ToString().toStdString();
  }
}

TEST(DxvkProbeResultTest, NotApplicableOnlyAsANoAdapterAnswer) {
  const auto parsed = [](const char* answer) {
    return DxvkProbeResult::Parse("m", QString::fromUtf8(answer)).IsNotApplicable();
  };
  // Both the status and the start of the detail must match: the same words in a `fail` answer do
  // not count, nor do they with a capital N.
  EXPECT_TRUE(parsed("noadapter|not applicable here: dxgi.dll is not a library for this system"));
  EXPECT_FALSE(parsed("fail|not applicable here: dxgi.dll"));
  EXPECT_FALSE(parsed("noadapter|no adapter found"));
  EXPECT_FALSE(parsed("noadapter|Not applicable here"));
  EXPECT_FALSE(parsed("noadapter"));
}

TEST(DxvkProbeResultTest, ParseHex) {
  struct Case {
    QString text;
    std::uint32_t value;
  };
  // White space around the number is dropped, but a space inside it gives 0, as does a sign or a
  // no-break space. "FFFFFFFF" is the largest value that fits and "100000000" is one more;
  // "000000001" has as many digits and still counts, so the value decides and not the length.
  const std::vector<Case> cases = {
      {"0xB100", 0xB100},
      {"b100", 0xB100},
      {"0XB100", 0xB100},
      {"  1002\t", 0x1002},
      {"FFFFFFFF", ~0u},
      {"000000001", 1},
      {"100000000", 0},
      {"xyz", 0},
      {"", 0},
      {"0x", 0},
      {"12 34", 0},
      {"-1", 0},
      {"+1", 0},
      {"0x0x10", 0x10},
      {"1\u00a0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DxvkProbeResult::ParseHex(c.text), c.value) << c.text.toStdString();
  }
}

TEST(AssumeWorksProbeTest, AnswersAtOnceOnAnAmdAdapter) {
  AssumeWorksProbe probe;
  QCoro::Task<DxvkProbeResult> task = probe.ProbeAsync("3.0.2", "/nowhere", false, {});
  // Ready before any event loop has had a turn, which shows that the probe does not suspend;
  // waitFor then only takes out the result.
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(
      QCoro::waitFor(std::move(task)),
      (DxvkProbeResult{
          .mode = "3.0.2", .status = S::Ok, .adapter = "assumed (no probe)", .vendor_id = 0x1002}));
}

}  // namespace
}  // namespace wn6::launcher::addons
