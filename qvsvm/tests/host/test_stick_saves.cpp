// Writes onto the USB stick stay inside the stick's folder: a name that is a symbolic link,
// a folder on the way that is one, ".." and special files are refused for every kind of
// write, and nothing outside the stick changes. Saves killed halfway leave temporaries that
// the next save of the same target removes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "log_capture.h"
#include "plat_svm_device.h"
#include "scene/qvsvm_toolfiles.h"
#include "stream.h"

using qvsvm_test::FolderEntries;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

bool is_temporary_of(const std::string& entry, const std::string& name) {
  return entry.rfind(name + ".tmp-", 0) == 0;
}

size_t temporaries_of(const std::string& dir, const std::string& name) {
  size_t n = 0;
  for (const std::string& e : FolderEntries(dir)) n += is_temporary_of(e, name);
  return n;
}

// Every entry below a folder, its kind, a link's text and a file's checksum, one line each.
std::string tree_of(const std::string& dir) {
  const std::string command =
      "cd '" + dir + "' && { find . -printf '%p %y %l\\n'; find . -type f -exec md5sum {} +; } | sort";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

struct StickSaves : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    root = dir + "/root";
    stick = root + "/run/media/sda1/";
    home = root + "/home/root/";
    ASSERT_EQ(Shell("mkdir -p '" + stick + "sub' '" + home + "'"), 0);
    plat_set_device_root(root.c_str());
    WriteFile(home + ".qvsetconfig", "settings");
    WriteFile(stick + "sub/inside", "inside");
  }
  void TearDown() override { plat_set_device_root(nullptr); }
  std::string dir, root, stick, home;
};

// Each way a name on the stick could lead off it, written by each kind of write: refused with
// a line, and the device's files and the stick's entries are as they were.
TEST_F(StickSaves, NamesThatLeaveTheStickAreRefused) {
  const std::string settings = home + ".qvsetconfig";
  ASSERT_EQ(symlink(settings.c_str(), (stick + "absolute").c_str()), 0);
  ASSERT_EQ(symlink("../../../home/root/.qvsetconfig", (stick + "relative").c_str()), 0);
  ASSERT_EQ(symlink("../../../home/root/new-file", (stick + "dangling").c_str()), 0);
  ASSERT_EQ(symlink("sub/inside", (stick + "inner").c_str()), 0);
  ASSERT_EQ(symlink(home.c_str(), (stick + "up").c_str()), 0);
  ASSERT_EQ(mkfifo((stick + "pipe").c_str(), 0644), 0);
  const char* names[] = {"absolute",
                         "relative",
                         "dangling",
                         "inner",
                         "up/.qvsetconfig",
                         "sub/../../../../home/root/.qvsetconfig",
                         "pipe",
                         "sub"};
  const struct {
    const char* kind;
    bool (*write)(const std::string& path);
  } writes[] = {
      {"save", [](const std::string& p) { return file_save_bytes(p.c_str(), "calibration", 11); }},
      {"copy", [](const std::string& p) { return CopyFileCommit("/proc/self/cmdline", p.c_str()); }},
      {"append",
       [](const std::string& p) {
         QVX_STREAM* s = new_file_stream(p.c_str(), "ab");
         return s && delete_stream(s) == 0;
       }},
      {"update",
       [](const std::string& p) {
         QVX_STREAM* s = new_file_stream(p.c_str(), "r+b");
         return s && delete_stream(s) == 0;
       }},
      {"new file",
       [](const std::string& p) {
         const int fd = file_create_new(p.c_str());
         return fd >= 0 && close(fd) == 0;
       }},
      {"exclusive copy",
       [](const std::string& p) { return CopyFileExclusive("/proc/self/cmdline", p.c_str()) == 0; }},
  };
  const std::string device_before = tree_of(home), stick_before = tree_of(stick);
  for (const auto& w : writes)
    for (const char* name : names) {
      SCOPED_TRACE(std::string(w.kind) + " " + name);
      qvx_test::LogCapture log;
      EXPECT_FALSE(w.write(stick + name));
      EXPECT_TRUE(log.contains_text('X', "Cannot save")) << log.dump();
    }
  EXPECT_EQ(tree_of(home), device_before);
  EXPECT_EQ(tree_of(stick), stick_before);
  EXPECT_EQ(ReadFile(settings), "settings");
}

