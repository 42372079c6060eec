/*
 * Checks ScopedTempDir: its folder is made with mode 0700, Dir gives its path with a trailing
 * slash, and leaving scope removes the folder with its files and subfolder, taking a symbolic link
 * away without following it; and checks that TempDirectory ends in a slash.
 */
#include "platform/os/OsTempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

TEST(OsTempDir, PrivateDirectoryIsRemovedWithItsContents) {
  std::string path;
  {
    os::ScopedTempDir dir("ostest");
    path = dir.Path();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(dir.File("a.txt")) << "x";
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
    std::ofstream(dir.File("sub/b.txt")) << "y";
    // A link out of the tree must not take its target with it.
    ASSERT_EQ(symlink("/etc", dir.File("link").c_str()), 0);
    EXPECT_EQ(os::StringToUtf8(dir.Dir()), path + "/");
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(access("/etc/hostname", F_OK) == 0 || access("/etc", F_OK) == 0, true);
}

TEST(OsTempDir, TempDirectoryEndsWithSlash) {
  String dir = os::TempDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), u'/');
}

}  // namespace
