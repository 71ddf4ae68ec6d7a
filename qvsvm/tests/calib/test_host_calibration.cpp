// The host's calibration calls on a bare core (no display): the command queue and its
// processor with the replies' bytes, the parameters read and set as JSON, the manual-calibration
// and auto-tune requests, the calibration-state snapshot, the view-parameter pairs, bad texts
// and a missing core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "core_test_support.h"
#include "frame/qvsvm_ui.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "qvsvm_cal_windows.h"
#include "sample.h"
#include "scene_test_support.h"

using qvsvm_test::WriteFile;

namespace {

// The order gives the camera index: AddCameras names camera i after entry i, so index 2 is "left",
// and one call can add at most four cameras.
const char* const kNames[] = {"front", "rear", "left", "right"};

// The store belongs to the process and not to a core, so what one test writes there outlives its
// core unless it is reset.
MasterCalStore& Store() { return *GetMasterCalStore(); }

// The length is kept beside the bytes because a null data pointer leaves the bytes empty whatever
// length came with it.
struct Reply {
  uint32_t code;
  std::string bytes;  // all cbData bytes, the terminating NUL included
  uint32_t length;
};

// Here user is the vector that SetUp put into host.user. The bytes are copied during the call, so
// the checks don't depend on how long the sender keeps its buffer.
void on_reply(void* user, uint32_t code, const void* data, uint32_t length) {
  static_cast<std::vector<Reply>*>(user)->push_back(
      {code, data ? std::string(static_cast<const char*>(data), length) : std::string(), length});
}

// The NUL is added as a counted string, since a "\0" literal would be read as an empty C string
// and add nothing.
std::string with_nul(const std::string& text) { return text + std::string(1, '\0'); }

// Gives each test a bare core whose host records the replies. The qvs calls take no core argument
// and reach this one through process-wide state; they change the store or the vehicle and put
// texts into the command queue. Nothing runs a queued command until Process or RunUiPass does, so
// a test can look at the queue first and at the replies afterwards.
struct HostCalls : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    plat_set_device_root(dir.c_str());
    // The store, the command queue and the calibration UI state are shared by the whole process.
    // They are cleared before the core exists and again after it is gone, so neither an earlier
    // test nor this one leaks into the next.
    Store().ResetAll();
    ClearCoreCommands();
    CalUi() = CalUiState{};
    core = new TQVSVM;
    host.reply = on_reply;
    host.user = &replies;
    core->host = &host;
  }
  void TearDown() override {
    // A test may already have deleted the core and set the pointer to null, which makes this a
    // no-op. The device root is put back last, after the core's destructor has run.
    delete core;
    Store().ResetAll();
    ClearCoreCommands();
    CalUi() = CalUiState{};
    plat_set_device_root(nullptr);
  }
  // Each call starts again at index 0 and "front". A second call therefore adds further entries
  // under names already used, which the state test needs to raise the camera count.
  void AddCameras(int count) {
    for (int i = 0; i < count; ++i) {
      auto* camera = new TQVCamera;
      qvsvm_sample::PoseCamera(camera, i, &dev.device);
      qv::rcm_named_add(&core->cameras, kNames[i], camera);
    }
  }
  TQVCamera* camera(int i) const { return static_cast<TQVCamera*>(core->cameras[i].data); }
  // A record of n crossings and m marker vertices at image positions (k, k).
  MasterCalCamera* RecordWithPoints(int i, int32_t n, int32_t m) {
    // Crossings come first and marker vertices after them, so with n = 2 and m = 2 the markers are
    // points 2 and 3. Each position equals its index, so a point that was not written is
    // recognised by still reading its own number.
    MasterCalCamera* r = GetMasterCalCamera(&Store(), i);
    r->checker_points = n, r->marker_points = m;
    auto* p = static_cast<MarkerPoint*>(qv::rcm_resize(&r->points, n + m, sizeof(MarkerPoint)));
    for (int32_t k = 0; k < n + m; ++k) p[k] = MarkerPoint{{0, 0, 0}, {(float)k, (float)k}, 0, 0, 0, 0, 0};
    return r;
  }
  // Each call takes at most one command, and more frames than queued commands do no harm.
  void Process(int frames) {
    for (int i = 0; i < frames; ++i) ProcessQueuedCommand(core);
  }

  std::string dir;
  // The cameras are posed with a pointer to this device. As a member it outlives the core that
  // TearDown deletes.
  qvsvm_test::SizedDevice dev{1280, 800};
  TQVSVM* core = nullptr;
  QVS_HOST host{};
  // host.user points here, so the vector has to live as long as the core can reply.
  std::vector<Reply> replies;
};