// Regular files and new names on the stick, also in its folders, are written as anywhere else.
TEST_F(StickSaves, FilesOnTheStickAreWritten) {
  EXPECT_TRUE(file_save_bytes((stick + "sub/inside").c_str(), "new", 3));
  EXPECT_EQ(ReadFile(stick + "sub/inside"), "new");
  EXPECT_TRUE(file_save_bytes((stick + "./sub//fresh").c_str(), "fresh", 5));
  EXPECT_EQ(ReadFile(stick + "sub/fresh"), "fresh");
  QVX_STREAM* s = new_file_stream((stick + "sub/fresh").c_str(), "ab");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ops->write(s->ctx, "!", 1), 1u);
  EXPECT_EQ(delete_stream(s), 0);
  EXPECT_EQ(ReadFile(stick + "sub/fresh"), "fresh!");
  EXPECT_EQ(CopyFileExclusive((stick + "sub/fresh").c_str(), (stick + "copy").c_str()), 0);
  EXPECT_EQ(ReadFile(stick + "copy"), "fresh!");
  EXPECT_EQ(CopyFileExclusive((stick + "sub/fresh").c_str(), (stick + "copy").c_str()), EEXIST);
  EXPECT_EQ(temporaries_of(stick + "sub", "inside") + temporaries_of(stick + "sub", "fresh"), 0u);
}

// A pipe with no writer put on the stick in place of a model is refused at once, not waited on.
TEST_F(StickSaves, ACopyFromAPipeIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo((stick + "pipe").c_str(), 0600), 0);
  EXPECT_EQ(CopyFileExclusive((stick + "pipe").c_str(), (stick + "from-pipe").c_str()), EINVAL);
  EXPECT_NE(access((stick + "from-pipe").c_str(), F_OK), 0);
}

// Only the target's own temporaries of the exact name go, and only those no live process may
// still commit: another target's, a live process's and names merely like one stay.
TEST_F(StickSaves, StaleTemporariesOfTheTargetGoAtItsNextSave) {
  const std::string folder = home;
  const std::string self = std::to_string(getpid());
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::vector<std::string> removed = {".qvsetconfig.tmp-" + dead + "-1",
                                            ".qvsetconfig.tmp-" + self + "-99999"};
  const std::vector<std::string> kept = {".qvsetconfig.tmp-1-1",  // init lives
                                         ".qvsetconfig.tmp-" + dead + "-1x",
                                         ".qvsetconfig.tmp-" + dead,
                                         ".qvsetconfig.tmp-0" + dead + "-1",
                                         "other.tmp-" + dead + "-1",
                                         ".qvsetconfig.bak.tmp-" + dead + "-1"};
  for (const std::string& n : removed) WriteFile(folder + n, "left");
  for (const std::string& n : kept) WriteFile(folder + n, "kept");
  ASSERT_TRUE(file_save_bytes((folder + ".qvsetconfig").c_str(), "saved", 5));
  EXPECT_EQ(ReadFile(folder + ".qvsetconfig"), "saved");
  for (const std::string& n : removed) EXPECT_FALSE(qvsvm_test::FileExists(folder + n)) << n;
  for (const std::string& n : kept) EXPECT_TRUE(qvsvm_test::FileExists(folder + n)) << n;
}

// A child saves the target in a loop and is killed with SIGKILL while a temporary of it is
// there, 20 times; the next save leaves no temporary, and the file is always whole.
TEST_F(StickSaves, KilledSavesLeaveNoTemporaryAfterTheNextSave) {
  const std::string big_a(1 << 18, 'a'), big_b(1 << 18, 'b');
  for (const std::string& folder : {home, stick + "sub/"}) {
    SCOPED_TRACE(folder);
    const std::string target = folder + "target";
    ASSERT_TRUE(file_save_bytes(target.c_str(), big_a.data(), big_a.size()));
    size_t left = 0;
    for (int round = 0; round < 20; ++round) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (int i = 0;; ++i) {
          const std::string& text = i % 2 ? big_a : big_b;
          file_save_bytes(target.c_str(), text.data(), text.size());
        }
      }
      // a generous bound for a hang, never a pace: the child writes its temporary at once
      for (int polls = 0; polls < 100000 && temporaries_of(folder, "target") == 0; ++polls) usleep(100);
      kill(child, SIGKILL);
      ASSERT_EQ(waitpid(child, nullptr, 0), child);
      left = std::max(left, temporaries_of(folder, "target"));
      const std::string now = ReadFile(target);
      EXPECT_TRUE(now == big_a || now == big_b) << "round " << round << ": " << now.size() << " bytes";
    }
    EXPECT_GT(left, 0u) << "the kills came between saves";
    ASSERT_TRUE(file_save_bytes(target.c_str(), "last", 4));
    EXPECT_EQ(ReadFile(target), "last");
    EXPECT_EQ(temporaries_of(folder, "target"), 0u);
  }
}

}  // namespace
