/*
 * Checks how an application's data and cache folders are chosen from its name and the environment,
 * and that asking for one creates it with mode 0700. The name and the variables belong to the
 * whole process, so within a test each call sees what the earlier ones set. HOME points at a
 * temporary folder, which keeps the real home untouched.
 */
#include "loomwire/platform/app_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_server.h"

namespace veltro {
namespace platform {
namespace {

// Each case runs in a process of its own, so the environment and the name
// can be set freely.
class AppFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"LOOMWIRE_DATA_DIR", "LOOMWIRE_CACHE_DIR",
                             "XDG_DATA_HOME", "XDG_CACHE_HOME"})
      unsetenv(name);
    setenv("HOME", home_.path().c_str(), 1);
  }
  // Zero also stands for a path that does not exist, which is how the first test shows that
  // nothing was created.
  static mode_t Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  loomwire_test::TempDir home_;
};

TEST_F(AppFoldersTest, NoNameAndNoVariableMeansNoFolder) {
  EXPECT_FALSE(DataFolder());
  EXPECT_FALSE(CacheFolder());
  EXPECT_EQ(Mode(home_.File(".local")), 0u);
  EXPECT_EQ(Mode(home_.File(".cache")), 0u);
}

TEST_F(AppFoldersTest, NamedApplicationUsesXdgFoldersMadePrivate) {
  ASSERT_TRUE(SetApplicationName("myapp"));
  EXPECT_EQ(DataFolder(), home_.File(".local/share/myapp"));
  EXPECT_EQ(CacheFolder(), home_.File(".cache/myapp"));
  // Parents made on the way get the private mode too, not just the last folder.
  EXPECT_EQ(Mode(home_.File(".local")), 0700u);
  EXPECT_EQ(Mode(home_.File(".local/share/myapp")), 0700u);
  EXPECT_EQ(Mode(home_.File(".cache/myapp")), 0700u);

  setenv("XDG_DATA_HOME", home_.File("data").c_str(), 1);
  setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored
  EXPECT_EQ(DataFolder(), home_.File("data/myapp"));
  EXPECT_EQ(CacheFolder(), home_.File(".cache/myapp"));
}

TEST_F(AppFoldersTest, VariablesOverrideWithOrWithoutName) {
  setenv("LOOMWIRE_DATA_DIR", home_.File("d/x").c_str(), 1);
  setenv("LOOMWIRE_CACHE_DIR", home_.File("c").c_str(), 1);
  EXPECT_EQ(DataFolder(), home_.File("d/x"));
  EXPECT_EQ(CacheFolder(), home_.File("c"));
  ASSERT_TRUE(SetApplicationName("myapp"));
  // The variable names the whole folder, so "myapp" is not added to it.
  EXPECT_EQ(DataFolder(), home_.File("d/x"));
  EXPECT_EQ(Mode(home_.File("d/x")), 0700u);
  setenv("LOOMWIRE_DATA_DIR", "", 1);  // empty counts as unset
  EXPECT_EQ(DataFolder(), home_.File(".local/share/myapp"));
}

TEST_F(AppFoldersTest, RefusesNamesThatAreNotOneFolder) {
  for (const char* bad : {"", ".", "..", "a/b", "/abs"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SetApplicationName(bad));
  }
  // The length is given because a plain C string would end at the null byte and pass as the valid
  // name "a".
  EXPECT_FALSE(SetApplicationName(std::string_view("a\0b", 3)));
  // None of the refused names may have taken effect.
  EXPECT_FALSE(DataFolder());
  EXPECT_TRUE(SetApplicationName(".hidden"));
  EXPECT_TRUE(SetApplicationName("my app"));
}

TEST_F(AppFoldersTest, FolderThatCannotBeMadeGivesNothing) {
  // A regular file stands where a parent folder would be needed, so "file/sub" cannot be created.
  loomwire_test::WriteFileText(home_.File("file"), "x");
  setenv("LOOMWIRE_DATA_DIR", home_.File("file/sub").c_str(), 1);
  EXPECT_FALSE(DataFolder());
}

}  // namespace
}  // namespace platform
}  // namespace veltro
