// The device settings file: its text and reading rules, the defaults and first-frame apply of
// each UI style on the core started on the sample, and the comparison with the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core_test_support.h"
#include "sample_atlas.h"
#include "log_capture.h"
#include "plat_svm_device.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_qv_config.h"
#include "qvsvm_ui_state.h"
#include "view/view_mode_test_support.h"

namespace {

// Checks how the settings record travels between the device file, the in-memory UI state and the
// core. LoadOrSaveQvConfig writes the record when its first argument is 0 and reads it when it is
// 1, so the tests pair the two calls or plant a text and read it. DeviceSettingsFile redirects the
// device root to a fresh directory and resets the process-wide UI state before and after each
// test. FirstFrameSettings instead plants the file in a sample copy, starts the core on it and
// calls a style's apply function as a frame would.
constexpr const char* kDefaultText =
    "view mode : 0 \ntop view : 1 \nvehicle color : 0 \nbvm : 1 \nlanguage : 0 \nparking : 0 \n"
    "can_comm : 1 \npdc_mode : 1 \ncolor_correction : 1 \ndrv_rec : 1\n";

// Swaps the third line, newline included, for the given text, so the argument has to bring its own
// newline to keep the count at ten lines.
std::string settings_text(const char* third_line) {
  std::string text = kDefaultText;
  const size_t at = text.find("vehicle color");
  const size_t end = text.find('\n', at) + 1;
  return text.replace(at, end - at, third_line);
}

// The comparison is bytewise and so covers the changed flag too; it relies on the record having no
// padding.
bool same_fields(const QvConfig& a, const QvConfig& b) { return memcmp(&a, &b, sizeof a) == 0; }

// A device root of the test's own; the UI state at its start values.
struct DeviceSettingsFile : ::testing::Test {
  // The folder is made before the root is switched, because the settings file sits in home/root
  // below it.
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + dir + "/home/root'"), 0);
    plat_set_device_root(dir.c_str());
    UiState() = QvUiState{};
  }
  // The device root and the UI state are both process-wide and would otherwise leak into the next
  // test.
  void TearDown() override {
    plat_set_device_root(nullptr);
    UiState() = QvUiState{};
  }
  // The path constant is appended without a separator, so it must begin with a slash.
  std::string file() const { return dir + kQvConfigPath; }
  std::string dir;
};

TEST_F(DeviceSettingsFile, WritesTheTenLinesByteForByte) {
  QvConfig record;
  // Three fields leave their start values so that a swapped or constant line would show. The
  // changed flag is set as well, yet the expected text has ten lines for the eleven bytes: the
  // flag is not stored.
  record.vehicle_color = 8, record.bvm = 2, record.drv_rec = 0, record.changed = 1;
  ASSERT_TRUE(LoadOrSaveQvConfig(0, &record));
  EXPECT_EQ(qvsvm_test::ReadFile(file()),
            "view mode : 0 \ntop view : 1 \nvehicle color : 8 \nbvm : 2 \nlanguage : 0 \nparking : 0 \n"
            "can_comm : 1 \npdc_mode : 1 \ncolor_correction : 1 \ndrv_rec : 0\n");
  // Style 1's defaults differ from the saved record in top_view, vehicle_color, bvm and drv_rec,
  // so equality afterwards can only come from reading the file.
  QvConfig back = DefaultQvConfig(1);
  back.changed = 1;
  ASSERT_TRUE(LoadOrSaveQvConfig(1, &back));
  record.changed = 0;
  EXPECT_TRUE(same_fields(back, record)) << "the record reads back, changed cleared";
}

// One table over texts: what each reads as, or that it is refused whole.
TEST_F(DeviceSettingsFile, ReadingRules) {
  const std::string long_line = std::string(254, 'k') + ":" + "\n";  // ':' ends a 255-character line
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
    uint8_t vehicle_color;
  } cases[] = {
      {"the written text", kDefaultText, true, 0},
      {"digit 9 on line 3", settings_text("vehicle color : 9 \n"), false, 0},
      {"digit 8 on line 3", settings_text("vehicle color : 8 \n"), true, 8},
      {"\"12\" read as 1", settings_text("vehicle color : 12 \n"), true, 1},
      {"any key, the digit two after ':'", settings_text("x : 4\n"), true, 4},
      {"no blank after ':'", std::string("view mode :0 \n") + (kDefaultText + strlen("view mode : 0 \n")),
       false, 0},
      {"a missing line", std::string(kDefaultText, strlen(kDefaultText) - strlen("drv_rec : 1\n")), false, 0},
      {"a line without ':'", settings_text("vehicle color 1\n"), false, 0},
      {"':' ending a 255-character line", settings_text(long_line.c_str()), false, 0},
      {"':' at a line's end", settings_text("vehicle color :\n"), false, 0},
      {"the last line without its end", std::string(kDefaultText, strlen(kDefaultText) - 1), true, 0},
      {"an empty file", "", false, 0},
  };
  // Each case rewrites the same file and starts from a new record, so the order of the cases does
  // not matter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qvsvm_test::WriteFile(file(), c.text);
    QvConfig record;
    // No accepted case yields these values: the accepted texts hold view mode 0, and colour 5
    // appears in none. A reader that stored fields before finding a bad line would thus be caught,
    // for example with the last line missing after nine good ones.
    record.view_mode = 1, record.vehicle_color = 5, record.changed = 1;
    const QvConfig before = record;
    EXPECT_EQ(LoadOrSaveQvConfig(1, &record), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(record.vehicle_color, c.vehicle_color);
      EXPECT_EQ(record.view_mode, 0);
      EXPECT_EQ(record.changed, 0);
    } else {
      EXPECT_TRUE(same_fields(record, before)) << "a refused file changes nothing";
    }
  }
}