// --- queue and processor ---

TEST(CommandQueue, SplitCommandReadsFieldsAsALineReaderDoes) {
  // A comma ends a field, and nothing after the last comma means no further field: "a," gives one
  // field and "a,," gives two. A leading or inner empty field is kept, so later arguments hold
  // their positions.
  struct Case {
    const char* text;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},
      {"a,,", {"a", ""}},
      {",a", {"", "a"}},
      {",", {""}},
      {"AutoTune,1500,-800", {"AutoTune", "1500", "-800"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommand(c.text), c.fields) << '"' << c.text << '"';
}

TEST_F(HostCalls, OneCommandAFrameInQueueOrder) {
  WriteFile(dir + "/v5.mcs", "{\"support_view_tune_file_version\":5}");
  WriteFile(dir + "/v3.mcs", "{\"support_view_tune_file_version\":3}");
  // The two files differ in version, and the reply text names the version, so each reply shows
  // which command produced it.
  PushCoreCommand("LoadCalibrationToolsConfig,/v5.mcs");
  PushCoreCommand("LoadCalibrationToolsConfig,/v3.mcs");
  Process(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].bytes.find("version (5)"), std::string::npos);
  EXPECT_EQ(QueuedCoreCommands(), std::vector<std::string>{"LoadCalibrationToolsConfig,/v3.mcs"});
  Process(1);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_NE(replies[1].bytes.find("version (3)"), std::string::npos);
}

// A host request runs also on frames whose UI pass draws nothing (no UI context here).
TEST_F(HostCalls, TheSkippedUiPassStillTakesTheCommand) {
  WriteFile(dir + "/v5.mcs", "{\"support_view_tune_file_version\":5}");
  PushCoreCommand("LoadCalibrationToolsConfig,/v5.mcs");
  RunUiPass(core);
  EXPECT_EQ(replies.size(), 1u);
  EXPECT_TRUE(QueuedCoreCommands().empty());
}

TEST_F(HostCalls, ReplyOneCarriesItsThreeMembersAlsoAfterAFailedLoad) {
  // Set once before both loads, so the check after the loop shows that a LoadMasterFile command
  // clears the flag even though the load failed.
  core->user_cal_open.store(true);
  qvx_test::LogCapture log;
  // An unset model name has to appear as an empty text, not as a missing member or a JSON null.
  for (const char* model : {"Old", static_cast<const char*>(nullptr)}) {
    replies.clear();
    if (model)
      Store().model_name = model;
    else
      Store().model_name.reset();
    PushCoreCommand("LoadMasterFile");  // there is no master file: the load fails
    Process(1);
    ASSERT_EQ(replies.size(), 1u);
    // The whole text is compared byte for byte, so the order of the members and the absence of
    // spaces count too.
    const std::string json = std::string("{\"loadedViewTuneFileVersion\":0,\"model\":\"") +
                             (model ? model : "") + "\",\"supportedViewTuneFileVersion\":6}";
    EXPECT_EQ(replies[0].code, 1u);
    EXPECT_EQ(replies[0].bytes, with_nul(json));
    EXPECT_EQ(replies[0].length, json.size() + 1);
  }
  EXPECT_FALSE(core->user_cal_open.load());
  EXPECT_TRUE(log.contains_text('!', "did not load")) << log.dump();
}

