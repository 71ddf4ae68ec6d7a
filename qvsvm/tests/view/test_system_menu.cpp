// The settings window's system page on the sample core in UI style 1, driven through the host's
// touch events with whole frames: the fixed date and time (moved for one frame by the first
// time-setting press), entries dead under a popup, the drive-recording popup that saves only a
// changed choice, and the memory format whose loading glyph a real ticker thread steps while
// its buttons are dead. The page and the format popup are written as PNG (frames/).
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "log_capture.h"
#include "qvsvm_qv_gui.h"
#include "qvsvm_system_menu.h"
#include "qvx/ui/qvx_imgui.h"
#include "settings_pages_support.h"
#include "view/draw_list_text_support.h"

namespace {

using qvsvm_test::SettingsPagesBase;
using qvsvm_test::Shell;

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

struct SystemMenuUi : SettingsPagesBase {
  // the device's UI font, so that the frames show the texts as the device draws them
  void BeforeInit() override {
    ASSERT_EQ(Shell("cp '" QVX_ROBOTO_FONT "' '" + dir + "/" + qv::kImGuiFontFile + "'"), 0);
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(1));
    UiState().settings_tab = 2;
  }
  void TearDown() override {
    StopUiTicker();
    FormatTickerIntervalMs() = 150;
    FormatStepsToFinish() = 8;
    SettingsPagesBase::TearDown();
  }
  std::vector<std::string> Texts() { return qvsvm_test::WindowTexts("kovi SVM UI"); }
  void OpenEntry(int entry) {
    Tap("system arror ui " + std::to_string(entry));
    ASSERT_EQ(UiState().style1_menu_item, entry);
    ASSERT_TRUE(UiState().popup_open);
  }
};

TEST_F(SystemMenuUi, FixedClockMovesOnTheFirstTimeSettingPressAndEntriesAreDeadUnderAPopup) {
  Frame("system_page");
  std::vector<std::string> texts = Texts();
  EXPECT_TRUE(Has(texts, "0011.11.11")) << testing::PrintToString(texts);
  EXPECT_TRUE(Has(texts, "11:11:11"));
  EXPECT_FALSE(UiState().popup_open);
  // the frame of the press shows the placeholder clock moved once
  PressAndRelease("system arror ui 1");
  texts = Texts();
  EXPECT_TRUE(Has(texts, "0013.14.15")) << testing::PrintToString(texts);
  EXPECT_TRUE(Has(texts, "16:17:18"));
  EXPECT_EQ(UiState().style1_menu_item, 1);
  EXPECT_EQ(UiState().style2_menu_item, 6);
  EXPECT_EQ(SystemMenu().last_entry, 1);
  Frame();
  texts = Texts();
  EXPECT_TRUE(Has(texts, "0011.11.11")) << "only the press's frame moves it";
  for (const char* field : {"0011", "12", "13", "14", "15"}) EXPECT_TRUE(Has(texts, field)) << field;
  // under the popup the entries cannot be pressed
  Tap("system arror ui 0");
  Tap("system arror ui 2");
  EXPECT_EQ(UiState().style1_menu_item, 1);
  EXPECT_EQ(SystemMenu().last_entry, 1);
  EXPECT_EQ(SystemMenu().clock_counter, 2);
  Tap("Time Ok");
  EXPECT_EQ(UiState().style1_menu_item, 5);
  EXPECT_EQ(UiState().style2_menu_item, 10);
  // every label of the page and its popups resolves
  for (const std::string& missing : UnresolvedUiLabels())
    for (const char* mine : {"system", "setting window line", "title", "Time", "pop up", "format", "FORMAT"})
      EXPECT_NE(missing.rfind(mine, 0), 0u) << missing;
}