// The three failures log different texts, so one growing log serves all of them: an earlier
// message cannot satisfy a later check.
TEST_F(DeviceSettingsFile, MissingFileIsLoggedAndFailedSavesAnswerFalse) {
  qvx_test::LogCapture log;
  QvConfig record;
  EXPECT_FALSE(LoadOrSaveQvConfig(1, &record));
  EXPECT_TRUE(log.contains('!', "config file is not exist")) << log.dump();

  // a folder in the file's place cannot be opened for writing
  ASSERT_EQ(mkdir(file().c_str(), 0755), 0);
  EXPECT_FALSE(LoadOrSaveQvConfig(0, &record));
  EXPECT_TRUE(log.contains('!', "config write fail")) << log.dump();
  ASSERT_EQ(rmdir(file().c_str()), 0);

  // a write that does not take (a full device) is reported, not answered as success
  ASSERT_EQ(symlink("/dev/full", file().c_str()), 0);
  // /dev/full opens normally and then fails writes for lack of space. If the text is buffered,
  // that error appears only at flush or close, so the save has to check its result that late.
  EXPECT_FALSE(LoadOrSaveQvConfig(0, &record));
  EXPECT_TRUE(log.contains('!', "config write Error!")) << log.dump();
}

// The bytes follow the order of the lines in the file, with changed as the eleventh. Style 0
// differs from styles 1 and 2 in three places: top_view is 1 instead of 0, bvm 0 instead of 1, and
// drv_rec 0 instead of 1.
TEST_F(DeviceSettingsFile, DefaultsPerStyle) {
  const QvConfig s0 = DefaultQvConfig(0), s1 = DefaultQvConfig(1), s2 = DefaultQvConfig(2);
  const uint8_t want0[11] = {0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0};
  const uint8_t want1[11] = {0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 0};
  EXPECT_EQ(memcmp(&s0, want0, 11), 0);
  EXPECT_EQ(memcmp(&s1, want1, 11), 0);
  EXPECT_EQ(memcmp(&s2, want1, 11), 0);
  // A plain record matches no style's defaults: it has style 0's top_view and style 1's bvm and
  // drv_rec. These are also the values in kDefaultText.
  const QvConfig initial;
  const uint8_t want_initial[11] = {0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0};
  EXPECT_EQ(memcmp(&initial, want_initial, 11), 0);
}

// The same index means another colour in another style: index 1 is 120, 0, 14 in style 0 and 186,
// 175, 169 in style 1. Index 8, the highest digit the reader accepts, must have an entry too.
TEST_F(DeviceSettingsFile, ColourTables) {
  struct Case {
    int style;
    uint8_t index;
    float r, g, b, a;
  } cases[] = {{0, 0, 195, 200, 198, 1}, {0, 1, 120, 0, 14, 1}, {0, 6, 1, 37, 72, 1},
               {0, 7, 0, 0, 0, 0},       {0, 8, 0, 0, 0, 0},    {1, 1, 186, 175, 169, 1},
               {2, 6, 79, 216, 14, 1},   {1, 8, 5, 6, 7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style << " index " << (int)c.index);
    const float* rgba = VehicleColorRgba(c.style, c.index);
    // Red, green and blue are tabled as 0 to 255 and expected divided by 255, while alpha is
    // compared as it stands.
    EXPECT_FLOAT_EQ(rgba[0], c.r / 255.0f);
    EXPECT_FLOAT_EQ(rgba[1], c.g / 255.0f);
    EXPECT_FLOAT_EQ(rgba[2], c.b / 255.0f);
    EXPECT_FLOAT_EQ(rgba[3], c.a);
  }
}

