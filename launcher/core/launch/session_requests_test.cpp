/*
 * Compares the request bodies with literal JSON text, so member order, escaping and the treatment
 * of absent values are all pinned. A small helper adds the braces the writers leave to their
 * caller, and each table row pairs an input with its exact body. The last test covers the separate
 * text form of the graphics data.
 */
#include "launcher/core/launch/session_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace wn6::launcher::launch {
namespace {

// A fresh writer per call, so no case sees another's output.
std::string Body(const std::function<void(update::JsonWriter&)>& members) {
  update::JsonWriter json;
  json.BeginObject();
  members(json);
  json.EndObject();
  return json.Take();
}

TEST(SessionRequestsTest, OpenBody) {
  // 4318 is 0x10de, written as "10de"; the quotes in the name check escaping.
  const LaunchGraphics full{"GeForce \"RTX\"", 4318, 0x2504, "31.0.15.3623", "A", "auto", true};
  const LaunchGraphics no_gpu{std::nullopt, 0, 0, std::nullopt, "off", "default", false};
  // The -1 checks the unsigned form, "ffffffff", and the missing mode and choice must come out as
  // null rather than vanish.
  const LaunchGraphics no_mode{std::nullopt, -1,           0x1002, std::nullopt,
                               std::nullopt, std::nullopt, false};
  struct Case {
    std::optional<QString> machine_id;
    std::optional<LaunchGraphics> graphics;
    std::string body;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, R"({"launcher_version":"1.4.2"})"},
      {"ab12", full,
       R"({"launcher_version":"1.4.2","machine_id":"ab12","graphics":{"gpu":"GeForce \"RTX\"",)"
       R"("vendor":"10de","device":"2504","driver":"31.0.15.3623","gfx":"A","gfx_mode":"auto",)"
       R"("fell_back":true}})"},
      {std::nullopt, no_gpu,
       R"({"launcher_version":"1.4.2","graphics":{"vendor":"0000","device":"0000","gfx":"off",)"
       R"("gfx_mode":"default","fell_back":false}})"},
      {std::nullopt, no_mode,
       R"({"launcher_version":"1.4.2","graphics":{"vendor":"ffffffff","device":"1002","gfx":null,)"
       R"("gfx_mode":null,"fell_back":false}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Body([&](update::JsonWriter& json) {
                SessionRequests::WriteOpen(json, "1.4.2", c.machine_id, c.graphics);
              }),
              c.body);
  }
}

TEST(SessionRequestsTest, HeartbeatAndEndBodies) {
  // The field order differs from the body's: 8192 is memory_mb and comes before the tier there,
  // and 3 is the quality.
  ClientGfxReport full{"RTX", "NVIDIA", "D3D11", "Tier2", true, false, 8192, 3};
  // Even an empty report sends its two flags.
  ClientGfxReport bare;
  struct Case {
    Heartbeat beat;
    std::string body;
  };
  // The sequence number 9,000,000,000 doesn't fit in 32 bits, so a narrowed counter would fail.
  const Case cases[] = {
      {{1, std::nullopt}, R"({"ticket":"t-1","launcher_version":"1.4.2","seq":1})"},
      {{9'000'000'000, full},
       R"({"ticket":"t-1","launcher_version":"1.4.2","seq":9000000000,"client_gfx":{"device":"RTX",)"
       R"("vendor":"NVIDIA","version":"D3D11","memory_mb":8192,"tier":"Tier2","quality":3,)"
       R"("uploader_fallback":true,"compat_mode":false}})"},
      {{2, bare},
       R"({"ticket":"t-1","launcher_version":"1.4.2","seq":2,"client_gfx":{"uploader_fallback":false,)"
       R"("compat_mode":false}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Body([&](update::JsonWriter& json) {
                SessionRequests::WriteHeartbeat(json, "t-1", "1.4.2", c.beat);
              }),
              c.body);
  }
  EXPECT_EQ(Body([](update::JsonWriter& json) { SessionRequests::WriteEnd(json, "t-1"); }),
            R"({"ticket":"t-1"})");
}

TEST(SessionRequestsTest, GraphicsTextForm) {
  // Here the vendor id prints in decimal, not as "10de", and the missing driver leaves an empty
  // place.
  const LaunchGraphics graphics{"RTX", 4318, 1, std::nullopt, "A", "auto", false};
  EXPECT_EQ(graphics.ToString(),
            "LaunchGraphics { Gpu = RTX, VendorId = 4318, DeviceId = 1, Driver = , Mode = A, "
            "Choice = auto, FellBack = False }");
}

}  // namespace
}  // namespace wn6::launcher::launch