TEST_F(HostCalls, ReplySixOnlyForAReadFileOfAnOlderVersion) {
  WriteFile(dir + "/v5.mcs", "{\"support_view_tune_file_version\":5}");
  WriteFile(dir + "/v6.mcs", "{\"support_view_tune_file_version\":6}");
  WriteFile(dir + "/none.mcs", "{\"display_name\":\"x\"}");
  WriteFile(dir + "/array.mcs", "[5]");
  WriteFile(dir + "/bad.mcs", "{ not json");
  WriteFile(dir + "/a,b.mcs", "{\"support_view_tune_file_version\":0}");
  struct Case {
    const char* command;
    // The mark for no reply is -2 because -1 already stands for a file that names no version.
    int version;  // of reply 6; -2 none
  } cases[] = {
      {"LoadCalibrationToolsConfig,/v5.mcs", 5},
      {"LoadCalibrationToolsConfig,/v6.mcs", -2},
      {"LoadCalibrationToolsConfig,/none.mcs", -2},  // the file names no version (-1)
      {"LoadCalibrationToolsConfig,/array.mcs", -2},
      {"LoadCalibrationToolsConfig,/a,b.mcs", 0},       // the path is all after the first comma
      {"LoadCalibrationToolsConfig,/missing.mcs", -2},  // not read: the previous version is no warning
      {"LoadCalibrationToolsConfig,/bad.mcs", -2},
      {"LoadCalibrationToolsConfig", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    replies.clear();
    // Version 0 is below 6, so a command that failed to read its file but still compared the
    // stored version would send a warning. That is what makes the rows without a reply meaningful.
    Store().tools_version = 0;
    PushCoreCommand(c.command);
    Process(1);
    if (c.version == -2) {
      EXPECT_TRUE(replies.empty());
      continue;
    }
    ASSERT_EQ(replies.size(), 1u);
    const std::string text =
        "The loaded calibration tools config file version (" + std::to_string(c.version) +
        ") is lower than the supported version (6). Some features may not work properly.";
    EXPECT_EQ(replies[0].code, 6u);
    EXPECT_EQ(replies[0].bytes, with_nul(text));
  }
}

TEST_F(HostCalls, CommandsWithoutTheirArgumentsOrNamesAreDropped) {
  // Camera 0 exists, so the commands are dropped for their own text and not for want of a camera.
  AddCameras(1);
  for (const char* text : {"", "ManualCalibration", "ManualCalibration,x", "AutoTune,1", "AutoTune,,2",
                           "Other,1", "loadmasterfile"})
    PushCoreCommand(text);
  // Seven commands are queued and eight frames run, so the last frame also meets an empty queue.
  // The lower-case name shows that command names are matched with their case.
  Process(8);
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(QueuedCoreCommands().empty());
}

// Outside the smart method the auto-tune answers the empty text: one byte, the NUL.
TEST_F(HostCalls, AnAutoTuneOutsideTheSmartMethodAnswersOneByte) {
  AddCameras(4);
  const float length = core->vehicle->length;
  PushCoreCommand("AutoTune,1500,800");
  Process(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].code, 4u);
  EXPECT_EQ(replies[0].length, 1u);
  EXPECT_EQ(replies[0].bytes, with_nul(""));
  EXPECT_EQ(core->vehicle->length, length);
}

TEST_F(HostCalls, AManualCalibrationOfAMissingCameraAnswersNoResult) {
  AddCameras(2);
  qvx_test::LogCapture log;
  PushCoreCommand("ManualCalibration,7");
  Process(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].code, 2u);
  // Index 7 is beyond the two cameras, yet the host still gets its reply 2, with this fixed high
  // figure in place of a score.
  EXPECT_EQ(replies[0].bytes, with_nul("10000.00"));
}

// --- parameters ---

TEST_F(HostCalls, ReadingTheParametersTakesTheDistancesTruncated) {
  AddCameras(4);
  // Reading also writes: the two distances are stored in every camera's record. The fraction is
  // cut toward zero, so -300.2 becomes -300, where rounding down would give -301.
  const char* text = qvsGetCalibrationParams(1200.7f, -300.2f);
  ASSERT_NE(text, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(GetMasterCalCamera(&Store(), i)->front_marker_override, 1200.0f);
    EXPECT_EQ(GetMasterCalCamera(&Store(), i)->rear_marker_override, -300.0f);
  }
  const nlohmann::json params = nlohmann::json::parse(text);
  const std::vector<std::string> keys = {"cliprect_left",          "cliprect_top",
                                         "cliprect_right",         "cliprect_bottom",
                                         "vehicle_length",         "camera_config_list",
                                         "camera_config_select",   "calibmat_config_list",
                                         "calibmat_config_select", "camera",
                                         "front_marker_dist",      "rear_marker_dist"};
  // The order is checked on the raw text, because the parsed object sorts its keys. Each key is
  // searched with its quotes and colon, so "camera" does not match "camera_config_list".
  size_t at = 0;
  for (const std::string& key : keys) {  // in this order
    const size_t found = std::string(text).find("\"" + key + "\":");
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GT(found, at) << key;
    at = found;
  }
  EXPECT_EQ(params["camera"].size(), 4u);
  EXPECT_EQ(params["camera"]["2"]["camera_name"], "left");
  EXPECT_EQ(params["vehicle_length"], core->vehicle->length);
}

