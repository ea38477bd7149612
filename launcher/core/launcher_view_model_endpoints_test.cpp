/*
 * Runs the endpoint hand-over against a temporary game folder and checks the result on disk. The
 * fixture builds a view model with or without an endpoint list, and the tests compare the returned
 * folder and the file bytes, or check that a refused hand-over left nothing behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "launcher/core/launcher_view_model_test_support.h"
#include "launcher/core/qt_print_test_support.h"

namespace wn6::launcher {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" and NUL bytes as stored. A missing file reads as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EndpointsHandOverTest : public test::ServicesFixture<> {
 public:
  EndpointsHandOverTest() : ServicesFixture("wn6-endpoints") {}

  // The config is passed as a plain pointer, so the tests declare it before the view model and it
  // is destroyed after it.
  std::unique_ptr<LauncherViewModel> Make(const LauncherConfig* config) {
    LauncherServices services = Services();
    services.config = config;
    return std::make_unique<LauncherViewModel>(services);
  }
  LauncherConfig WithList() const {
    auto doc = std::make_shared<update::EndpointsDoc>();
    doc->version = 7;
    return LauncherConfig().WithEndpoints(
        update::VerifiedEndpoints{doc, std::make_shared<const std::string>(json_),
                                  std::make_shared<const std::string>(sig_), "cache"});
  }

  fs::path game_ = temp_ / "Game";
  // The explicit length keeps the NUL, where a plain C string would end: 45 bytes run from the
  // opening brace through the NUL and leave out the x.
  const std::string json_ =
      std::string("{\"schema\":\"hwn6-endpoints/v1\",\r\n\"version\":7}\0x", 45);
  const std::string sig_ = std::string("\x01\x02\x00\xff", 4);
};

TEST_F(EndpointsHandOverTest, WithoutAVerifiedListNothingIsWritten) {
  const auto vm = Make(nullptr);
  EXPECT_EQ(vm->HandEndpointsToGame(QString::fromStdString(game_.string())), std::nullopt);
  EXPECT_FALSE(fs::exists(game_ / ".hwn6"));
}

TEST_F(EndpointsHandOverTest, WritesBothFilesByteForByte) {
  const LauncherConfig config = WithList();
  const auto vm = Make(&config);
  const auto folder = vm->HandEndpointsToGame(QString::fromStdString(game_.string()));
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(fs::path(folder->toStdString()), game_ / ".hwn6" / "endpoints");
  EXPECT_EQ(ReadAll(game_ / ".hwn6/endpoints/endpoints.json"), json_);
  EXPECT_EQ(ReadAll(game_ / ".hwn6/endpoints/endpoints.sig"), sig_);
  // A second hand-over replaces the files.
  EXPECT_TRUE(vm->HandEndpointsToGame(QString::fromStdString(game_.string())).has_value());
  EXPECT_EQ(ReadAll(game_ / ".hwn6/endpoints/endpoints.json"), json_);
}

TEST_F(EndpointsHandOverTest, APlantedLinkIsNotWrittenThrough) {
  const LauncherConfig config = WithList();
  const auto vm = Make(&config);
  const fs::path elsewhere = temp_ / "elsewhere";
  fs::create_directories(elsewhere / "endpoints");
  for (const fs::path& link : {game_ / ".hwn6", game_ / ".hwn6" / "endpoints"}) {
    // Removes a link from the round before without following it, so elsewhere/endpoints survives
    // for the next round.
    fs::remove_all(game_);
    fs::create_directories(link.parent_path());
    // Both rounds lead to elsewhere/endpoints: the first through a linked .hwn6, the second
    // through a linked endpoints inside a real .hwn6. A followed link would therefore leave files
    // there in either case.
    fs::create_directory_symlink(link.filename() == ".hwn6" ? elsewhere : elsewhere / "endpoints",
                                 link);
    EXPECT_EQ(vm->HandEndpointsToGame(QString::fromStdString(game_.string())), std::nullopt)
        << link;
    EXPECT_TRUE(fs::is_empty(elsewhere / "endpoints")) << link;
  }
}

}  // namespace
}  // namespace wn6::launcher
