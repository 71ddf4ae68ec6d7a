// The calibration-tools file: the one-line text the writer makes from the camera records, read
// back by python3's json module; the strict reader against the validator that strips comments
// and trailing commas (outside quoted texts), the user-marker lists, the encrypted companion
// made by OpenSSL's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "core_test_support.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "sample.h"
#include "scene_test_support.h"
#include "startup/qvsvm_startup.h"

using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

// The index in this table is the camera's index and its name in the core's list, so AddCameras
// takes at most 4.
const char* const kNames[] = {"front", "rear", "left", "right"};

// One store serves the whole process, so what a test writes into it stays until ResetAll; the
// fixture calls that both before and after each test.
MasterCalStore& Store() { return *GetMasterCalStore(); }

// Replaces the record's markers: the old array is freed first, then each vertex gets a slot of its
// own at index i. An empty vector leaves the record without markers.
void SetMarkers(MasterCalCamera* record, const std::vector<vec2_f32>& vertices) {
  qv::rcm_free(&record->user_markers);
  for (size_t i = 0; i < vertices.size(); ++i)
    *static_cast<vec2_f32*>(qv::rcm_insert(&record->user_markers, (int32_t)i, 1, sizeof(vec2_f32))) =
        vertices[i];
}

using Vertices = std::vector<std::pair<float, float>>;

// Copies the record's array into pairs, which EXPECT_EQ can compare with a literal list. A record
// without markers gives an empty list.
Vertices Markers(const MasterCalCamera* record) {
  Vertices out;
  for (int32_t i = 0; i < qv::rcm_length(record->user_markers); ++i)
    out.emplace_back(record->user_markers[i].x, record->user_markers[i].y);
  return out;
}

// The text padded with blanks to whole blocks, encrypted under the package key by OpenSSL.
void WriteEncrypted(const std::string& path, std::string text) {
  // The length is rounded up to a multiple of 16, as -nopad makes openssl refuse a partial block:
  // 6 characters become 16, and 16 stay 16. Blanks after the value are legal JSON, so the padding
  // does not change what is parsed.
  text.resize((text.size() + 15) / 16 * 16, ' ');
  unsigned char key[32] = {};
  const char* k = PackageKey();
  // A key shorter than 32 characters leaves zero bytes at the end, and a longer one is cut at 32,
  // which gives AES-256 its exact key length.
  for (int i = 0; i < 32 && k[i]; ++i) key[i] = (unsigned char)k[i];
  std::string hex;
  for (unsigned char b : key) {
    char two[3];
    // Two digits for each byte keep leading zeros (7 gives "07"), so the hex key has 64 digits.
    snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  WriteFile(path + ".plain", text);
  // ASSERT_EQ returns from the function it stands in, so this helper has to be void, and a failure
  // here ends the helper but not the calling test.
  ASSERT_EQ(
      Shell("openssl enc -aes-256-ecb -nopad -K " + hex + " -in '" + path + ".plain' -out '" + path + "'"),
      0);
  std::remove((path + ".plain").c_str());
}

// Gives each test a fresh folder, an emptied store and a core without cameras. The writer takes
// the camera count from the core and the markers from the store's records, so a test sets up both.
struct ToolsConfig : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir() + "/";
    Store().ResetAll();
    core = new TQVSVM;
  }
  void TearDown() override {
    delete core;
    Store().ResetAll();
  }
  void AddCameras(int count) {
    for (int i = 0; i < count; ++i) {
      auto* camera = new TQVCamera;
      qvsvm_sample::PoseCamera(camera, i, &dev.device);
      qv::rcm_named_add(&core->cameras, kNames[i], camera);
    }
  }
  MasterCalCamera* Record(int i) { return GetMasterCalCamera(&Store(), i); }
  // The store's tools fields as one text.
  std::string Fields() const {
    // The order is display, config, front distance, rear distance, version and number of marker
    // entries, so "f0||0|0|6|0" is display f0, an empty config, distances 0, version 6 and no
    // markers.
    const MasterCalStore& s = Store();
    return s.tools_display + "|" + s.tools_config + "|" + std::to_string(s.tools_marker_front) + "|" +
           std::to_string(s.tools_marker_rear) + "|" + std::to_string(s.tools_version) + "|" +
           std::to_string(s.user_markers.size());
  }

  qvsvm_test::SizedDevice dev{1280, 800};
  TQVSVM* core = nullptr;
  std::string dir;
};