TEST_F(HostCalls, AClipEdgeAtTheUnsetMarkerPutsAllFourAtTheDefaults) {
  // The defaults follow from these sizes with a margin of 200: half the width is 945, giving -1145
  // and 1145, the top is 4975 + 200 = 5175, and the bottom is -200.
  core->vehicle->width = 1890, core->vehicle->length = 4975;
  // Numbers are cut toward zero and held within the 32-bit range. So 3e9 becomes 2147483647, the
  // unset marker, and brings the defaults for all four edges, even beside a valid right edge. The
  // lower limit reached by -3e9 is no marker and is stored as it is. A value that is not a number
  // counts as 0.
  struct Case {
    const char* text;
    rect_f32 clip;
  } cases[] = {
      {"{\"cliprect_top\": 3e9}", {-1145, 5175, 1145, -200}},
      {"{\"cliprect_left\": 2147483647, \"cliprect_right\": 5}", {-1145, 5175, 1145, -200}},
      {"{\"cliprect_left\": -3e9}", {-2147483648.0f, 1, 2, 3}},
      {"{\"cliprect_left\": -10.9, \"cliprect_bottom\": \"x\"}", {-10, 1, 2, 0}},
      {"{\"cliprect_right\": 7.9}", {0, 1, 7, 3}},  // absent edges keep theirs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    core->vehicle->cliprect = {0, 1, 2, 3};
    EXPECT_EQ(qvsSetCalibrationParams(c.text), 0);
    const rect_f32& r = core->vehicle->cliprect;
    EXPECT_EQ(r.left, c.clip.left);
    EXPECT_EQ(r.top, c.clip.top);
    EXPECT_EQ(r.right, c.clip.right);
    EXPECT_EQ(r.bottom, c.clip.bottom);
  }
  // Nothing processes the queue in the loop, so it holds one rebuild for each of the five calls.
  EXPECT_EQ(QueuedCoreCommands(), std::vector<std::string>(5, "RebuildProjSurfaces"));
}

TEST_F(HostCalls, SelectionsBeyondTheListsAreStoredAndKeepTheName) {
  core->camera_type_names = {"first", "second"};
  qv::rcm_strdup(&core->camera_config, "configured");
  // The rows run in order on one core without a reset between them. The second row therefore still
  // finds "configured", and the third is the first whose index lies inside the list: 1.7 is cut to
  // 1, "second". An absent marker selection becomes -1, while an absent camera selection becomes
  // 0.
  struct Case {
    const char* text;
    int32_t camera_select;
    const char* name;
    int32_t marker_select;
  } cases[] = {
      {"{\"camera_config_select\": 5, \"calibmat_config_select\": 9}", 5, "configured", 9},
      {"{\"camera_config_select\": -1}", -1, "configured", -1},
      {"{\"camera_config_select\": 1.7}", 1, "second", -1},
      {"{}", 0, "first", -1},  // absent: index 0 and its name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qvsSetCalibrationParams(c.text), 0);
    EXPECT_EQ(core->camera_type_selected, c.camera_select);
    EXPECT_STREQ(core->camera_config, c.name);
    EXPECT_EQ(core->marker_config_selected, c.marker_select);
  }
}

