// The first build's view-tune file and custom view file on a bare core: its 48 names, a
// second-build file and a version-1 file read in the first build's form, the backups made
// before a save (with a fixed local time), the tools config of a save without copy (through
// python3's json), the custom view file against openssl's decryption and read back, the
// reader's error texts, and the delayed save on a clock of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "calib/qvsvm_mastercal.h"
#include "startup/qvsvm_startup.h"
#include "qvsvm_timer_service.h"
#include "view/qvsvm_view_modes_first.h"
#include "view/qvsvm_view_tune.h"
#include "view/view_test_support.h"

namespace {

using qvsvm_test::FileExists;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

// AES-256 takes 32 bytes, so a shorter key is filled up with zero bytes and a longer one is cut;
// openssl wants them as 64 hex digits. The loop reads unsigned chars because a negative one would
// index before the digit string.
std::string hex_key() {
  std::string key = QVSVM_TEST_PACKAGE_KEY;
  key.resize(32, '\0');
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : key) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

// 2024-01-31 23:59:59 in the test's time zone (UTC).
std::time_t end_of_january() {
  std::tm t{};
  // The C calendar counts years from 1900 and months from 0, so 124 and 0 stand for January 2024.
  // timegm reads the fields as UTC whatever the time zone setting is.
  t.tm_year = 124, t.tm_mon = 0, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 59;
  return timegm(&t);
}

struct FirstBuildViewTune : qvsvm_test::BareViewCore {
  void SetUp() override {
    BareViewCore::SetUp();
    // The backup name is built from local time, so the zone is pinned and tzset makes the C
    // library take it over. Without this the expected file name would depend on the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    SetBackupClock(end_of_january);
    InitCustomTable();
  }
  void TearDown() override {
    // The backup clock outlives a single test, so it is handed back before the base class tears
    // down; otherwise later tests would go on getting the fixed date.
    SetBackupClock(nullptr);
    BareViewCore::TearDown();
  }
  // Gives a fresh table with the ids 0 to 10. The reader test counts on exactly these 11 entries
  // to tell a kept table from a replaced one.
  static void InitCustomTable() {
    std::lock_guard<std::mutex> hold(CustomViewLock());
    CustomViewV1() = CustomViewTuneV1{};
    for (int32_t id = 0; id <= 10; ++id) CustomViewV1().offsets[id].id = id;
  }
  std::string tune_path() const { return root + "/qvsvm_view_tune.qvt"; }
  void enable_front_top_view() {
    TopViewParams& top = core->tune.top_views[1];
    top.enable = true;
    // The order is left, top, right, bottom, the same as in the file's \"ortho\" object.
    top.ortho[0] = -3000, top.ortho[1] = 7000, top.ortho[2] = 3000, top.ortho[3] = -2000;
  }
  std::string decrypted(const std::string& path) {
    const std::string out = root + "/plain.txt";
    // With -nopad openssl leaves the filling of the last block in the output, so the caller has to
    // strip it. If the command fails, the test is marked as failed but goes on with whatever was
    // written.
    EXPECT_EQ(Shell("openssl enc -d -aes-256-ecb -nopad -K " + hex_key() + " -in '" + path + "' -out '" +
                    out + "'"),
              0);
    return ReadFile(out);
  }
};

TEST_F(FirstBuildViewTune, NamesAreTheFirstBuildsFortyEight) {
  const struct {
    int32_t id;
    const char* name;
  } kCases[] = {{0, "V2D_WIDEFRONT"},
                {11, "V2D_MAX"},
                {29, "V3D_RR_MAX"},
                {35, "BVM_BAKGROUND_F"},
                {41, "V2D_FOUR_CHANNEL_VIEW"},
                {44, "V3D_TOP_WIDE"},
                {45, "V2D_TRAILER_ALIGNED"},
                {46, "V2D_TRAILER_LEFT"},
                {47, "V2D_TRAILER_RIGHT"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(ViewModeNameV1(c.id), c.name);
    EXPECT_EQ(ViewModeIdV1(c.name), c.id);
  }
  // An id outside the table gives a placeholder name and not an error. The next check shows that
  // this name doesn't lead back to an id.
  for (int32_t id : {-1, 48, 53, 99}) EXPECT_EQ(ViewModeNameV1(id), "UNKNOWN_VIEW_MODE") << id;
  // The lookup is exact: other case, a trailing space or an empty name gives -1, and so does a
  // name that only the second build knows.
  for (const char* name : {"V2D_MIRROR", "v2d_front", "UNKNOWN_VIEW_MODE", "", "V2D_FRONT "})
    EXPECT_EQ(ViewModeIdV1(name), -1) << name;
  // The round trip also proves that the 48 names are distinct, because a name used twice would
  // come back as the id of only one of them.
  for (int32_t id = 0; id < 48; ++id) EXPECT_EQ(ViewModeIdV1(ViewModeNameV1(id)), id);
}

TEST_F(FirstBuildViewTune, ASecondBuildFileLoadsItsFiveMembers) {
  enable_front_top_view();
  // The file stores names and not numbers, so this entry, number 46 when it is saved, has to
  // appear under 45 after loading.
  core->tune.top_views[46].enable = true;  // the second build's V2D_TRAILER_ALIGNED
  core->tune.model.enable = true;
  core->tune.model.translate[1] = 120;
  core->tune.views_2d[8].adjust.enable = true;
  core->tune.views_2d[8].adjust.rotate = 10;
  core->tune.blend = {true, 45, 30, 55, 25};
  core->tune.consumer = "Fleet";
  core->tune.guide_line.enable = 1;
  core->tune.views_3d[12].enable = true;
  ASSERT_TRUE(SaveViewTune(core, root.c_str()));
  ASSERT_NE(ReadFile(tune_path()).find("\"version\": 6"), std::string::npos);
  // Changed after the save, so that a consumer taken from the file would show up as \"Fleet\".
  core->tune.consumer = "Host";
  LoadViewTuneV1(core, tune_path().c_str());
  const ViewTuneData& t = core->tune;
  EXPECT_EQ(t.loaded_version, 6);
  EXPECT_TRUE(t.top_views.at(1).enable);
  EXPECT_EQ(t.top_views.at(1).ortho[1], 7000);
  EXPECT_TRUE(t.top_views.count(45)) << "the name is read by the first build's table";
  EXPECT_TRUE(t.model.enable);
  EXPECT_EQ(t.model.translate[1], 120);
  EXPECT_EQ(t.views_2d.at(8).adjust.rotate, 10);
  EXPECT_EQ(t.blend.front_blend_angle, 30);
  // Loading also passes the blend angles on to the projection surface settings; filling the tune
  // data alone would not be enough.
  EXPECT_EQ(ProjSurfaceSettings().rear_view_angle, 55);
  EXPECT_EQ(t.consumer, "Host") << "the file's consumer is not read";
  // The guide line and the 3D views were set in memory before the load and are gone after it, so
  // loading drops members it does not read instead of keeping their old values.
  EXPECT_FALSE(t.guide_line.enable);
  EXPECT_TRUE(t.views_3d.empty());
}

TEST_F(FirstBuildViewTune, VersionOneReadsTheOldTopViewAndBadFilesStopWhereTheyFail) {
  WriteFile(tune_path(), R"({"version": 1, "top_view_params": [{"view_mode": "V3D_TOP_WIDE", "param":
      {"enable": true, "preserve_aspect_ratio": true, "ortho": {"left": -1, "top": 2, "right": 3, "bottom": -4}}}]})");
  LoadViewTuneV1(core, tune_path().c_str());
  EXPECT_EQ(core->tune.loaded_version, 1);
  ASSERT_TRUE(core->tune.top_views.count(44));
  EXPECT_EQ(core->tune.top_views.at(44).ortho[3], -4);
  // the model reads, the 2D member fails: the model stays, the blend area is not reached
  WriteFile(tune_path(), R"({"version": 2, "model_params": {"enable": true, "preserve_aspect_ratio": false,
      "translate": {"x": 1, "y": 2, "z": 3}, "scale": {"x": 1, "y": 1, "z": 1}}, "2dview_params": 7,
      "blend_area": {"enable": true}})");
  LoadViewTuneV1(core, tune_path().c_str());
  // The version is taken before the members, so it is there although a later member fails. What
  // was read before the failure is kept, with no return to the earlier state.
  EXPECT_EQ(core->tune.loaded_version, 2);
  EXPECT_EQ(core->tune.model.translate[2], 3);
  EXPECT_FALSE(core->tune.blend.enable);
  // An empty file, a cut-off one, a wrong top-level type, a wrong version type and bytes that are
  // not UTF-8: each must end without top views and without an exception leaving the loader.
  for (const char* text : {"", "{", "[1, 2]", "{\"version\": \"two\"}", "\xff\xfe"}) {
    WriteFile(tune_path(), text);
    LoadViewTuneV1(core, tune_path().c_str());
    EXPECT_TRUE(core->tune.top_views.empty()) << text;
  }
  LoadViewTuneV1(core, (root + "/missing.qvt").c_str());
  EXPECT_TRUE(core->tune.top_views.empty());
}

