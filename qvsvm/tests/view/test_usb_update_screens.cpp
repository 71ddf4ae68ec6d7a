// The software update from the USB stick: UI style 0's two checks over real folders in the
// stick's place and over listing texts (the heading line never examined, the line-end rule),
// its error texts, and the update window's states of UI styles 1 and 2; then the screens driven
// through the real inputs on the core started on the sample, frames read back and written as
// PNG beside the test's output.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "log_capture.h"
#include "plat_svm_device.h"
#include "qvsvm_qv_gui.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_usb_update.h"
#include "qvsvm_version_popups.h"
#include "usb_update_support.h"

namespace {

using qvsvm_test::Shell;
using qvx_test::LogCapture;

struct UsbUpdateScreens : qvsvm_test::UpdateScreensBase {};

// The checks of one listing text, quietly.
UsbListingCheck scan_text(const std::string& text, bool package_check) {
  FILE* listing = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  EXPECT_NE(listing, nullptr);
  if (!listing) return {};
  testing::internal::CaptureStdout();
  const UsbListingCheck check = package_check ? ScanZu3Listing(listing) : ScanQvuListing(listing);
  testing::internal::GetCapturedStdout();
  fclose(listing);
  return check;
}

TEST_F(UsbUpdateScreens, ListingTextsTheHeadingNeverExamined) {
  const std::string long_name = std::string(300, 'n') + ".zu3\n";  // cut by the 256-byte read
  struct Case {
    const char* what;
    std::string text;
    bool heading;
    int32_t packages;      // the package check
    bool unsupported;      // the format check
    bool format_complete;  // the format check read to the end
  } cases[] = {
      {"a package named on the heading", "x.zu3\n", true, 0, false, true},
      {"an unsupported one on the heading", "x.qvu\nb.zu3\n", true, 1, false, true},
      {"one package", " Listing\na.zu3\nnotes.txt\n", true, 1, false, true},
      {"two packages", " Listing\na.zu3\nb.zu3\n", true, 2, false, true},
      {".qvu stops the format check", " Listing\na.qvu\nb.zu3\n", true, 1, true, false},
      {"blank or more after the extension", " Listing\na.zu3 \na.zu3x\nb.ZU3\na.qvu \n", true, 0, false,
       true},
      {"the last line without its end", " Listing\na.zu3", true, 0, false, true},
      {"nothing at all", "", false, 0, false, true},
      {"a heading longer than a line read", std::string(400, 'h') + "\nb.zu3\n", true, 1, false, true},
      {"a name longer than a line read", " Listing\n" + long_name, true, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UsbListingCheck package = scan_text(c.text, true), format = scan_text(c.text, false);
    EXPECT_EQ(package.heading, c.heading);
    EXPECT_EQ(format.heading, c.heading);
    EXPECT_EQ(package.packages, c.packages);
    EXPECT_TRUE(package.complete);
    EXPECT_EQ(format.unsupported, c.unsupported);
    EXPECT_EQ(format.complete, c.format_complete);
  }
}

// The style 0 checks over folders in the stick's place: the error code, the one-frame warning
// and the findings, with the warnings logged.
TEST_F(UsbUpdateScreens, Style0ChecksOverStickFolders) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool no_stick;
    uint8_t error;
    bool warning, qvu_found, zu3_found;
    const char* logged;
  } cases[] = {
      {"one package", {"update.zu3", "notes.txt"}, false, 0, true, false, true, nullptr},
      {"a package and a .qvu",
       {"a.zu3", "b.qvu"},
       false,
       2,
       false,
       true,
       false,
       "File format (*.qvu) is not supported format."},
      {"two packages", {"a.zu3", "b.zu3"}, false, 3, false, false, true, "zu3 file search fail..."},
      {"no package", {"readme.txt"}, false, 1, false, false, false, "zu3 file search fail..."},
      {"an empty stick", {}, false, 1, false, false, false, "zu3 file search fail..."},
      {"names that do not count", {"a.zu3 ", "a.zu3x", "b.ZU3"}, false, 1, false, false, false, nullptr},
      {"no stick", {}, true, 0, false, false, false, "zu3 usb mem open fail."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Shell("rm -rf '" + root() + "/run'"), 0);
    if (!c.no_stick) {
      ASSERT_NO_FATAL_FAILURE(MakeStick(c.names));
    }
    UiState() = QvUiState{};
    QvUiState& ui = UiState();
    ui.update_taps = 5;
    ui.hidden_section = true;
    LogCapture log;
    testing::internal::CaptureStdout();
    StartUpdateCheckStyle0();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ui.update_error, c.error) << log.dump();
    EXPECT_EQ(ui.update_warning, c.warning);
    EXPECT_EQ(ui.qvu_found, c.qvu_found);
    EXPECT_EQ(ui.zu3_found, c.zu3_found);
    EXPECT_EQ(ui.update_taps, 0) << "the section closes at every press";
    if (c.logged) {
      EXPECT_TRUE(log.contains('!', c.logged)) << log.dump();
    }
    for (const qvx_test::LogRecord& r : log.records()) {
      EXPECT_EQ(r.level, '!');
      EXPECT_TRUE(r.function == "CheckQvuFile" || r.function == "CheckZu2File") << r.function;
    }
    if (c.no_stick) {
      EXPECT_TRUE(log.contains('!', "qvu file search fail."));
      EXPECT_TRUE(ui.hidden_section) << "a listing that does not start spends no key sequence";
    } else {
      EXPECT_EQ(printed.find(" Listing"), std::string::npos) << "the heading is dropped, not echoed";
      for (const std::string& name : c.names) {
        EXPECT_NE(printed.find(name + "\n"), std::string::npos) << name;
      }
      EXPECT_EQ(ui.hidden_section, c.names.empty()) << "every listed name spends the key sequence";
    }
  }
}