TEST_F(HostCalls, UserMarkersAreTheArrayElementsOfEachCamera) {
  AddCameras(2);
  ASSERT_EQ(
      qvsSetCalibrationParams("{\"camera\": {\"1\": {\"user_marker_vertics\": [[1, 2], [3, \"x\"], 5, [7]]},"
                              " \"5\": {\"user_marker_vertics\": [[9, 9]]}}}"),
      0);
  const MasterCalCamera* r = GetMasterCalCamera(&Store(), 1);
  // Of the four elements the bare 5 is dropped because it is not an array. A coordinate that is
  // missing or not a number is kept as NaN, so the element still counts. The entry for camera 5,
  // which does not exist, does not make the call fail.
  ASSERT_EQ(qv::rcm_length(r->user_markers), 3);
  EXPECT_EQ(r->user_markers[0].x, 1.0f);
  EXPECT_EQ(r->user_markers[0].y, 2.0f);
  EXPECT_EQ(r->user_markers[1].x, 3.0f);
  EXPECT_TRUE(std::isnan(r->user_markers[1].y));
  EXPECT_EQ(r->user_markers[2].x, 7.0f);
  EXPECT_TRUE(std::isnan(r->user_markers[2].y));
  EXPECT_EQ(qv::rcm_length(GetMasterCalCamera(&Store(), 0)->user_markers), 0);
  // an array of cameras reads the same way; the markers read back as the host set them
  ASSERT_EQ(qvsSetCalibrationParams("{\"camera\": [{\"user_marker_vertics\": [[4.5, -1]]}]}"), 0);
  const nlohmann::json params = nlohmann::json::parse(qvsGetCalibrationParams(0, 0));
  EXPECT_EQ(params["camera"]["0"]["user_marker_vertics"], nlohmann::json::parse("[[4.5, -1.0]]"));
}

// --- requests ---

TEST_F(HostCalls, ManualPointsFillTheMarkerVerticesAsFarAsTheyFit) {
  AddCameras(2);
  MasterCalCamera* r = RecordWithPoints(1, 2, 2);
  const float front = r->front_marker_override;
  // Element i belongs to marker vertex i, here point 2 + i. Leading commas are passed over, so the
  // first text gives 7.5 and 8. The element 5 uses up its place without writing, and the last two
  // would land on points 4 and 5, beyond the array.
  ASSERT_EQ(qvsManualCalibration(1, "{\"points\": [\",,7.5,8\", 5, \"30,40\", \"50,60\"]}"), 0);
  EXPECT_EQ(r->points[2].img.x, 7.5f);
  EXPECT_EQ(r->points[2].img.y, 8.0f);
  EXPECT_EQ(r->points[3].img.x, 3.0f);  // not a text: skipped
  EXPECT_EQ(r->points[0].img.x, 0.0f);  // crossings untouched
  EXPECT_EQ(r->front_marker_override, front);
  EXPECT_EQ(QueuedCoreCommands(), std::vector<std::string>{"ManualCalibration,1"});
  // a text of more than 63 characters is cut: the second number is lost
  ASSERT_EQ(qvsManualCalibration(1, ("{\"points\": [\"2." + std::string(60, '0') + ",5\"]}").c_str()), 0);
  EXPECT_EQ(r->points[2].img.x, 2.0f);
  // The lost number is written as 0; the 8 from the previous request does not stay.
  EXPECT_EQ(r->points[2].img.y, 0.0f);
}

TEST_F(HostCalls, AManualRequestChangesOnlyWhatItGives) {
  AddCameras(1);
  const float length = core->vehicle->length;
  // A length that is zero, negative or not a number is passed over and the request still succeeds,
  // unlike in an auto-tune, which refuses it.
  for (const char* text :
       {"{}", "{\"vehicle_length\": 0}", "{\"vehicle_length\": -5}", "{\"vehicle_length\": \"x\"}"}) {
    EXPECT_EQ(qvsManualCalibration(0, text), 0) << text;
    EXPECT_EQ(core->vehicle->length, length) << text;
    EXPECT_EQ(GetMasterCalCamera(&Store(), 0)->front_marker_override, kMarkerDistanceNotSet) << text;
  }
  // Index -1 names no camera, but the length and the distance are still applied and the command is
  // queued with that index. 4000.9 is cut to 4000.
  EXPECT_EQ(qvsManualCalibration(-1, "{\"vehicle_length\": 4000.9, \"marker_dist_front\": 900}"), 0);
  EXPECT_EQ(core->vehicle->length, 4000.0f);
  EXPECT_EQ(GetMasterCalCamera(&Store(), 0)->front_marker_override, 900.0f);
  EXPECT_EQ(GetMasterCalCamera(&Store(), 0)->rear_marker_override, kMarkerDistanceNotSet);
  EXPECT_EQ(QueuedCoreCommands().back(), "ManualCalibration,-1");
}