// --- writer ---

TEST_F(ToolsConfig, ThreeCamerasWriteOneLineThatPythonReadsToTheValuesWritten) {
  AddCameras(3);
  SetMarkers(Record(1), {{10, 20}, {0.1f, 1e-7f}, {-1.5f, 3e21f}});
  ASSERT_TRUE(SaveCalibrationToolsConfig(core, dir.c_str(), "f0", "svm"));
  const std::string text = ReadFile(dir + ".calibrationtool.mcs");
  // Floats are widened to double before they are printed, so 0.1f shows the digits of its nearest
  // float, while 10 has no decimal point. Without a marker override both distances are -999999.
  EXPECT_EQ(
      text,
      "{\"display\":\"f0\",\"config\":\"svm\",\"marker_dist_front\":-999999,\"marker_dist_rear\":-999999,"
      "\"support_view_tune_file_version\":6,\"camera\":{\"0\":{\"user_marker_vertics\":[]},"
      "\"1\":{\"user_marker_vertics\":[[10,20],[0.10000000149011612,1.0000000116860974e-7],"
      "[-1.5,2.999999989753888e+21]]},\"2\":{\"user_marker_vertics\":[]}}}");
  // The script sits in double quotes for the shell, so it uses only single quotes itself. f32
  // packs a number into 4 bytes and back, which gives the double that the writer widened and
  // allows an exact comparison. list(d) also checks the order of the members, as Python dicts keep
  // it.
  const std::string check =
      "python3 -c \"import json, struct, sys\n"
      "f32 = lambda v: struct.unpack('f', struct.pack('f', v))[0]\n"
      "d = json.load(open(sys.argv[1]))\n"
      "assert list(d) == ['display', 'config', 'marker_dist_front', 'marker_dist_rear', "
      "'support_view_tune_file_version', 'camera']\n"
      "assert list(d['camera']) == ['0', '1', '2']\n"
      "assert d['marker_dist_front'] == d['marker_dist_rear'] == -999999\n"
      "m = d['camera']['1']['user_marker_vertics']\n"
      "assert m == [[10, 20], [f32(0.1), f32(1e-7)], [-1.5, f32(3e21)]], m\n"
      "\" '" +
      dir + ".calibrationtool.mcs'";
  EXPECT_EQ(Shell(check), 0);
}

// Truncation goes towards zero: 1200.7 gives 1200 and -300.2 gives -300, where rounding down would
// give -301. A null name becomes JSON null, and a quote inside a name is escaped.
TEST_F(ToolsConfig, DistancesAreTruncatedAndNamesMayBeNull) {
  AddCameras(1);
  Record(0)->front_marker_override = 1200.7f;
  Record(0)->rear_marker_override = -300.2f;
  ASSERT_TRUE(SaveCalibrationToolsConfig(core, dir.c_str(), nullptr, "a\"b"));
  EXPECT_EQ(ReadFile(dir + ".calibrationtool.mcs"),
            "{\"display\":null,\"config\":\"a\\\"b\",\"marker_dist_front\":1200,\"marker_dist_rear\":-300,"
            "\"support_view_tune_file_version\":6,\"camera\":{\"0\":{\"user_marker_vertics\":[]}}}");
}