// The return value is the in-memory value of the field that was marked, so 0 here is drv_rec
// itself and no sign of equality. Only the marks tell which field differs.
TEST_F(DeviceSettingsFile, ComparisonMarksTheFirstDifference) {
  QvConfig& s = UiState().settings;
  ASSERT_TRUE(LoadOrSaveQvConfig(0, &s));
  s.drv_rec = 0;
  EXPECT_EQ(CompareQvConfigWithFile(), 0);
  const uint8_t only_drv_rec[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(memcmp(UiState().settings_marks, only_drv_rec, 10), 0);

  // The marks are cleared by hand so that the next check sees just what the next call sets.
  memset(UiState().settings_marks, 0, 10);
  s.drv_rec = 1, s.bvm = 2, s.view_mode = 1;
  EXPECT_EQ(CompareQvConfigWithFile(), 2);
  const uint8_t only_bvm[10] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(UiState().settings_marks, only_bvm, 10), 0) << "bvm before view_mode, one mark a call";

  memset(UiState().settings_marks, 0, 10);
  // The file was saved from the start values, so a plain record equals it again.
  s = QvConfig{};
  EXPECT_EQ(CompareQvConfigWithFile(), 1) << "none differs: the in-memory drv_rec";
  EXPECT_EQ(memcmp(UiState().settings_marks, "\0\0\0\0\0\0\0\0\0\0", 10), 0);

  // Without a file to compare with, all ten fields are marked and the answer is 0.
  ASSERT_EQ(unlink(file().c_str()), 0);
  EXPECT_EQ(CompareQvConfigWithFile(), 0);
  EXPECT_EQ(memcmp(UiState().settings_marks, "\1\1\1\1\1\1\1\1\1\1", 10), 0);
}

TEST_F(DeviceSettingsFile, RowValuesAndEditorHooks) {
  QvConfig& s = UiState().settings;
  s.view_mode = 1, s.parking = 1, s.top_view = 0, s.vehicle_color = 7, s.bvm = 2, s.language = 1;
  // Rows do not follow the record's order: parking is row 1 and top_view row 2. Row 6 and row -1
  // both lie outside the six settings and answer 6; the last pass of the loop asks for -1.
  const uint8_t want[8] = {1, 1, 0, 7, 2, 1, 6, 6};
  for (int row = 0; row < 8; ++row) EXPECT_EQ(GetQvConfigRowValue(row == 7 ? -1 : row), want[row]) << row;

  // style 0's hook: applied and saved when changed, the side left whatever top_view says
  s = QvConfig{};
  s.top_view = 1, s.bvm = 0, s.parking = 1, s.vehicle_color = 2, s.changed = 1;
  ApplyChangedQvConfigStyle0();
  EXPECT_EQ(s.changed, 0);
  EXPECT_EQ(UiState().top_view_side, kTopViewLeft);
  EXPECT_TRUE(UiState().signal_view_on);
  EXPECT_FALSE(UiState().parking_guide_on);
  EXPECT_FLOAT_EQ(UiState().vehicle_color_rgba[0], 72 / 255.0f);
  // Reading into a new record shows that the hook saved the file and did not just change memory.
  QvConfig stored;
  ASSERT_TRUE(LoadOrSaveQvConfig(1, &stored));
  EXPECT_EQ(stored.parking, 1);

  // the other styles' hook: "TOPR" for 1, bvm 2 turns signal views off; changed cleared
  // even when the save fails
  ASSERT_EQ(unlink(file().c_str()), 0);
  ASSERT_EQ(mkdir(file().c_str(), 0755), 0);
  QvConfig edit;
  edit.top_view = 1, edit.bvm = 2, edit.vehicle_color = 2, edit.changed = 1;
  // The folder in the file's place makes the save fail, yet the answer is 1 and the settings still
  // reach the UI state. Colour 2 gives 120 here where style 0's hook gave 72, so the two hooks use
  // different colour tables.
  EXPECT_EQ(ApplyQvConfigAndView(&edit), 1);
  EXPECT_EQ(edit.changed, 0);
  EXPECT_EQ(UiState().top_view_side, kTopViewRight);
  EXPECT_FALSE(UiState().signal_view_on);
  EXPECT_FLOAT_EQ(UiState().vehicle_color_rgba[0], 120 / 255.0f);
}

// The first frame on the core started on the sample: the file's settings (or the style's
// defaults) reach the UI state, the core's switches and 3D view, the layout and the paint.
struct FirstFrameSettings : qvsvm_test::SampleCoreBase {
  // Call it first in each test. The sample copy sets dir, any settings file in it is removed so
  // that null really means none, and the new text is written before the core starts.
  void Start(int style, const std::string* settings) {
    ASSERT_NO_FATAL_FAILURE(
        qvsvm_test::EnterSampleCopy(qvsvm_test::StyledSample(style, 1280, 720), &dir, cwd));
    ResetViewModeGlobals();
    const std::string home = dir + "/root/home/root";
    ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + home + "' && rm -f '" + home + "/.qvsetconfig'"), 0);
    if (settings) qvsvm_test::WriteFile(home + "/.qvsetconfig", *settings);
    ASSERT_TRUE(qvsvm_test::InitCoreOffscreen(&core, dir));
    ASSERT_EQ(UiStyle(), style);
  }
  // The interface language is process-wide, and the style 1 test switches it to Korean.
  void TearDown() override {
    SetInterfaceKorean(false);
    SampleCoreBase::TearDown();
  }
};

