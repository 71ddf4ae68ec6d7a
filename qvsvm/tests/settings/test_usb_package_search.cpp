// The update package search over real folders in the USB stick's place, the folder listing it
// reads, and the loading indicator the update screens animate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_support.h"
#include "plat_svm_device.h"
#include "plat_svm_listing.h"
#include "qvsvm_qv_gui.h"

namespace {

// Runs the update search on real folders under a fresh device root and checks what it returns,
// stores in the window, passes to the callback and prints. SetUp redirects the device root before
// the test body runs, and the stick's folder does not exist until MakeStick creates it. Search
// captures the console text around one call on the window it is given, so a test can use a new
// window or keep one to see what carries over.
struct UsbPackageSearch : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    plat_set_device_root(dir.c_str());
  }
  void TearDown() override { plat_set_device_root(nullptr); }
  std::string stick() const { return dir + "/run/media/sda1"; }
  // An empty list still creates the folder, which separates an empty stick from none. A failed
  // ASSERT here returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void MakeStick(const std::vector<std::string>& names) {
    ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + stick() + "'"), 0);
    for (const std::string& name : names) qvsvm_test::WriteFile(stick() + "/" + name, "x");
  }
  // The search on a fresh window object, with what it printed.
  int32_t Search(QVSvmUpdateWindow* window, std::string* printed) {
    testing::internal::CaptureStdout();
    const int32_t result = window->SearchUpdateFile();
    *printed = testing::internal::GetCapturedStdout();
    return result;
  }
  std::string dir;
};

TEST_F(UsbPackageSearch, ResultsOverStickFolders) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool no_stick;
    int32_t result;
    // Depends on listing order: a.qvu ahead of b.zu3 leaves it unset, while a.zu3 ahead of b.qvu
    // sets it, though both searches return 3.
    bool package_seen;
    const char* verdict;
  } cases[] = {
      {"one package", {"update.zu3", "notes.txt"}, false, 0, true, "update file(zu3) search ok\n"},
      {".qvu before the package", {"a.qvu", "b.zu3"}, false, 3, false, nullptr},
      {".qvu after the package", {"a.zu3", "b.qvu"}, false, 3, true, nullptr},
      {"two packages", {"a.zu3", "b.zu3"}, false, 4, true, "update file(zu3) search more than two...\n"},
      {"no package", {"readme.txt"}, false, 2, false, "update file(zu3) search more than two...\n"},
      {"an empty stick", {}, false, 2, false, "update file(zu3) search more than two...\n"},
      {"no stick", {}, true, 2, false, "zu3 open fail on usb memory.\n"},
      {"a blank or more after the extension", {"a.zu3 ", "a.zu3x", "b.ZU3"}, false, 2, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's files, which would otherwise count in this one, and leaves the
    // no-stick case without a folder.
    ASSERT_EQ(qvsvm_test::Shell("rm -rf '" + dir + "/run'"), 0);
    if (!c.no_stick) ASSERT_NO_FATAL_FAILURE(MakeStick(c.names));
    QVSvmUpdateWindow window;
    std::vector<int32_t> notified;
    window.on_result = [&](int32_t r) { notified.push_back(r); };
    std::string printed;
    EXPECT_EQ(Search(&window, &printed), c.result) << printed;
    EXPECT_EQ(window.result, c.result);
    EXPECT_EQ(window.package_seen, c.package_seen ? 1 : 0);
    // Comparing the whole vector also proves that one search notifies exactly once.
    EXPECT_EQ(notified, std::vector<int32_t>{c.result});
    if (c.verdict) EXPECT_NE(printed.find(c.verdict), std::string::npos) << printed;
    // "notify result\n" is 14 characters long; shorter output is compared whole, as the
    // subtraction would wrap and substr would throw.
    EXPECT_EQ(printed.size() >= 14 ? printed.substr(printed.size() - 14) : printed, "notify result\n");
    if (!c.no_stick) {
      EXPECT_EQ(printed.find(" Listing of " + stick() + "\n"), 0u) << "each listed line is echoed";
      if (c.result != 3) EXPECT_NE(printed.find("Process returned 0\n"), std::string::npos) << printed;
    }
  }
}

TEST_F(UsbPackageSearch, TheListingNamesEachEntryOnceInNameOrder) {
  // Printed raw, the name with the newline would yield a separate line "line.zu3" that looks like
  // a package.
  ASSERT_NO_FATAL_FAILURE(MakeStick({"b.zu3", "a.txt", "new\nline.zu3", "tab\t.zu3"}));
  ASSERT_EQ(qvsvm_test::Shell("mkdir '" + stick() + "/folder'"), 0);
  FILE* listing = plat_listing_open(stick().c_str());
  ASSERT_NE(listing, nullptr);
  std::string text;
  // fgets splits lines longer than 63 characters, and appending the pieces joins them again.
  char buf[64];
  while (fgets(buf, sizeof buf, listing)) text += buf;
  EXPECT_EQ(plat_listing_close(listing), 0);
  EXPECT_EQ(text, " Listing of " + stick() + "\na.txt\nb.zu3\nfolder\n")
      << "names with control characters left out";
  EXPECT_EQ(plat_listing_open((dir + "/none").c_str()), nullptr);
}

TEST_F(UsbPackageSearch, PackageSeenStaysAndNotifyFinishes) {
  QVSvmUpdateWindow window;
  std::string printed;
  ASSERT_NO_FATAL_FAILURE(MakeStick({"a.zu3"}));
  EXPECT_EQ(Search(&window, &printed), 0);
  ASSERT_EQ(qvsvm_test::Shell("rm '" + stick() + "/a.zu3'"), 0);
  EXPECT_EQ(Search(&window, &printed), 2);
  EXPECT_EQ(window.package_seen, 1) << "never cleared";

  // Starts at -1 so that the 0 expected below proves the callback ran; the search before it
  // returned 2.
  int32_t notified = -1;
  window.on_result = [&](int32_t r) { notified = r; };
  testing::internal::CaptureStdout();
  window.NotifyResult();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "notify result\n");
  EXPECT_EQ(window.state, 2);
  EXPECT_EQ(window.result, 0);
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(window.busy, 0);
}

TEST_F(UsbPackageSearch, LoadingIndicatorWrapsAfterEightUpdates) {
  qv_gui::QvGuiLoading loading(0, 8);
  // Updates go through the base pointer, as an observer's caller makes them.
  qv_gui::QvGuiObserver* observer = &loading;
  std::vector<int32_t> frames;
  for (int i = 0; i < 9; ++i) {
    observer->Update();
    frames.push_back(loading.frame.load());
  }
  // The eighth update wraps from 7 to 0 and the ninth gives 1.
  EXPECT_EQ(frames, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
  EXPECT_EQ(LoadingIndicator().frame_count.load(), 8);
}

}  // namespace