TEST_F(ToolsConfig, WithoutCamerasBothDistancesAreNotSet) {
  ASSERT_TRUE(SaveCalibrationToolsConfig(core, dir.c_str(), "f1", "c"));
  EXPECT_EQ(ReadFile(dir + ".calibrationtool.mcs"),
            "{\"display\":\"f1\",\"config\":\"c\",\"marker_dist_front\":-999999,\"marker_dist_rear\":-999999,"
            "\"support_view_tune_file_version\":6,\"camera\":{}}");
  // The writer does not create the folder: a path into one that does not exist gives false.
  EXPECT_FALSE(SaveCalibrationToolsConfig(core, (dir + "missing/").c_str(), "f1", "c"));
}

// --- reader ---

TEST_F(ToolsConfig, TheReaderTakesEveryMemberOfItsType) {
  AddCameras(4);
  WriteFile(
      dir + "t.mcs",
      "{\"display\":\"f2\",\"config\":\"cfg\",\"marker_dist_front\":1200.9,\"marker_dist_rear\":-5.5,"
      "\"support_view_tune_file_version\":5,\"camera\":{\"1\":{\"user_marker_vertics\":[[10,20,30],[5],\"x\","
      "[1,\"a\"]]},\"-1\":{\"user_marker_vertics\":[[7,8]]},\"x\":{\"user_marker_vertics\":[[1,2]]},"
      "\"9\":{\"user_marker_vertics\":[[3,4]]},\"2\":{\"user_marker_vertics\":5}}}");
  // Camera 2 gets a marker beforehand, so that "the vertices stay" can be told from "the vertices
  // were cleared".
  SetMarkers(Record(2), {{1, 1}});
  // Camera 3 has no key of its own in the text, so markers found there can only have come through
  // "-1".
  Store().current_camera = 3;
  ParseCalibrationToolsConfig(Store(), (dir + "t.mcs").c_str());
  // Four marker entries are left from five keys, since "9" has no camera. Fields() has to run
  // before the lookups below, because operator[] adds an entry for a missing key and would change
  // the count.
  EXPECT_EQ(Fields(), "f2|cfg|1200|-5|5|4");
  // Of the four elements only [10,20,30] begins with two numbers. The record takes its first two,
  // while the store's own list keeps all three.
  EXPECT_EQ(Markers(Record(1)), (Vertices{{10, 20}}));
  EXPECT_EQ(Store().user_markers["1"], (std::vector<std::vector<double>>{{10, 20, 30}}));
  EXPECT_EQ(Markers(Record(3)), (Vertices{{7, 8}})) << "-1 is the current camera";
  EXPECT_EQ(Markers(Record(0)), (Vertices{{1, 2}})) << "a key without a number is camera 0";
  EXPECT_EQ(Store().user_markers.count("9"), 0u) << "no camera 9";
  EXPECT_EQ(Markers(Record(2)), (Vertices{{1, 1}})) << "not an array: the vertices stay";
  EXPECT_TRUE(Store().user_markers["2"].empty());
}

// Files the strict reader refuses change nothing (the version keeps its value); the validator
// strips comments and trailing commas first and takes them.
TEST_F(ToolsConfig, CommentsAndTrailingCommasAreRefusedByTheReaderAndTakenByTheValidator) {
  AddCameras(1);
  const std::string good = "{\"display\":\"f0\",\"support_view_tune_file_version\":6}";
  WriteFile(dir + "good.mcs", good);
  // A good file sets the starting values. The refused texts below carry display "x" or version 1,
  // so a partly applied file would show up in Fields().
  ParseCalibrationToolsConfig(Store(), (dir + "good.mcs").c_str());
  ASSERT_EQ(Fields(), "f0||0|0|6|0");
  struct Case {
    const char* what;
    std::string text;
    int32_t valid;
  } cases[] = {
      {"line comment", "{\"display\":\"x\", // note\n\"support_view_tune_file_version\":1}", 0},
      {"block comment", "{\"display\":/* a\n b */\"x\"}", 0},
      {"trailing comma", "{\"display\":\"x\",\"camera\":{\"0\":{\"user_marker_vertics\":[[1,2],]},}}", 0},
      {"not json", "{display: 'x'}", 22},
      {"cut short", "{\"display\":\"x\"", 22},
      {"empty", "", 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir + "bad.mcs", c.text);
    // A capture for each case keeps the message of an earlier case from satisfying this one's
    // check.
    qvx_test::LogCapture log;
    ParseCalibrationToolsConfig(Store(), (dir + "bad.mcs").c_str());
    EXPECT_EQ(Fields(), "f0||0|0|6|0");
    EXPECT_TRUE(log.contains_text('!', "no valid JSON"));
    EXPECT_EQ(qvsIsValidJsonFile((dir + "bad.mcs").c_str()), c.valid);
  }
  ParseCalibrationToolsConfig(Store(), (dir + "missing.mcs").c_str());
  EXPECT_EQ(Fields(), "f0||0|0|6|0");
}