TEST_F(HostCalls, AnAutoTuneSetsDistancesLengthAndGuidePoints) {
  AddCameras(2);
  MasterCalCamera* r = RecordWithPoints(1, 1, 4);
  // the distances as they stand: the records keep their points (a change rebuilds them)
  GetMasterCalCamera(&Store(), 0)->front_marker_override = 1500;
  GetMasterCalCamera(&Store(), 0)->rear_marker_override = 800;
  ASSERT_EQ(
      qvsAutoTune("{\"marker_dist_front\": 1500.9, \"marker_dist_rear\": 800.2, \"vehicle_length\": 4650,"
                  " \"guide_points\": [null, [\"\", \"1.5,2\", \"nocomma\", \"3,4\", \"5,6\"]]}"),
      0);
  EXPECT_EQ(core->vehicle->length, 4650.0f);
  ASSERT_EQ(qv::rcm_length(r->points), 5);
  // Guide text j belongs to point 1 + j, after the single crossing, and a skipped text still uses
  // up its place. So "3,4" as text 3 lands on point 4, and "5,6" would need point 5, which does
  // not exist. The null entry leaves camera 0 alone.
  EXPECT_EQ(r->points[1].img.x, 1.0f);  // the empty text skipped
  EXPECT_EQ(r->points[2].img.x, 1.5f);
  EXPECT_EQ(r->points[2].img.y, 2.0f);
  EXPECT_EQ(r->points[3].img.x, 3.0f);  // no comma: skipped
  EXPECT_EQ(r->points[4].img.x, 3.0f);
  EXPECT_EQ(r->points[4].img.y, 4.0f);
  EXPECT_EQ(QueuedCoreCommands(), std::vector<std::string>{"AutoTune,1500,800"});
}

// A wrong entry answers 122 with the distances and length already applied, and queues nothing.
TEST_F(HostCalls, AWrongGuidePointAnswers122AfterTheDistances) {
  AddCameras(2);
  struct Case {
    const char* guide_points;
    const char* log;
    // The first three entries fail by their shape, whatever points the record has. The last one
    // has the right shape and fails on its number, so it needs marker vertices to be written to.
    float front_before;  // 1500: the distances stand, so the record keeps its two points
  } cases[] = {
      {"[{}]", "JSON parsing error", 0},
      {"[[5]]", "JSON parsing error", 0},
      {"{\"0\": 1}", "JSON parsing error", 0},
      {"[[\"x,1\"]]", "Error in qvsAutoTune", 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guide_points);
    // Rebuilt in every round, since a round whose distances differ may have replaced the points.
    // The length goes back to 1 for the same reason: 4650 must come from this round's call.
    RecordWithPoints(0, 0, 2);
    GetMasterCalCamera(&Store(), 0)->front_marker_override = c.front_before;
    GetMasterCalCamera(&Store(), 0)->rear_marker_override = 800;
    core->vehicle->length = 1;
    qvx_test::LogCapture log;
    const std::string text = std::string(
                                 "{\"marker_dist_front\": 1500, \"marker_dist_rear\": 800,"
                                 " \"vehicle_length\": 4650, \"guide_points\": ") +
                             c.guide_points + "}";
    EXPECT_EQ(qvsAutoTune(text.c_str()), 122);
    EXPECT_EQ(core->vehicle->length, 4650.0f);
    EXPECT_EQ(GetMasterCalCamera(&Store(), 0)->front_marker_override, 1500.0f);
    EXPECT_TRUE(log.contains_text('!', c.log)) << log.dump();
    EXPECT_TRUE(QueuedCoreCommands().empty());
  }
}