TEST_F(FirstBuildViewTune, SaveWithBackupKeepsEveryOldFile) {
  const std::string backup = tune_path() + ".bak.20240131_235959";
  WriteFile(tune_path(), "old");
  enable_front_top_view();
  EXPECT_EQ(SaveViewTuneWithBackup(core, (root + "/").c_str(), true), 1);
  EXPECT_EQ(ReadFile(backup), "old");
  // Python keeps the order of the members, so the list comparison checks their order too, and that
  // untuned members are left out of the file.
  EXPECT_EQ(Shell("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                  "assert list(d)==['version','top_view_params'] and d['version']==2 and "
                  "d['top_view_params'][0]['view_mode']=='V2D_FRONT'\" '" +
                  tune_path() + "'"),
            0);
  // the same second again: the first backup stays, the next name takes the file
  const std::string second = ReadFile(tune_path());
  EXPECT_EQ(SaveViewTuneWithBackup(core, (root + "/").c_str(), true), 1);
  EXPECT_EQ(ReadFile(backup), "old");
  EXPECT_EQ(ReadFile(backup + ".1"), second);
  // nothing tuned: the file goes after it was moved, only backups remain
  core->tune.top_views.clear();
  EXPECT_EQ(SaveViewTuneWithBackup(core, (root + "/").c_str(), true), 1);
  EXPECT_FALSE(FileExists(tune_path()));
  // Even a save that leaves no tune file first moves the old one aside, so the third backup within
  // the same second gets the ending .2.
  EXPECT_EQ(ReadFile(backup + ".2"), second);
  EXPECT_TRUE(FileExists(root + "/" + kToolsFileName));
}