TEST_F(ToolsConfig, AnObjectWithoutVersionAndAnyOtherRootGiveVersionMinusOne) {
  for (const char* text : {"{\"display\":\"f0\"}", "[1, 2]", "7"}) {
    SCOPED_TRACE(text);
    // The version is set to 6 before each text, so the -1 must come from this call. Valid JSON
    // without a version resets it, unlike refused text, which leaves it alone.
    Store().tools_version = 6;
    WriteFile(dir + "t.mcs", text);
    ParseCalibrationToolsConfig(Store(), (dir + "t.mcs").c_str());
    EXPECT_EQ(Store().tools_version, -1);
  }
}

// --- the JSON check ---

TEST_F(ToolsConfig, StrippingLeavesQuotedTextsAlone) {
  // A trailing comma goes together with the blanks after it, but a blank before it stays. A line
  // comment leaves its newline, and a block comment that is never closed is kept. Single quotes
  // protect their text as double quotes do, and an escaped quote does not end it.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{\"url\": \"http://x/*y*/\"} // end", "{\"url\": \"http://x/*y*/\"} "},
      {"[1, /* two */ 2 , \n ]", "[1,  2 ]"},
      {"{\"a\": \"q\\\" // still text\", }", "{\"a\": \"q\\\" // still text\"}"},
      {"{\"a\": \",]\"}", "{\"a\": \",]\"}"},
      {"{'url': 'http://x/*y*/', 'q': 'it\\'s, ]', }", "{'url': 'http://x/*y*/', 'q': 'it\\'s, ]'}"},
      {"[1 /* open", "[1 /* open"},
      {"// only\n", "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripJsonComments(c.in), c.out) << c.in;
  WriteFile(dir + "url.json", "{\"home\": \"https://example.org/a//b\", \"c\": \"/* x */\"}");
  EXPECT_EQ(qvsIsValidJsonFile((dir + "url.json").c_str()), 0);
}

TEST_F(ToolsConfig, TheValidatorReadsTheEncryptedCompanion) {
  // Only the .qvs file exists here and the call names the plain file, so the result 0 shows that
  // the companion was found, decrypted and stripped of its comment and comma.
  WriteEncrypted(dir + "cfg.json.qvs", "{\"a\": [1, 2,], // c\n}");
  EXPECT_EQ(qvsIsValidJsonFile((dir + "cfg.json").c_str()), 0);
  // This text decrypts but is not complete JSON, so the result is 22; the 2 below stands for a
  // name with neither a plain file nor a companion, and also for a null name.
  WriteEncrypted(dir + "bad.json.qvs", "{\"a\": ");
  EXPECT_EQ(qvsIsValidJsonFile((dir + "bad.json").c_str()), 22);
  qvx_test::LogCapture log;
  EXPECT_EQ(qvsIsValidJsonFile((dir + "none.json").c_str()), 2);
  EXPECT_TRUE(log.contains('!', "cannot open file: " + dir + "none.json")) << log.dump();
  EXPECT_EQ(qvsIsValidJsonFile(nullptr), 2);
}

}  // namespace