// Texts that are not JSON, of the wrong shape or null: the call's code, one '!' line, nothing
// changed and nothing queued.
TEST_F(HostCalls, BadTextsGetTheirCodeAndChangeNothing) {
  AddCameras(2);
  // Some of these are valid JSON but not objects, such as "null", "5" and the array; they are
  // refused like broken text.
  const char* const texts[] = {nullptr, "", "not json", "[1, 2]", "null", "5", "{\"a\": }"};
  // An auto-tune needs a vehicle length that is a number above zero, so these texts are bad for it
  // alone.
  const char* const tune_texts[] = {
      "{\"marker_dist_front\": 1, \"marker_dist_rear\": 2}",
      "{\"marker_dist_front\": 1, \"marker_dist_rear\": 2, \"vehicle_length\": \"4\"}",
      "{\"marker_dist_front\": 1, \"marker_dist_rear\": 2, \"vehicle_length\": 0}"};
  core->vehicle->cliprect = {1, 2, 3, 4};
  const float length = core->vehicle->length;
  // Lambdas without captures convert to plain function pointers, which gives the three calls one
  // signature.
  struct Call {
    const char* what;
    int32_t (*call)(const char*);
    int32_t code;
  } calls[] = {
      {"set", [](const char* t) { return qvsSetCalibrationParams(t); }, 22},
      {"manual", [](const char* t) { return qvsManualCalibration(0, t); }, 122},
      {"tune", [](const char* t) { return qvsAutoTune(t); }, 122},
  };
  for (const Call& c : calls) {
    std::vector<const char*> all(std::begin(texts), std::end(texts));
    // The manual call shares the code 122, so the name has to decide who gets the extra texts.
    if (c.code == 122 && std::string(c.what) == "tune")
      all.insert(all.end(), std::begin(tune_texts), std::end(tune_texts));
    for (const char* text : all) {
      SCOPED_TRACE(std::string(c.what) + " " + (text ? text : "(null)"));
      qvx_test::LogCapture log;
      EXPECT_EQ(c.call(text), c.code);
      size_t warnings = 0;
      for (const qvx_test::LogRecord& r : log.records()) warnings += r.level == '!';
      EXPECT_EQ(warnings, 1u) << log.dump();
      EXPECT_EQ(core->vehicle->cliprect.left, 1.0f);
      EXPECT_EQ(core->vehicle->length, length);
      EXPECT_EQ(GetMasterCalCamera(&Store(), 0)->front_marker_override, kMarkerDistanceNotSet);
      EXPECT_TRUE(QueuedCoreCommands().empty());
    }
  }
}

TEST_F(HostCalls, TheViewSettersAnswerTheirCodeForANullText) {
  EXPECT_EQ(qvsSetTopViewParams(nullptr), 3);
  EXPECT_EQ(qvsSet2DViewParams(nullptr), 3);
  EXPECT_EQ(qvsSetBlendAreaParams(nullptr), 3);
  EXPECT_EQ(qvsSetModelParams(nullptr), 129);
  // a text without the record's members is no record: nothing is stored or queued
  EXPECT_EQ(qvsSetTopViewParams("[1]"), 22);
  EXPECT_EQ(qvsSetTopViewParams("{}"), 22);
  // For the blend area an object without members is accepted, while the top view refuses the same
  // text with 22.
  EXPECT_EQ(qvsSetBlendAreaParams("{}"), 0);
  EXPECT_TRUE(QueuedCoreCommands().empty());
}

// --- calibration state ---

TEST_F(HostCalls, TheStateRestoresBitForBitUntilTheCameraCountChanges) {
  AddCameras(2);
  core->vehicle->cliprect = {-1, 2, 1, -2};
  ASSERT_EQ(qvsSaveCalibrationState(), 0);
  const CAM_POS pos = camera(1)->pos;
  const LENS_PARAM lens = camera(1)->lens;
  const mat4_t view = camera(1)->view;
  for (int round = 0; round < 2; ++round) {  // a second restore restores the same again
    // Position, lens and scale are all moved, and Update carries the change into the view matrix,
    // so the restore has to bring back the derived matrix as well as its inputs.
    camera(1)->pos.coord.x += 33.3f, camera(1)->pos.yaw += 1.5f, camera(1)->lens.crv.y = 0.01f;
    camera(1)->scale = {2, 3};
    camera(1)->Update();
    core->vehicle->cliprect = {0, 0, 0, 0};
    ASSERT_EQ(qvsRestoreCalibrationState(), 0);
    // Compared as raw bytes, so even a rounding difference from recomputing a value would show.
    EXPECT_EQ(memcmp(&camera(1)->pos, &pos, sizeof pos), 0);
    EXPECT_EQ(memcmp(&camera(1)->lens, &lens, sizeof lens), 0);
    EXPECT_EQ(memcmp(&camera(1)->view, &view, sizeof view), 0);
    EXPECT_EQ(camera(1)->scale.x, 1.0f);
    EXPECT_EQ(core->vehicle->cliprect.top, 2.0f);
  }
  // This raises the count from two to three. The restore must refuse before it writes anything,
  // which the z of 5 shows.
  AddCameras(1);
  camera(0)->pos.coord.z = 5;
  EXPECT_EQ(qvsRestoreCalibrationState(), 127);
  EXPECT_EQ(camera(0)->pos.coord.z, 5.0f);
  // One rebuild for each of the two successful restores; neither the save nor the refused restore
  // queues one.
  EXPECT_EQ(QueuedCoreCommands(), std::vector<std::string>(2, "RebuildProjSurfaces"));
}

