/*
 * Builds folders of different kinds and modes in a temporary place and compares the exact refusal
 * text of CheckPrivateFolder, then steers RuntimeFolder through its choices by changing HOME and
 * XDG_RUNTIME_DIR. The variables belong to the whole process, so ScopedEnv objects restore them in
 * reverse order of their creation.
 */
#include "app/os/posix/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;

// Sets or clears one variable for the length of a test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before Apply runs, because setenv may invalidate the pointer that
    // getenv returned. A variable that was not set leaves old_ empty, and the destructor then
    // unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    Apply(value);
  }
  ~ScopedEnv() { Apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The separate chmod sets the exact mode, as the bits from create_directory are reduced by the
// umask.
void MakeFolder(const fs::path& folder, mode_t mode) {
  fs::create_directory(folder);
  ::chmod(folder.c_str(), mode);
}

// Gives "" when the folder is accepted. Any other kind of exception passes through and fails the
// test.
std::string RefusalOf(const fs::path& folder) {
  try {
    CheckPrivateFolder(folder);
    return "";
  } catch (const update::LocalFileException& e) {
    return e.what();
  }
}

TEST(RuntimeFolderTest, OnlyAPrivateFolderOfOurOwnPasses) {
  const testing::TempDir temp("wn6-runtime");
  struct Case {
    const char* name;
    void (*make)(const fs::path&, const fs::path& sibling);
    std::string refusal;  // after "runtime folder '<path>' "; empty when accepted
  };
  const Case cases[] = {
      {"private", [](const fs::path& p, const fs::path&) { MakeFolder(p, 0700); }, ""},
      {"open", [](const fs::path& p, const fs::path&) { MakeFolder(p, 0755); },
       "is open to other users"},
      {"searchable", [](const fs::path& p, const fs::path&) { MakeFolder(p, 0701); },
       "is open to other users"},
      {"link",
       [](const fs::path& p, const fs::path& sibling) {
         // The target is private itself, so the link is the only possible reason for the refusal.
         MakeFolder(sibling, 0700);
         fs::create_directory_symlink(sibling, p);
       },
       "is not a folder"},
      {"file", [](const fs::path& p, const fs::path&) { testing::WriteFile(p, "x"); },
       "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = temp / c.name;
    c.make(folder, temp / (std::string(c.name) + "-target"));
    const std::string expected =
        c.refusal.empty() ? "" : "runtime folder '" + folder.string() + "' " + c.refusal;
    EXPECT_EQ(RefusalOf(folder), expected);
  }
  // Giving a folder to another user needs root, so this case is left out otherwise. Mode 0700
  // leaves the owner as the only thing to refuse.
  if (::geteuid() == 0) {
    const fs::path foreign = temp / "foreign";
    MakeFolder(foreign, 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(RefusalOf(foreign),
              "runtime folder '" + foreign.string() + "' belongs to another user (uid 65534)");
  }
  EXPECT_NE(RefusalOf(temp / "missing").find("is unusable: No such file or directory"),
            std::string::npos);
}

TEST(RuntimeFolderTest, UsesXdgRuntimeDirElseAPrivateCacheFolder) {
  const testing::TempDir temp("wn6-runtime");
  const fs::path runtime = temp / "run";
  MakeFolder(runtime, 0700);
  const fs::path home = temp / "home";
  fs::create_directory(home);
  // Lasts for the whole test, so the fallback is created in the temporary home and not in the
  // user's real one.
  const ScopedEnv home_env("HOME", home.string());
  {
    const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
    EXPECT_EQ(RuntimeFolder(), runtime);
  }
  // The first round creates the fallback; the second finds it there, which covers the path where
  // mkdir reports EEXIST.
  for (const std::optional<std::string>& xdg_value :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    const ScopedEnv xdg("XDG_RUNTIME_DIR", xdg_value);
    const fs::path fallback = home / ".cache" / "hWN6";
    EXPECT_EQ(RuntimeFolder(), fallback);
    EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);
  }

  // A fallback another program loosened is refused, not repaired behind the user's back.
  const ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
  ::chmod((home / ".cache" / "hWN6").c_str(), 0777);
  EXPECT_THROW(
      {
        try {
          RuntimeFolder();
        } catch (const update::LocalFileException& e) {
          EXPECT_EQ(std::string(e.what()), "runtime folder '" +
                                               (home / ".cache" / "hWN6").string() +
                                               "' is open to other users");
          // Thrown again so that EXPECT_THROW still sees the type after the text has been
          // compared.
          throw;
        }
      },
      update::LocalFileException);

  ::chmod(runtime.c_str(), 0755);
  const ScopedEnv unsafe_xdg("XDG_RUNTIME_DIR", runtime.string());
  // An absolute value that fails the check throws at once; RuntimeFolder does not go on to the
  // fallback.
  EXPECT_THROW(RuntimeFolder(), update::LocalFileException);
}

}  // namespace
}  // namespace wn6::app