TEST_F(UsbUpdateScreens, ErrorTextsAndImages) {
  EXPECT_STREQ(UpdateErrorText(1), "UPDATE FILE IS NOT EXIST");
  EXPECT_STREQ(UpdateErrorText(2), "Update file is not supported.\n[Error code : 002]");
  EXPECT_STREQ(UpdateErrorText(3), "Please check update file.\n[Error code : 003]");
  for (uint8_t other : {0, 4, 255}) EXPECT_EQ(UpdateErrorText(other), nullptr) << (int)other;
  // any other code is a fault of the caller: logged, nothing drawn (no UI is needed for it)
  UiState().update_error = 9;
  LogCapture log;
  F1_UpdateErrMsg();
  EXPECT_TRUE(log.contains('!', "working fault at update err msg function")) << log.dump();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.records()[0].function, "F1_UpdateErrMsg");
  const int32_t results[] = {2, 3, 4, 5, 0, 1, 6, -1}, images[] = {0, 1, 2, 2, 3, 3, 3, 3};
  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
    EXPECT_EQ(UpdateErrorImageIndex(results[i]), images[i]) << results[i];
}

// The update window of UI styles 1 and 2: a good stick moves idle to under way for good, any
// other stick to failed, whose OK returns to idle with no menu item selected.
TEST_F(UsbUpdateScreens, UpdateWindowStates) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    int32_t state, result;
  } cases[] = {
      {"one package", {"update.zu3"}, 1, 0},
      {"no package", {"readme.txt"}, 2, 2},
      {"a .qvu package", {"old.qvu", "new.zu3"}, 2, 3},
      {"two packages", {"a.zu3", "b.zu3"}, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Shell("rm -rf '" + root() + "/run'"), 0);
    ASSERT_NO_FATAL_FAILURE(MakeStick(c.names));
    qvsvm_test::ResetUpdateWindow();
    QvUiState& ui = UiState();
    ui.hidden_section = true;
    testing::internal::CaptureStdout();
    StartUpdateSearch();
    testing::internal::GetCapturedStdout();
    const QVSvmUpdateWindow& window = UpdateWindow();
    EXPECT_EQ(window.state, c.state);
    EXPECT_EQ(window.result, c.result);
    EXPECT_EQ(ui.style1_menu_item, 0);
    EXPECT_EQ(ui.style2_menu_item, 5);
    EXPECT_EQ(ui.hidden_section, c.state == 1) << "a failed search spends the key sequence";
    if (c.state != 2) continue;
    ui.update_taps = 5, ui.update_error = 3, ui.qvu_found = true, ui.update_error_shown = c.result;
    AcknowledgeUpdateFailure();
    EXPECT_EQ(window.state, 0);
    EXPECT_EQ(ui.update_taps, 0);
    EXPECT_EQ(ui.update_error, 0);
    EXPECT_FALSE(ui.qvu_found);
    EXPECT_EQ(ui.update_error_shown, 0);
    EXPECT_EQ(ui.style1_menu_item, 5);
    EXPECT_EQ(ui.style2_menu_item, 10);
  }
}

// --- the screens on the core, through the real inputs ---