TEST_F(FirstBuildViewTune, SaveWithoutCopyWritesOnlyTheToolsConfig) {
  enable_front_top_view();
  WriteFile(tune_path(), "old");
  EXPECT_EQ(SaveViewTuneWithBackup(core, (root + "/").c_str(), false), 1);
  EXPECT_EQ(ReadFile(tune_path()), "old");
  // ls -A lists hidden names as well, so a temporary file or an unexpected backup left in the
  // folder would fail the comparison.
  EXPECT_EQ(Shell("cd '" + root + "' && test \"$(ls -A | sort | tr '\\n' ' ')\" = '" + kToolsFileName +
                  " qvsvm_view_tune.qvt '"),
            0);
  EXPECT_EQ(Shell("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                  "assert d['avm_unit_tuning_model']=='KOVI_Q52' and d['avm_unit_tuning_version']=='1.0.8' "
                  "and 'support_view_tune_file_version' not in d and d['display']=='f" +
                  std::to_string(UiStyle()) + "'\" '" + root + "/" + kToolsFileName + "'"),
            0);
}

// Object keys come out in alphabetical order, and the table is an array of pairs of key and entry
// because its keys are numbers. The chosen values are exact in binary, so they print short and the
// text can be compared character by character.
constexpr const char* kCustomGolden = R"({
    "2d": [
        [
            0,
            {
                "at": [
                    0.0,
                    0.0,
                    0.0,
                    0.0
                ],
                "direction": [
                    0.0,
                    0.0
                ],
                "eye": [
                    0.0,
                    0.0,
                    0.0,
                    0.0
                ],
                "id": 0,
                "scale": [
                    0.0,
                    0.0
                ],
                "vp_origin": [
                    0.0,
                    0.0
                ]
            }
        ],
        [
            13,
            {
                "at": [
                    1.0,
                    2.0,
                    3.0,
                    4.0
                ],
                "direction": [
                    0.5,
                    -0.5
                ],
                "eye": [
                    -600.0,
                    0.0,
                    600.0,
                    0.0
                ],
                "id": 0,
                "scale": [
                    0.25,
                    0.0
                ],
                "vp_origin": [
                    0.0,
                    -1.5
                ]
            }
        ]
    ],
    "3d": {
        "fov": -2
    },
    "resolution": "WHD",
    "top": {
        "fov": 3
    }
})";