// --- getters and waits ---

TEST_F(HostCalls, GetterTextsAreKeptPerCallingThread) {
  AddCameras(1);
  core->frame_counter.store(1);
  const char* mine = qvsGetCalibrationParams(100, 200);
  const std::string copy = mine;
  // The other thread asks with different distances, so a buffer shared between threads would now
  // hold another text. The join comes before the comparison, so that call has finished by then.
  std::thread other([] { EXPECT_NE(qvsGetCalibrationParams(300, 400), nullptr); });
  other.join();
  EXPECT_EQ(std::string(mine), copy);  // still valid and unchanged
  EXPECT_NE(copy.find("\"front_marker_dist\""), std::string::npos);
}

TEST_F(HostCalls, LoadingAMasterFileQueuesBothCommandsAfterFrame100) {
  // No loop advances the counter in this fixture, so it is put past frame 100 by hand.
  core->frame_counter.store(101);
  EXPECT_EQ(qvsLoadMasterFile("/run/media/sda1/M", "/run/media/sda1/a,b.mcs"), 0);
  // The folder was given without a final slash; one is added before the file name is appended and
  // in the stored folder.
  EXPECT_EQ(Store().master_file, "/run/media/sda1/M/.quelvo.mcs");
  EXPECT_EQ(Store().master_folder, "/run/media/sda1/M/");
  EXPECT_EQ(
      QueuedCoreCommands(),
      (std::vector<std::string>{"LoadMasterFile", "LoadCalibrationToolsConfig,/run/media/sda1/a,b.mcs"}));
  EXPECT_EQ(qvsLoadMasterFile(nullptr, "x"), 22);
}

TEST_F(HostCalls, WithoutACoreTheCallsAnswer126AndTheGettersNull) {
  delete core;
  // Set to null so that TearDown does not delete the core a second time.
  core = nullptr;
  EXPECT_EQ(qvsLoadMasterFile("/d", "/t"), 126);
  EXPECT_EQ(qvsSetCalibrationParams("{}"), 126);
  EXPECT_EQ(qvsManualCalibration(0, "{}"), 126);
  // The request is complete and valid, so 126 can come only from the missing core and not from the
  // check of the text.
  EXPECT_EQ(qvsAutoTune("{\"marker_dist_front\": 1, \"marker_dist_rear\": 2, \"vehicle_length\": 3}"), 126);
  EXPECT_EQ(qvsResetCal(0), 126);
  EXPECT_EQ(qvsSaveCalibrationState(), 126);
  EXPECT_EQ(qvsRestoreCalibrationState(), 126);
  EXPECT_EQ(qvsGetCalibrationParams(0, 0), nullptr);
  EXPECT_EQ(qvsGetTopViewParams(0), nullptr);
  EXPECT_EQ(qvsGetModelParams(), nullptr);
  EXPECT_EQ(qvsGet2DViewParams(), nullptr);
  EXPECT_EQ(qvsGetBlendAreaParams(), nullptr);
  // With a core the same text gives 22, so the missing core is noticed before the text is judged.
  EXPECT_EQ(qvsSetTopViewParams("{}"), 3);
  EXPECT_EQ(qvsSet2DViewParams("{}"), 3);
  EXPECT_EQ(qvsSetBlendAreaParams("{}"), 3);
  EXPECT_EQ(qvsSetModelParams("{}"), 129);
  EXPECT_TRUE(QueuedCoreCommands().empty());
}

TEST(CameraConfigItems, TheGetterSelectsTheItemInsideTheList) {
  // The getter is not handed this core but writes to it, so the core must exist before the first
  // call.
  TQVSVM core;
  std::vector<std::string> names = {"a", "b"};
  const char* out = nullptr;
  // Index 2 is one past the end. Together with -1 it shows both bounds, and a refused index leaves
  // the output pointer untouched.
  EXPECT_FALSE(CameraConfigItemGetter(&names, 2, &out));
  EXPECT_FALSE(CameraConfigItemGetter(&names, -1, &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(CameraConfigItemGetter(&names, 1, &out));
  EXPECT_STREQ(out, "b");
  // Fetching an item has a side effect: its name becomes the core's camera configuration.
  EXPECT_STREQ(core.camera_config, "b");
}

}  // namespace