TEST_F(SystemMenuUi, DriveRecordOkSavesOnlyAChangedChoice) {
  const std::string path = DevicePath(kQvConfigPath);
  // a file the device would never write: any save would change its bytes
  std::string odd = qvsvm_test::ReadFile(path) + "# kept\n";
  const size_t drv = odd.find("drv_rec : 0");
  ASSERT_NE(drv, std::string::npos) << odd;
  odd[drv + 10] = '1';
  {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(odd.c_str(), f);
    fclose(f);
  }
  UiState().settings.drv_rec = 1;
  OpenEntry(0);
  EXPECT_EQ(SystemMenu().pending_drv_rec, 1);
  EXPECT_TRUE(Drawn("DRVREC checkbox", 1, true));
  Tap("DRVREC Ok");
  EXPECT_FALSE(UiState().popup_open || UiState().style1_menu_item != 5);
  EXPECT_EQ(qvsvm_test::ReadFile(path), odd) << "an unchanged choice is not saved";
  OpenEntry(0);
  Tap("DRVREC checkbox");  // choice 0
  EXPECT_EQ(SystemMenu().pending_drv_rec, 0);
  Tap("DRVREC Cancel");
  EXPECT_EQ(UiState().settings.drv_rec, 1);
  EXPECT_EQ(qvsvm_test::ReadFile(path), odd);
  OpenEntry(0);
  EXPECT_EQ(SystemMenu().pending_drv_rec, 1) << "the popup shows the stored choice again";
  Tap("DRVREC checkbox");
  Tap("DRVREC Ok");
  EXPECT_EQ(UiState().settings.drv_rec, 0);
  const std::string saved = qvsvm_test::ReadFile(path);
  EXPECT_NE(saved, odd);
  EXPECT_NE(saved.find("drv_rec : 0\n"), std::string::npos) << saved;
  Frame();
  EXPECT_TRUE(Drawn("select system menu 0", 0)) << "entry 0 leaves its on look";
}

// Steps the indicator as the ticker's observer and keeps each frame it steps to: the ticker's
// steps as it made them, however late the test thread looks at them.
struct RecordedSteps : qv_gui::QvGuiObserver {
  explicit RecordedSteps(qv_gui::QvGuiLoading* indicator) : indicator(indicator) {}
  void Update() override {
    indicator->Update();
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(indicator->frame.load());
    more.notify_all();
  }
  // The first `count` steps; fewer only when the ticker stands still for the safety net's time.
  std::vector<int32_t> First(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    more.wait_for(lock, std::chrono::seconds(60), [&] { return frames.size() >= count; });
    return std::vector<int32_t>(frames.begin(), frames.begin() + (long)std::min(count, frames.size()));
  }
  qv_gui::QvGuiLoading* indicator;
  std::mutex mutex;
  std::condition_variable more;
  std::vector<int32_t> frames;
};

// The ticker's observer for the test's length: its steps recorded, the ticker stopped and its
// observer put back before the record goes, whatever ends the test.
struct TickerRecord {
  explicit TickerRecord(qv_gui::QvGuiLoading* indicator) : steps(indicator), saved(Ticker()->observer) {
    Ticker()->observer = &steps;
  }
  ~TickerRecord() {
    StopUiTicker();
    Ticker()->observer = saved;
  }
  RecordedSteps steps;
  qv_gui::QvGuiObserver* saved;
};