TEST_F(FirstBuildViewTune, CustomViewFileDecryptsWithOpensslAndReadsBack) {
  {
    // The inner block gives the lock back before the save and the load run. A std::mutex can't be
    // locked twice by one thread, so holding it across calls that may take it could hang the test.
    std::lock_guard<std::mutex> hold(CustomViewLock());
    CustomViewTuneV1& t = CustomViewV1();
    t.offsets.clear();
    t.offsets[0] = ViewOffsetEntryV1{};
    ViewOffsetEntryV1& e = t.offsets[13];
    // The order is id, origin, scale, direction, eye, look-at point. The id stays 0 under key 13,
    // as the expected text shows.
    e = {0, {0, -1.5f}, {0.25f, 0}, {0.5f, -0.5f}, {-600, 0, 600, 0}, {1, 2, 3, 4}};
    t.zoom_2d = 3, t.zoom_3d = -2;
  }
  const std::string path = root + "/custom.cvt.qvs";
  SaveCustomViewTune(path.c_str(), "WHD");
  std::string plain = decrypted(path);
  ASSERT_EQ(plain.size() % 16, 0u);
  // The encrypted text is filled up to whole blocks of 16 bytes, here with spaces, so these are
  // cut off before the comparison.
  EXPECT_EQ(plain.substr(0, plain.find_last_not_of(' ') + 1), kCustomGolden);
  // A copy taken before the table is reset; otherwise the load would be compared with itself. Both
  // sides are compared as text, which covers all the written members at once.
  const CustomViewTuneV1 saved = CustomViewV1();
  InitCustomTable();
  std::string resolution;
  ASSERT_TRUE(LoadViewModesV1(path.c_str(), &resolution));
  EXPECT_EQ(resolution, "WHD");
  EXPECT_EQ(CustomViewTextV1(CustomViewV1(), "WHD"), CustomViewTextV1(saved, "WHD"));
  // the plain form is read as it is
  WriteFile(root + "/custom.cvt", "{\"top\": {\"fov\": -4}}");
  ASSERT_TRUE(LoadViewModesV1((root + "/custom.cvt").c_str(), &resolution));
  // A file that names no resolution gives \"XX\", so the \"WHD\" of the load before does not
  // linger in the caller's string.
  EXPECT_EQ(resolution, "XX");
  EXPECT_EQ(CustomViewV1().zoom_2d, -4);
  EXPECT_EQ(CustomViewV1().offsets.size(), 2u) << "a file without \"2d\" keeps the table";
}