// UI style 0: a run of taps on the update spot opens the section; its start button checks the
// stick: a good stick shows the power warning for that one frame, any other an error text that
// stays (the section closes at the press).
TEST_F(UsbUpdateScreens, Style0SectionFramesOverSticks) {
  ASSERT_NO_FATAL_FAILURE(StartOnSoftwarePage(0, 1280, 720));
  const ScreenRect start{420, 16, 224, 100}, warning = Place("pop up back ground1");
  const ScreenRect error_text{450, 30, 560, 110};
  const std::vector<uint8_t> closed = Frame("style0_closed");
  EXPECT_FALSE(Shows(closed, start));
  const double yellow_before = ColourShare(closed, error_text, 255, 255, 0, 40);
  struct Case {
    const char* what;
    std::vector<std::string> names;
    uint8_t error;
  } cases[] = {
      {"one package", {"update.zu3", "notes.txt"}, 0},
      {"a package and a .qvu one", {"a.zu3", "b.qvu"}, 2},
      {"two packages", {"a.zu3", "b.zu3"}, 3},
      {"no package", {"readme.txt"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(MakeStick(c.names));
    std::vector<uint8_t> rgba;
    for (int32_t i = 0; i < ServiceTapCount(); ++i) rgba = Tap(VersionHotSpotRect(kSpotUpdate, 0), 1);
    EXPECT_TRUE(Shows(rgba, start)) << "the reaching tap shows the section";
    EXPECT_EQ(UiState().update_error, 0) << "the open section forgets the last check";
    if (c.error == 0)
      png_write_rgba_bottom_up(dir + "/frames/style0_section_open.png", width, height, rgba.data());
    const std::string name = c.error ? "style0_error_" + std::to_string(c.error) : "style0_warning";
    rgba = Tap(start, 1, c.error ? "" : name);  // an error text shows from the next frame
    EXPECT_EQ(UiState().update_error, c.error);
    EXPECT_EQ(UiState().update_taps, 0);
    EXPECT_EQ(Shows(rgba, warning), c.error == 0) << "the warning in the press's frame";
    for (int f = 0; f < 2; ++f) {
      rgba = Frame(f == 0 && c.error ? name : "");
      EXPECT_FALSE(Shows(rgba, start)) << "the section closed";
      EXPECT_FALSE(Shows(rgba, warning)) << "the warning is gone";
      const double yellow = ColourShare(rgba, error_text, 255, 255, 0, 40);
      if (c.error)
        EXPECT_GT(yellow, yellow_before + 0.01) << "the error text stays";
      else
        EXPECT_LT(yellow, yellow_before + 0.005);
      EXPECT_EQ(UiState().update_error, c.error);
    }
  }
}

// UI styles 1 and 2: the update window goes idle to under way for a good stick (for good), idle
// to failed for any other; the failure's OK goes back to idle with no menu item selected.
void UpdateWindowFrames(UsbUpdateScreens* t, int style, int w, int h) {
  ASSERT_NO_FATAL_FAILURE(t->StartOnSoftwarePage(style, w, h));
  const float s = UiState().ui_scale;
  const std::string tag = "style" + std::to_string(style);
  struct Case {
    const char* what;
    std::vector<std::string> names;
    int32_t state, result;
  } cases[] = {
      {"no package", {"readme.txt"}, 2, 2},
      {"two packages", {"a.zu3", "b.zu3"}, 2, 4},
      {"a .qvu package", {"new.zu3", "old.qvu"}, 2, 3},
      {"one package", {"update.zu3"}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(t->MakeStick(c.names));
    std::vector<uint8_t> rgba;
    for (int32_t i = 0; i < ServiceTapCount(); ++i) rgba = t->Tap(VersionHotSpotRect(kSpotUpdate, style), s);
    const ScreenRect start = t->Place("update start button");
    EXPECT_TRUE(t->Shows(rgba, start)) << "the reaching tap shows the idle window";
    if (c.state == 1) t->Frame(tag + "_idle");
    testing::internal::CaptureStdout();
    rgba = t->Tap(start, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(UpdateWindow().state, c.state);
    EXPECT_EQ(UiState().style1_menu_item, 0);
    EXPECT_EQ(UiState().style2_menu_item, 5);
    rgba = t->Frame(tag + (c.state == 1 ? "_under_way" : "_failed_" + std::to_string(c.result)));
    if (c.state == 1) {
      EXPECT_TRUE(t->Shows(rgba, t->Place("Progress contents")));
      EXPECT_TRUE(t->Shows(rgba, t->Place("Format Loading", LoadingIndicator().frame.load())));
      continue;
    }
    EXPECT_EQ(UiState().update_error_shown, c.result);
    EXPECT_TRUE(t->Shows(rgba, t->Place("update error image", UpdateErrorImageIndex(c.result))));
    t->Tap(t->Place("OK btn"), 1);
    EXPECT_EQ(UpdateWindow().state, 0);
    EXPECT_EQ(UiState().update_taps, 0);
    EXPECT_EQ(UiState().update_error_shown, 0);
    EXPECT_EQ(UiState().style1_menu_item, 5);
    EXPECT_EQ(UiState().style2_menu_item, 10);
    rgba = t->Frame();
    EXPECT_FALSE(t->Shows(rgba, start)) << "the section closed";
  }
  // under way is final
  for (int f = 0; f < 3; ++f) t->Frame();
  EXPECT_EQ(UpdateWindow().state, 1);
}

TEST_F(UsbUpdateScreens, Style1UpdateWindowFrames) { UpdateWindowFrames(this, 1, 1280, 720); }
TEST_F(UsbUpdateScreens, Style2UpdateWindowFrames) { UpdateWindowFrames(this, 2, 1920, 1080); }

}  // namespace