// The ticker steps the glyph one frame at a time through all eight; the frame drawn shows the
// glyph of the indicator's frame; the two buttons are plain images from then on.
TEST_F(SystemMenuUi, FormatOkAnimatesTheLoadingGlyphAndDeadensTheButtons) {
  FormatTickerIntervalMs() = 4;
  FormatStepsToFinish() = INT32_MAX;  // the animation, not its end
  LoadingIndicator().frame.store(0);
  ASSERT_NE(Ticker(), nullptr);
  TickerRecord record(&LoadingIndicator());
  RecordedSteps& steps = record.steps;
  OpenEntry(2);
  EXPECT_TRUE(Drawn("format info"));
  Tap("FORMAT Ok");
  ASSERT_EQ(SystemMenu().format_state, 1);
  const std::vector<int32_t> seen = steps.First(10);
  StopUiTicker();
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[0], 1);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], (seen[i - 1] + 1) % 8) << i;
  // a slow ticker holds still over a frame: the frame shows the glyph of that indicator frame
  LoadingIndicator().frame.store(5);
  Frame();
  EXPECT_TRUE(Drawn("Format Loading", 5));
  EXPECT_FALSE(Drawn("Format Loading", 4));
  Tap("FORMAT Cancel");
  Tap("FORMAT Ok");
  EXPECT_EQ(SystemMenu().format_state, 1);
  EXPECT_EQ(UiState().style1_menu_item, 2) << "the popup stays";
  Frame("system_format");
  EXPECT_TRUE(Drawn("FORMAT Ok"));
  EXPECT_TRUE(Drawn("FORMAT Cancel"));
}

// The formatting ends after one turn of the indicator (its eight steps), however slowly the
// frames come: the popup then offers only its single OK, which closes it and confirms again.
TEST_F(SystemMenuUi, FormatEndsAfterOneTurnOnItsSingleOk) {
  FormatTickerIntervalMs() = 4;
  FormatStepsToFinish() = INT32_MAX;  // held until the test sets the steps
  LoadingIndicator().frame.store(0);
  ASSERT_NE(Ticker(), nullptr);
  TickerRecord record(&LoadingIndicator());
  RecordedSteps& steps = record.steps;
  OpenEntry(2);
  Tap("FORMAT Ok");
  ASSERT_EQ(SystemMenu().format_state, 1);
  ASSERT_EQ(steps.First(7).size(), 7u);
  StopUiTicker();
  FormatStepsToFinish() = 8;
  LoadingIndicator().steps.store(7);  // one step short of the turn, whatever the ticker made
  Frame();
  EXPECT_EQ(SystemMenu().format_state, 1) << "seven steps are no turn";
  LoadingIndicator().steps.store(8);
  qvx_test::LogCapture log;
  Frame();
  EXPECT_EQ(SystemMenu().format_state, 2);
  EXPECT_TRUE(log.contains_text('#', "memory format: done")) << log.dump();
  EXPECT_EQ(LoadingIndicator().frame.load(), 0);
  Frame("system_format_done");
  EXPECT_TRUE(Drawn("FORMAT Ok", 1)) << "the single OK";
  EXPECT_FALSE(Drawn("FORMAT Cancel"));
  const ScreenRect ok = Rects("FORMAT Ok", 1).screen;
  const float k = UiState().ui_scale;
  TapAt(ImVec2(((float)ok.x + (float)ok.width / 2) * k, ((float)ok.y + (float)ok.height / 2) * k));
  EXPECT_EQ(UiState().style1_menu_item, 5) << "the popup closed";
  EXPECT_EQ(SystemMenu().format_state, 0);
  OpenEntry(2);
  Frame();
  EXPECT_TRUE(Drawn("FORMAT Cancel")) << "confirming again";
}

TEST_F(SystemMenuUi, FormatCancelClosesAndAThreadThatCannotStartKeepsConfirming) {
  OpenEntry(2);
  Tap("FORMAT Cancel");
  EXPECT_EQ(UiState().style1_menu_item, 5);
  EXPECT_EQ(SystemMenu().format_state, 0);
  OpenEntry(2);
  pthread_attr_t saved, huge;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  ASSERT_EQ(pthread_attr_init(&huge), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&huge, (size_t)1 << 46), 0);  // no stack can be mapped
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  qvx_test::LogCapture log;
  Tap("FORMAT Ok");
  EXPECT_EQ(pthread_setattr_default_np(&saved), 0);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  EXPECT_TRUE(log.contains_text('!', "loading ticker not started")) << log.dump();
  EXPECT_EQ(SystemMenu().format_state, 0);
  EXPECT_EQ(UiState().style1_menu_item, 2);
}

}  // namespace
