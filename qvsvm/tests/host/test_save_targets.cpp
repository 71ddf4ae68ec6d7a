// Saves decide by what their target is. qvsvm-pack and a save of the core (the calibration
// file) against each kind: a regular file and a new name are committed, a symbolic link keeps
// itself and changes its target (in another folder too), a pipe and a device are written
// straight through, a folder is refused and left as it was. No temporary is ever left behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "plat_svm_device.h"

using qvsvm_test::FolderEntries;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

bool temporary_left(const std::string& dir) {
  for (const std::string& n : FolderEntries(dir))
    if (n.find(".tmp") != std::string::npos) return true;
  return false;
}

mode_t kind_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// A save under test: true when it answered success.
struct Saver {
  const char* name;
  std::function<bool(const std::string& target)> save;
};

struct SaveTargets : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(
        Shell("mkdir -p '" + dir + "/a' '" + dir + "/other' '" + dir + "/root/home/root' '" + dir + "/base'"),
        0);
    plat_set_device_root((dir + "/root").c_str());
    core = new TQVSVM;
    qv::rcm_strdup(&core->base_dir, (dir + "/base/").c_str());
    core->vehicle->length = 4567;  // the saved description's bytes are the vehicle's
    WriteFile(dir + "/plain.txt", "{ options: { show_fps: true } }\n");
  }
  void TearDown() override {
    delete core;
    plat_set_device_root(nullptr);
  }
  std::vector<Saver> savers() {
    return {
        {"qvsvm-pack",
         [this](const std::string& target) {
           return Shell(std::string(QVSVM_PACK_PATH) + " encrypt '" + dir + "/plain.txt' '" + target +
                        "' 2>> '" + dir + "/pack_err.txt'") == 0;
         }},
        {"calibration file",
         [this](const std::string& target) { return core->WriteCalibrationFile(target.c_str()); }},
    };
  }
  // What the save writes to a new name.
  std::string Expected(const Saver& s) {
    const std::string path = dir + "/expected";
    std::remove(path.c_str());
    EXPECT_TRUE(s.save(path));
    return ReadFile(path);
  }
  std::string dir;
  TQVSVM* core = nullptr;
  qvx_test::LogCapture log;
};

TEST_F(SaveTargets, FilesNewNamesAndLinksAreCommitted) {
  for (const Saver& s : savers()) {
    SCOPED_TRACE(s.name);
    const std::string expected = Expected(s);
    ASSERT_FALSE(expected.empty());
    const std::string a = dir + "/a/", other = dir + "/other/";
    Shell("rm -rf '" + a + "'* '" + other + "'*");
    // a regular file
    WriteFile(a + "file", "old");
    EXPECT_TRUE(s.save(a + "file"));
    EXPECT_EQ(ReadFile(a + "file"), expected);
    EXPECT_EQ(kind_of(a + "file"), mode_t(S_IFREG));
    // a new name
    EXPECT_TRUE(s.save(a + "new"));
    EXPECT_EQ(ReadFile(a + "new"), expected);
    // a link beside its target
    WriteFile(a + "real", "old");
    ASSERT_EQ(symlink("real", (a + "link").c_str()), 0);
    EXPECT_TRUE(s.save(a + "link"));
    EXPECT_EQ(kind_of(a + "link"), mode_t(S_IFLNK)) << "the link is kept";
    EXPECT_EQ(ReadFile(a + "real"), expected) << "its target changed";
    // a link into another folder: the target is committed in its own folder
    WriteFile(other + "real", "old");
    ASSERT_EQ(symlink("../other/real", (a + "far").c_str()), 0);
    EXPECT_TRUE(s.save(a + "far"));
    EXPECT_EQ(kind_of(a + "far"), mode_t(S_IFLNK));
    EXPECT_EQ(ReadFile(other + "real"), expected);
    EXPECT_EQ(FolderEntries(other), std::vector<std::string>{"real"});
    EXPECT_FALSE(temporary_left(a));
  }
}

TEST_F(SaveTargets, PipesAndDevicesAreWrittenThrough) {
  for (const Saver& s : savers()) {
    SCOPED_TRACE(s.name);
    const std::string expected = Expected(s);
    // a FIFO: the bytes arrive at its reader
    const std::string fifo = dir + "/a/fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string arrived;
    std::thread reader([&] { arrived = ReadFile(fifo); });
    EXPECT_TRUE(s.save(fifo));
    reader.join();
    EXPECT_EQ(arrived, expected);
    // a save that replaced the pipe would replace the machine's device next: stop here
    ASSERT_EQ(kind_of(fifo), mode_t(S_IFIFO));
    // the machine's null device
    EXPECT_TRUE(s.save("/dev/null"));
    EXPECT_EQ(kind_of("/dev/null"), mode_t(S_IFCHR));
    EXPECT_FALSE(temporary_left(dir + "/a"));
  }
}

// A character device of the test's own (the null device's numbers, in the test folder).
TEST_F(SaveTargets, ACharacterDeviceStaysADevice) {
  const std::string node = dir + "/a/device";
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "mknod is not permitted here (" << strerror(errno) << ")";
  for (const Saver& s : savers()) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(s.save(node));
    EXPECT_EQ(kind_of(node), mode_t(S_IFCHR));
    EXPECT_EQ(FolderEntries(dir + "/a"), std::vector<std::string>{"device"});
  }
}

TEST_F(SaveTargets, AFolderIsRefusedAndLeftAsItWas) {
  for (const Saver& s : savers()) {
    SCOPED_TRACE(s.name);
    const std::string folder = dir + "/a/folder";
    Shell("rm -rf '" + folder + "' && mkdir -p '" + folder + "'");
    WriteFile(folder + "/inside", "kept");
    EXPECT_FALSE(s.save(folder));
    EXPECT_EQ(kind_of(folder), mode_t(S_IFDIR));
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"inside"});
    EXPECT_EQ(ReadFile(folder + "/inside"), "kept");
    EXPECT_EQ(FolderEntries(dir + "/a"), std::vector<std::string>{"folder"});
  }
  EXPECT_TRUE(log.contains_text('X', "Cannot save " + dir + "/a/folder: it is a folder")) << log.dump();
  EXPECT_NE(
      ReadFile(dir + "/pack_err.txt").find("qvsvm-pack: cannot write " + dir + "/a/folder: Is a directory"),
      std::string::npos)
      << ReadFile(dir + "/pack_err.txt");
}

}  // namespace