TEST_F(FirstFrameSettings, Style0WithoutFileTakesItsDefaultsAndTheLeftSide) {
  qvx_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(Start(0, nullptr));
  TQVVehicleRenderer& renderer = VehicleRenderer();
  ApplyQvConfigStyle0(&renderer);
  const QvUiState& ui = UiState();
  EXPECT_TRUE(ui.settings_loaded);
  EXPECT_TRUE(log.contains('!', "config file is not exist")) << log.dump();
  EXPECT_EQ(ui.settings.top_view, 1);
  EXPECT_EQ(ui.top_view_side, kTopViewLeft) << "style 0 always shows the top view on the left";
  EXPECT_TRUE(ui.signal_view_on) << "bvm 0 switches signal views on in style 0";
  EXPECT_TRUE(ui.parking_guide_on);
  EXPECT_FALSE(ui.view3d_on);
  EXPECT_EQ(view(1)->visible, 0);
  // These switches run opposite to the settings: the defaults hold 1 for pdc_mode, can_comm and
  // color_correction, and the core gets 0. The style 1 test shows the reverse, zeros in the file
  // giving ones.
  EXPECT_EQ(core.switches.pdc_3d, 0);
  EXPECT_EQ(core.switches.can_module, 0);
  EXPECT_EQ(core.switches.colour_correction, 0);
  EXPECT_FLOAT_EQ(renderer.shell.color.x, 195 / 255.0f);
  EXPECT_FLOAT_EQ(renderer.shell.color.z, 198 / 255.0f);
  const uint8_t untouched[5] = {0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(ui.row_item, untouched, 5), 0) << "style 0 keeps no row images";
}

TEST_F(FirstFrameSettings, Style1AppliesTheFileOnceAndLoadsTheKoreanAtlas) {
  const std::string text =
      "view mode : 1 \ntop view : 0 \nvehicle color : 6 \nbvm : 1 \nlanguage : 1 \nparking : 1 \n"
      "can_comm : 0 \npdc_mode : 0 \ncolor_correction : 0 \ndrv_rec : 1\n";
  ASSERT_NO_FATAL_FAILURE(Start(1, &text));
  // a Korean atlas of style 1 under its name
  ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + dir + "/res'"), 0);
  // The atlas has to exist before the Render call below, which is expected to load it.
  ASSERT_TRUE(qvsvm_sample::WriteQvi(qvsvm_sample::Picture(64, 1024), dir + "/" + AtlasBPath(1, true)));
  TQVVehicleRenderer& renderer = VehicleRenderer();
  ApplyQvConfigStyle1(&renderer);
  const QvUiState& ui = UiState();
  EXPECT_TRUE(ui.view3d_on);
  EXPECT_EQ(view(1)->visible, 1);
  EXPECT_EQ(ui.top_view_side, kTopViewLeft);
  EXPECT_TRUE(ui.signal_view_on);
  EXPECT_FALSE(ui.parking_guide_on);
  EXPECT_EQ(core.switches.pdc_3d, 1);
  EXPECT_EQ(core.switches.can_module, 1);
  EXPECT_EQ(core.switches.colour_correction, 1);
  const uint8_t rows[5] = {1, 2, 10, 14, 17};
  EXPECT_EQ(memcmp(ui.row_item, rows, 5), 0);
  EXPECT_FLOAT_EQ(renderer.shell.color.y, 216 / 255.0f);
  EXPECT_TRUE(InterfaceKorean());

  // later frames only repaint: a switch the operator changed stays
  core.switches.pdc_3d = 0;
  // The paint comes from the UI state on each call. The file would give 216 / 255 for green, so
  // 0.5 on the shell shows that it was not applied again.
  UiState().vehicle_color_rgba[1] = 0.5f;
  ApplyQvConfigStyle1(&renderer);
  EXPECT_EQ(core.switches.pdc_3d, 0);
  EXPECT_FLOAT_EQ(renderer.shell.color.y, 0.5f);

  // The capture starts only here, so the check for a missing file covers the drawn frame alone.
  qvx_test::LogCapture log;
  core.CaptureCameras();
  Render(&core, 0);
  core.ReleaseCaptureFrames();
  EXPECT_TRUE(Resources().atlas_b_loaded) << log.dump();
  EXPECT_FALSE(log.contains_text('!', "Cannot find file")) << log.dump();
}

}  // namespace