TEST_F(FirstBuildViewTune, ReaderErrorsSayWhatFailedAndKeepTheTableOrder) {
  const std::string entry =
      R"({"at": [0,0,0,0], "direction": [0,0], "eye": [0,0,0,0], "id": 5, "scale": [0,0], "vp_origin": [0,0]})";
  // The expected sizes show how far a failed read got. A fault inside \"2d\" leaves the 11
  // entries, while a fault in \"top\" comes after the table was replaced and leaves 1. In the last
  // case the 2D zoom is already 2 when \"3d\" fails.
  const struct {
    std::string text;
    const char* message;
    size_t table_size;  // after the failed read (the test's table holds 11 entries)
    int32_t zoom_2d;
  } kCases[] = {
      {"{\"2d\": [", "JSON Parsing Error : ", 11, 0},
      {"{\"top\": {\"fov\": 2E400}}", "JSON Parsing Error : ", 11, 0},
      {"[1]", "exception: ", 11, 0},
      {"{\"2d\": 5}", "exception: ", 11, 0},
      {"{\"2d\": [[3, {\"at\": [0,0,0,0]}]]}", "exception: ", 11, 0},
      {"{\"2d\": [[3, {\"at\": [0,0,0], \"direction\": [0,0], \"eye\": [0,0,0,0], \"id\": 1, \"scale\": "
       "[0,0], "
       "\"vp_origin\": [0,0]}]]}",
       "exception: ", 11, 0},
      {"{\"2d\": [[3, " + entry + "]], \"top\": {\"fov\": 1.5}}", "exception: ", 1, 0},
      {"{\"2d\": [[3, " + entry + "]], \"top\": {}}", "exception: ", 1, 0},
      {"{\"top\": {\"fov\": 2}, \"3d\": {\"fov\": \"x\"}}", "exception: ", 11, 2},
  };
  for (const auto& c : kCases) {
    InitCustomTable();
    std::string resolution;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadCustomViewTextV1(c.text, &resolution)) << c.text;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.text << ": " << err;
    // Only a syntax error has a byte position. 2E400 is well formed but too large for a double, so
    // its message is not expected to have one.
    if (c.message[0] == 'J' && c.text.find("E400") == std::string::npos) {
      EXPECT_NE(err.find("\nError Location: byte "), std::string::npos) << err;
    }
    EXPECT_EQ(CustomViewV1().offsets.size(), c.table_size) << c.text;
    EXPECT_EQ(CustomViewV1().zoom_2d, c.zoom_2d) << c.text;
  }
  // a key given twice keeps its first entry; the zoom bound holds for files too
  InitCustomTable();
  std::string resolution;
  std::string twice = entry;
  // The 7 characters replaced are the quoted key, the colon, the space and the digit. The two
  // entries now differ only in their inner id, which tells which one was kept.
  twice.replace(twice.find("\"id\": 5"), 7, "\"id\": 9");
  ASSERT_TRUE(ReadCustomViewTextV1(
      "{\"2d\": [[3, " + entry + "], [3, " + twice + "]], \"top\": {\"fov\": -30}}", &resolution));
  EXPECT_EQ(CustomViewV1().offsets.at(3).id, 5);
  EXPECT_EQ(CustomViewV1().zoom_2d, kMinZoom2D);
  EXPECT_FALSE(LoadViewModesV1((root + "/none.cvt.qvs").c_str(), &resolution));
}

// The time is counted in nanoseconds. It is atomic because the timer service may ask for it from
// another thread than the one moving it.
std::atomic<int64_t> g_fake_now{0};
int64_t fake_clock() { return g_fake_now.load(); }

TEST_F(FirstBuildViewTune, ThreeZoomPressesASecondApartSaveOnceThreeSecondsAfterTheLast) {
  TimerService& service = GetTimerService();
  service.Stop();  // the test drives the due pass itself, on its own clock
  service.SetClock(fake_clock);
  // The save path is absolute, and on the bare core it lies under the test's own root, so the
  // folder has to exist there before the save comes due.
  const std::string saved = root + "/home/root/viewtunningtool.cvt.qvs";
  ASSERT_EQ(Shell("mkdir -p '" + root + "/home/root'"), 0);
  constexpr int64_t kSecond = 1000000000;
  // The presses fall at 0, 1 and 2 seconds. Each one replaces the waiting save, so there is never
  // more than one, and the last moves the due time to 2 + 3 = 5 seconds.
  for (int press = 0; press < 3; ++press) {
    g_fake_now = press * kSecond;
    SetZoom2D(press + 1);
    ScheduleCustomViewSave();
    EXPECT_EQ(service.Count(), 1u) << "the earlier save was cancelled";
    service.RunDue();
    EXPECT_FALSE(FileExists(saved));
  }
  const uint64_t pending = PendingCustomViewSave();
  EXPECT_NE(pending, 0u);
  // One nanosecond before the due time nothing may be written yet; at exactly 5 seconds the save
  // has to run.
  g_fake_now = 5 * kSecond - 1;
  service.RunDue();
  EXPECT_FALSE(FileExists(saved));
  g_fake_now = 5 * kSecond;
  service.RunDue();
  EXPECT_TRUE(FileExists(saved));
  EXPECT_EQ(service.Count(), 0u);
  // The handle goes back to 0 once the save has run, so the next press doesn't try to cancel a
  // timer that is gone.
  EXPECT_EQ(PendingCustomViewSave(), 0u);
  service.SetClock(nullptr);
  std::string resolution;
  InitCustomTable();
  ASSERT_TRUE(LoadViewModesV1(saved.c_str(), &resolution));
  // The save takes the zoom as it is when the timer fires, which is the third press's 3 and not
  // the 1 of the first.
  EXPECT_EQ(CustomViewV1().zoom_2d, 3);
  EXPECT_EQ(resolution, "HD");
}

}  // namespace
