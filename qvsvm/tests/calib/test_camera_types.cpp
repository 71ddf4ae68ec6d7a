// Camera types under a device root of the test's own: the listing of the base directory, the
// master-file folder and the USB stick, the order of the four candidates with the encrypted
// copy a plain file leaves (held against OpenSSL's command line), the records the cameras
// keep, unreadable files, and the model files of a master calibration.
#include <EGL/egl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_camera_types.h"
#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "model/qvsvm_model.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "sample.h"
#include "sample_test_support.h"
#include "scene_test_support.h"
#include "startup/qvsvm_startup.h"
#include "stream.h"

using qvsvm_test::FileExists;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

// A camera type naming the given cameras, each at yaw and with one scatter value.
std::string type_text(float yaw,
                      const std::vector<std::string>& cameras = {"front", "rear", "left", "right"}) {
  std::string s = "{ camera: {";
  // The first name is recognised by its address, which works only while the loop variable is a
  // reference into the vector. A copy would put a comma before the first member too.
  for (const std::string& c : cameras)
    s += (&c == &cameras[0] ? " " : ", ") + c + ": { pos: { yaw: " + std::to_string(yaw) +
         " }, pos_std: { pitch: 1500 } }";
  return s + " } }";
}

// The package key as the AES key: its first 32 bytes, zero padded, in hex.
std::string key_hex() {
  unsigned char key[32] = {};
  const char* text = PackageKey();
  // The copy ends at the terminating zero, so a shorter key leaves the rest of the array at zero.
  for (int i = 0; i < 32 && text[i]; ++i) key[i] = (unsigned char)text[i];
  std::string hex;
  for (unsigned char k : key) {
    char b[3];
    snprintf(b, sizeof b, "%02x", k);
    hex += b;
  }
  return hex;
}

// The text padded with blanks to whole blocks and encrypted by OpenSSL's command line.
std::string openssl_encrypt(const std::string& text, const std::string& work) {
  std::string padded = text;
  // Rounds up to a multiple of 16: 17 characters become 32, while 16 stay 16. With -nopad the
  // command refuses a partial block, so the blanks have to be there beforehand.
  padded.resize((padded.size() + 15) / 16 * 16, ' ');
  WriteFile(work + ".in", padded);
  EXPECT_EQ(Shell("openssl enc -aes-256-ecb -nopad -K " + key_hex() + " -in '" + work + ".in' -out '" + work +
                  ".out'"),
            0);
  return ReadFile(work + ".out");
}

// An empty mesh answers -1, which none of the tests use as a position, so a model that was not
// loaded cannot pass for one that was.
float first_x(const QVX_POLY_MODEL& m) { return qv::rcm_length(m.vertices) ? m.vertices[0].vtx[0] : -1; }

// One triangle at x.
void triangle(QVX_POLY_MODEL* m, float x) {
  // Inserting at position 0 puts the three vertices ahead of whatever the mesh holds, so the
  // indices 0, 1, 2 below refer to them.
  auto* v = static_cast<QVX_POLY_VERTEX*>(qv::rcm_insert(&m->vertices, 0, 3, sizeof(QVX_POLY_VERTEX)));
  v[0] = {{x, 0, 0}, {0, 0, 1}, {255, 0, 0, 255}};
  v[1] = {{x, 1, 0}, {0, 0, 1}, {255, 0, 0, 255}};
  v[2] = {{x, 0, 1}, {0, 0, 1}, {255, 0, 0, 255}};
  auto* i = static_cast<uint32_t*>(qv::rcm_insert(&m->indices, 0, 3, sizeof(uint32_t)));
  i[0] = 0, i[1] = 1, i[2] = 2;
}

// A child process with file writes capped at 64 bytes runs the step; answers its exit code.
template <class Step>
int run_with_small_file_limit(Step step) {
  eglReleaseThread();  // the child must not inherit a current GL context
  const pid_t pid = fork();
  if (pid == 0) {
    // Writing past the limit raises SIGXFSZ, which would end the child. Ignored, it lets the write
    // fail with an error instead, and that failure is what the callers test.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit leaves without running exit handlers or the test framework's end in the copied
    // process. Failed expectations in the child do not reach the parent, so the step has to report
    // through its return value.
    _exit(step());
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal gives -1, so a crash is not taken for the 0 of success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The order matters: the same index picks the name, the sample pose and the camera in the core.
const char* const kNames[] = {"front", "rear", "left", "right"};

struct CameraTypes : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    root = dir + "/root";
    // This path and the base directory end in a slash because file names are appended to them
    // directly.
    master = root + "/run/media/sda1/";
    base = dir + "/base/";
    ASSERT_EQ(Shell("mkdir -p '" + master + "' '" + root + "/home/root' '" + base + "'"), 0);
    // From here on the platform's paths lead into the test's own folder. TearDown has to undo it,
    // as the setting outlives the fixture and would reach later tests.
    plat_set_device_root(root.c_str());
    core = new TQVSVM;
    qv::rcm_strdup(&core->base_dir, base.c_str());
  }
  void TearDown() override {
    delete core;  // with its cameras
    plat_set_device_root(nullptr);
  }
  void AddCameras() {
    for (int i = 0; i < 4; ++i) {
      // The core takes over the camera and deletes it together with itself, so tests must not
      // delete it.
      auto* camera = new TQVCamera;
      qvsvm_sample::PoseCamera(camera, i, &dev.device);
      qv::rcm_named_add(&core->cameras, kNames[i], camera);
    }
  }
  TQVCamera* camera(int i) const { return static_cast<TQVCamera*>(core->cameras[i].data); }
  void Select(const char* name) {
    // The old name is released before the new one is stored. A null name ends here and leaves no
    // type selected.
    qv::rcm_free(&core->camera_config);
    if (name) qv::rcm_strdup(&core->camera_config, name);
  }
  void Encrypted(const std::string& path, const std::string& text) {
    // The work files, named after the path with .in and .out added, stay in the same folder. Their
    // endings are not those of a camera type, so they are not taken for one.
    WriteFile(path, openssl_encrypt(text, path));
  }
  // A std::string must not be built from a null pointer, hence the placeholder for a core that has
  // read no script.
  std::string Script() const { return core->camera_type_script ? core->camera_type_script : "(none)"; }

  // The cameras point at this device. TearDown deletes the core before the members go, so the
  // device outlives them.
  qvsvm_test::SizedDevice dev{1280, 800};
  TQVSVM* core = nullptr;
  std::string dir, root, master, base;
};

// --- the list ---

TEST_F(CameraTypes, ListsEachNameOnceInFindingOrder) {
  // The name "both" lies in the two folders and may appear only once, at its first place. The text
  // file, the .bak file and the file with nothing before its ending must not appear, which leaves
  // five names.
  for (const char* f : {"a.camconfig", "b.camconfig.qvs", "both.camconfig"}) WriteFile(base + f, "{}");
  for (const char* f :
       {"both.camconfig.qvs", "c.camconfig", "d.camconfig.qvs", "notes.txt", "e.camconfig.bak", ".camconfig"})
    WriteFile(master + f, "{}");
  // The refresh must replace the list, not add to it.
  core->camera_type_names = {"stale"};
  RefreshCameraConfigList();
  const std::vector<std::string>& list = core->camera_type_names;
  ASSERT_EQ(list.size(), 5u) << testing::PrintToString(list);
  // The order in which a directory gives its entries is not fixed, so the two plain names are
  // compared as a set. The later groups have one new name each and can be checked by place.
  EXPECT_EQ(std::set<std::string>(list.begin(), list.begin() + 2), (std::set<std::string>{"a", "both"}))
      << "the base directory's plain files first";
  EXPECT_EQ(list[2], "b") << "then its encrypted ones";
  EXPECT_EQ(list[3], "c") << "then the master-file folder's";
  EXPECT_EQ(list[4], "d");
}

TEST_F(CameraTypes, ListFolderFilesTakesEntriesByTheirEnding) {
  ASSERT_EQ(Shell("mkdir -p '" + base + "sub.camconfig'"), 0);
  WriteFile(base + "x.camconfig", "");
  WriteFile(base + "y.txt", "");
  // The names found are added behind those already in the vector; callers that want a fresh list
  // clear it first.
  std::vector<std::string> names = {"kept"};
  ListFolderFiles(base, &names, ".camconfig");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"kept", "sub.camconfig", "x.camconfig"}))
      << "folders included";
  names.clear();
  // An empty ending matches every entry, yet the directory's own "." and ".." are not among the
  // results.
  ListFolderFiles(base, &names, "");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"sub.camconfig", "x.camconfig", "y.txt"}));
  names.clear();
  // A folder that does not exist adds nothing and is no failure.
  ListFolderFiles(dir + "/none/", &names, "");
  EXPECT_TRUE(names.empty());
}

TEST_F(CameraTypes, SelectedIndexIsTheNamesPlaceAndStaysWhenItVanished) {
  WriteFile(base + "a.camconfig", "{}");
  WriteFile(master + "b.camconfig.qvs", "");
  Select("b");
  RefreshCameraConfigList();
  EXPECT_EQ(core->camera_type_selected, 1);
  std::remove((master + "b.camconfig.qvs").c_str());
  RefreshCameraConfigList();
  EXPECT_EQ(core->camera_type_names, std::vector<std::string>{"a"});
  // The list now has one entry while the index still says 1, so the index cannot be taken as a
  // valid place in the list.
  EXPECT_EQ(core->camera_type_selected, 1) << "not reset";
  Select(nullptr);
  RefreshCameraConfigList();
  EXPECT_EQ(core->camera_type_selected, 1);
}

// --- reading a camera type ---

// Candidates yaw 1 (master, plain), 2 (master, encrypted), 3 (base, plain), 4 (base,
// encrypted): the first present wins, and a plain winner leaves its encrypted copy beside it.
TEST_F(CameraTypes, CandidatesInTheirOrderAndThePlainFileLeavesItsEncryptedCopy) {
  AddCameras();
  Select("type");
  const std::string files[4] = {master + "type.camconfig", master + "type.camconfig.qvs",
                                base + "type.camconfig", base + "type.camconfig.qvs"};
  // The numbers are places in the files array, and the file at place i carries yaw i + 1. With {1,
  // 2, 3} present, place 1 wins and yaw 2 is expected.
  struct Case {
    std::vector<int> present;
    float yaw;  // 0: none read
  } cases[] = {{{0, 1, 2, 3}, 1}, {{1, 2, 3}, 2}, {{2, 3}, 3}, {{3}, 4}, {{0}, 1}, {{}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.present));
    // An earlier case leaves encrypted copies behind. Without this clean start the last case,
    // which wants no file at all, would find one.
    for (const std::string& f : files) std::remove(f.c_str());
    for (int i : c.present)
      i % 2 ? Encrypted(files[i], type_text((float)i + 1)) : WriteFile(files[i], type_text((float)i + 1));
    // A yaw that no file carries, and a script text that no file holds, show whether a load
    // touched the cameras or the script.
    for (int i = 0; i < 4; ++i) camera(i)->cam_model.pos.yaw = -7;
    qv::rcm_free(&core->camera_type_script);
    qv::rcm_strdup(&core->camera_type_script, "before");
    qvx_test::LogCapture log;
    EXPECT_EQ(LoadCamTypeInfo(), c.yaw != 0);
    if (c.yaw == 0) {
      EXPECT_TRUE(log.contains('!', "cannot open file: camera_config(type)")) << log.dump();
      EXPECT_EQ(camera(0)->cam_model.pos.yaw, -7);
      EXPECT_EQ(Script(), "before");
      continue;
    }
    EXPECT_EQ(log.size(), 0u) << log.dump();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(camera(i)->cam_model.pos.yaw, c.yaw) << kNames[i];
    EXPECT_EQ(camera(0)->cam_model.pos_std.pitch, 1500);
    const int winner = (int)c.yaw - 1;
    const std::string text = type_text(c.yaw);
    if (winner % 2 == 0) {
      EXPECT_EQ(Script(), "svm=" + text);
      // When all four files are present, the encrypted file of yaw 2 is overwritten with the text
      // of yaw 1. The comparison with the command line's output covers the key, the cipher mode
      // and the padding together.
      EXPECT_EQ(ReadFile(files[winner + 1]), openssl_encrypt(text, dir + "/want")) << "the encrypted copy";
    } else {
      // The decrypted text keeps the blanks that filled its last block, so only the part after the
      // four characters of "svm=" is compared in full, and the rest must be blanks.
      EXPECT_EQ(Script().substr(0, 4 + text.size()), "svm=" + text);
      EXPECT_EQ(Script().find_first_not_of(' ', 4 + text.size()), std::string::npos) << "only the padding";
    }
  }
}

// The encrypted copy reads as its plain file did, whatever follows the record: the blanks of
// its last block count for nothing.
TEST_F(CameraTypes, TheEncryptedCopyReadsAsThePlainFile) {
  AddCameras();
  Select("t");
  // the last: the sample's type with brackets out of step (found by the fuzz target), which
  // closes the record early with the rest after it
  const std::string mangled =
      "{\n"
      "  camera: {\n"
      "    front: { area: { left:  [0, 4500, 650], yaw: 0, pitch: -35, roll: 0 },\n"
      "      lens: { center: [640, 400], fov: 190, axis: [0, 0, 1, 0], crv: [330, -12, 2.5, -0\x8e"
      "4] },\n"
      "      scale: [1, 1],\n"
      "      pos_std: { coord: [30000, 30000, 30000], yaw: 2000, pitch: 2000, roll: 2000 },\n"
      "      lens_std: { center: [5000, 5000], fov: 0, axis: [0, 0, 0, 000], yaw: 2000, pitch: 2000, roll: "
      "2000 },\n"
      "      l], crv: [3000, 500, 100, 20] },\n"
      "      scale_std: [10, 10] },\n"
      "    rear: { pos: { coord: [0, 100, 900], yaw: 180, pitch: -45, roll: 0 } }\n"
      "  }\n"
      "}\xad";
  // The three texts are a clean record, one followed by white space, and one with more text after
  // its early end. The test does not say whether the last is readable, only that both forms give
  // the same answer and the same yaw.
  for (const std::string& text : {type_text(3), type_text(3) + "\n\t ", mangled}) {
    SCOPED_TRACE(text);
    WriteFile(master + "t.camconfig", text);
    camera(0)->cam_model.pos.yaw = -7;
    const bool plain = LoadCamTypeInfo();
    const float yaw = camera(0)->cam_model.pos.yaw;
    // Loading the plain file has left the encrypted copy beside it, so with the plain file gone
    // the second load has to read that copy.
    std::remove((master + "t.camconfig").c_str());
    camera(0)->cam_model.pos.yaw = -7;
    EXPECT_EQ(LoadCamTypeInfo(), plain);
    EXPECT_EQ(camera(0)->cam_model.pos.yaw, yaw);
  }
}

// A whole record in relaxed JSON: unquoted and quoted keys, both quotes, comments, arrays and
// records for vectors. Absent, malformed and non-finite values read as 0.
TEST_F(CameraTypes, RecordsReadTheirKeysAsDataAndEverythingElseAsZero) {
  AddCameras();
  Select("t");
  WriteFile(
      base + "t.camconfig",
      "// a camera type\n{ 'camera': { \"front\": {\n"
      "  area: { left: 0.1, top: 0.2, right: 0.9, bottom: 1 }, /* nominal */\n"
      "  pos: { coord: [10, 4500, 650], yaw: 1.5, pitch: -35, roll: 'x' },\n"
      "  lens: { center: { x: 640, y: 400 }, fov: 190, axis: [0, 0, 1, 0], crv: [330, -12, 2.5, 1e300] },\n"
      "  scale: [1.01, 0.99], pos_std: { coord: [30000, 30000], yaw: 2000 },\n"
      "  lens_std: { crv: [3000, 500, 100, 20] }, scale_std: [10, 20] } } }\n");
  ASSERT_TRUE(LoadCamTypeInfo());
  const CAM_MODEL& m = camera(0)->cam_model;
  EXPECT_TRUE(camera(0)->cam_model_read);
  EXPECT_FALSE(camera(1)->cam_model_read) << "rear is not named";
  // The values stand in the order of the struct's floats. The two-element coord of pos_std gets 0
  // as its third value, and 1e300, which no float can hold, becomes 0 instead of infinity.
  const float want[] = {0.1f,  0.2f,  0.9f, 1,                // area
                        10,    4500,  650,  1.5f, -35, 0,     // pos (roll malformed)
                        640,   400,   190,  0,    0,   1, 0,  // lens centre, fov, axis
                        330,   -12,   2.5f, 0,                // crv (k3 beyond float)
                        1.01f, 0.99f,                         // scale
                        30000, 30000, 0,    2000, 0,   0,     // pos_std
                        0,     0,     0,    0,    0,   0, 0,  // lens_std centre, fov, axis
                        3000,  500,   100,  20,               // lens_std crv
                        10,    20};                           // scale_std
  // The comparison runs over the raw floats, 42 of them. A member added to the struct stops the
  // build here until the table has its value.
  static_assert(sizeof want == sizeof(CAM_MODEL));
  float got[sizeof(CAM_MODEL) / sizeof(float)];
  memcpy(got, &m, sizeof got);
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << "float " << i;

  CalCameraTypeValues values{};
  // The values are handed out only for a camera whose record was read; for the rear camera, which
  // the file does not name, the answer is false.
  ASSERT_TRUE(GetCamTypeValues(camera(0), &values));
  EXPECT_EQ(memcmp(&values.pos, &m.pos, sizeof m.pos), 0);
  EXPECT_EQ(memcmp(&values.lens, &m.lens, sizeof m.lens), 0);
  EXPECT_EQ(memcmp(&values.scale, &m.scale, sizeof m.scale), 0);
  EXPECT_FALSE(GetCamTypeValues(camera(1), &values));
}

// A camera type is written as a script's object literal: commas after the last member or
// element, comments between them, single quotes; quoted texts keep what looks like either.
TEST_F(CameraTypes, ObjectLiteralTextsReadAsAScriptWouldReadThem) {
  AddCameras();
  Select("t");
  // The apostrophe in the comment must not open a string, and the comma, brace and slashes inside
  // the quoted note must not end the record or start a comment. A reader that removes comments or
  // commas without following the quotes fails on one of them.
  WriteFile(base + "t.camconfig",
            "{\n  camera: {\n    front: { pos: { coord: [10, 4500, 650,], yaw: 1.5, }, // the bumper's\n"
            "             note: 'a, } // b', },\n"
            "    'rear': { pos: { yaw: -2, /* last */ }, scale: [1, 2, /* more */ ], },\n"
            "  },\n}\n");
  ASSERT_TRUE(LoadCamTypeInfo());
  EXPECT_EQ(camera(0)->cam_model.pos.coord.z, 650);
  EXPECT_EQ(camera(0)->cam_model.pos.yaw, 1.5f);
  EXPECT_EQ(camera(1)->cam_model.pos.yaw, -2);
  EXPECT_EQ(camera(1)->cam_model.scale.y, 2);
  EXPECT_FALSE(camera(2)->cam_model_read);
  EXPECT_NE(Script().find("note: 'a, } // b'"), std::string::npos) << "the script text is the file's";
}

TEST_F(CameraTypes, ACameraWithoutItsMemberKeepsItsCopy) {
  AddCameras();
  Select("t");
  // This first load gives all four cameras yaw 5 and pitch 1500, so the second one shows which
  // values are replaced and which are kept.
  WriteFile(base + "t.camconfig", type_text(5));
  ASSERT_TRUE(LoadCamTypeInfo());
  // Only front has a usable record. Rear is a number, Left differs in case from the camera's name,
  // and right is absent.
  WriteFile(base + "t.camconfig",
            "{ camera: { front: { pos: { yaw: 9 } }, rear: 5, Left: { pos: { yaw: 9 } } } }");
  qvx_test::LogCapture log;
  ASSERT_TRUE(LoadCamTypeInfo());
  EXPECT_EQ(camera(0)->cam_model.pos.yaw, 9);
  EXPECT_EQ(camera(0)->cam_model.pos_std.pitch, 0) << "the whole record is replaced";
  EXPECT_EQ(camera(1)->cam_model.pos.yaw, 5) << "a member that is no record";
  EXPECT_EQ(camera(2)->cam_model.pos.yaw, 5) << "names are compared exactly";
  EXPECT_EQ(camera(3)->cam_model.pos.yaw, 5);
  EXPECT_TRUE(log.contains_text('!', "camera.rear is no record")) << log.dump();
}

TEST_F(CameraTypes, UnreadableFilesChangeNothing) {
  AddCameras();
  Select("t");
  // The good record read first is the state each failing case must leave alone: yaw 5 on all
  // cameras and the script text of this file.
  WriteFile(base + "t.camconfig", type_text(5));
  ASSERT_TRUE(LoadCamTypeInfo());
  const std::string script = Script();
  struct Case {
    const char* what;
    std::string plain;      // the base directory's plain file, when not empty
    std::string encrypted;  // else its encrypted file, as it stands
    // A part of the message expected in the log, which ties each case to its own reason for
    // failing.
    const char* log;
  } cases[] = {
      {"a syntax error", "{ camera: { front: { pos: { yaw: 9 } } }, note: 'unterminated }", "",
       "Syntax error"},
      {"no camera", "{ cameras: { front: { pos: { yaw: 9 } } } }", "", "has no object \"camera\""},
      {"camera is no object", "{ camera: [ { front: { pos: { yaw: 9 } } } ] }", "",
       "has no object \"camera\""},
      {"no object at all", "camera = 9", "", "t.camconfig"},
      {"a script after the record, which is not run", type_text(9) + "\nwhile (true) {}\n", "",
       "t.camconfig"},
      {"too large", std::string(kCamConfigMaxBytes + 1, ' '), "", "is no camera type"},
      {"an encrypted file without a whole block", "", "0123456789abcde", "cannot decrypt"},
      {"an empty encrypted file", "", "", "cannot decrypt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first load has left an encrypted copy of the good record. Both files go, so that each
    // case finds only its own.
    std::remove((base + "t.camconfig").c_str());
    std::remove((base + "t.camconfig.qvs").c_str());
    // An empty plain text means that the case is about the encrypted file, which may itself be
    // empty. The 15 bytes of the other such case are one short of a block.
    if (!c.plain.empty())
      WriteFile(base + "t.camconfig", c.plain);
    else
      WriteFile(base + "t.camconfig.qvs", c.encrypted);
    qvx_test::LogCapture log;
    EXPECT_FALSE(LoadCamTypeInfo());
    EXPECT_TRUE(log.contains_text('!', c.log)) << log.dump();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(camera(i)->cam_model.pos.yaw, 5) << kNames[i];
    EXPECT_EQ(Script(), script);
  }
}

TEST_F(CameraTypes, NoSelectedTypeReadsNothing) {
  AddCameras();
  // An empty name joined with the ending would give exactly this file, so it must be ruled out
  // before a path is built.
  WriteFile(base + ".camconfig", type_text(5));
  for (const char* name : {(const char*)nullptr, ""}) {
    Select(name);
    qvx_test::LogCapture log;
    EXPECT_FALSE(LoadCamTypeInfo());
    EXPECT_EQ(log.size(), 0u) << log.dump();
    EXPECT_FALSE(camera(0)->cam_model_read);
  }
}

// The encrypted copy cannot be written: the old one stays byte for byte, the plain file is
// read all the same.
TEST_F(CameraTypes, AFailedEncryptedCopyLeavesTheOldCopyWhole) {
  AddCameras();
  Select("t");
  const std::string old_copy = openssl_encrypt(type_text(1), dir + "/old");
  WriteFile(master + "t.camconfig.qvs", old_copy);
  WriteFile(master + "t.camconfig", type_text(2));
  // The write fails only if the text is longer than the child's limit of 64 bytes; a shorter one
  // would be copied and the test would prove nothing.
  ASSERT_GT(type_text(2).size(), 64u);
  const int code = run_with_small_file_limit([&] {
    // What the load changes in memory stays in the child, so the yaw has to be checked here. The
    // files are shared, and the parent checks them afterwards.
    const bool read = LoadCamTypeInfo() && camera(0)->cam_model.pos.yaw == 2;
    return read ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(master + "t.camconfig.qvs"), old_copy);
}

// The sample's camera type (encrypted in its base directory) puts its cameras at the poses of
// the sample, the front camera at the vehicle's length.
TEST_F(CameraTypes, TheSampleTypePutsTheCamerasAtTheSamplePoses) {
  const std::string sample = qvsvm_test::SharedSample();
  qv::rcm_free(&core->base_dir);
  qv::rcm_strdup(&core->base_dir, (sample + "/").c_str());
  core->root = qv::var_parse_json(qvsvm_sample::ConfigText().c_str(), -1);
  Select(qv::var_as_cstr(qv::var_find_dotted(core->root, "camera_config", -1)));
  ASSERT_STREQ(core->camera_config, qvsvm_sample::kCameraTypeName);
  core->vehicle->length = qvsvm_sample::kVehicleLength;
  // The cameras are added without a pose, so whatever matches the sample below has come from the
  // camera type.
  for (const char* name : kNames) qv::rcm_named_add(&core->cameras, name, new TQVCamera);
  for (int i = 0; i < 4; ++i) {
    TQVCamera* c = camera(i);
    c->device = &dev.device;
    c->Update();
    cal_load_camera_params(c);
    TQVCamera want;
    qvsvm_sample::PoseCamera(&want, i, &dev.device);
    // The front camera's distance is taken from the vehicle's length, so the expected pose is
    // changed before its matrix is computed.
    if (i == 0) want.pos.coord.y = qvsvm_sample::kVehicleLength;
    want.Update();
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(memcmp(&c->pos, &want.pos, sizeof want.pos), 0);
    EXPECT_EQ(memcmp(&c->lens, &want.lens, sizeof want.lens), 0);
    EXPECT_EQ(memcmp(&c->scale, &want.scale, sizeof want.scale), 0);
    // The view matrix follows from the pose only through Update, so equal matrices show that
    // loading the parameters also updated the camera.
    EXPECT_EQ(memcmp(c->view.m, want.view.m, sizeof want.view.m), 0) << "updated";
    EXPECT_EQ(c->cam_model.pos_std.yaw, 2000);
  }
  EXPECT_EQ(Script().substr(0, 4 + qvsvm_sample::CameraTypeText().size()),
            "svm=" + qvsvm_sample::CameraTypeText());
  EXPECT_FALSE(FileExists(sample + "/sample.camconfig")) << "the sample ships the encrypted file only";
}

// --- model files ---

// A core on an offscreen display, so that the vehicle renderers can take a model; model files
// of one triangle at a given x in the body slot, or in the first sensor zone.
struct ModelFiles {
  explicit ModelFiles(TQVSVM* core) {
    // The driver is chosen before the core opens its display. The checks here are EXPECT, as
    // ASSERT returns from the function and cannot be used in a constructor.
    gl_pin_driver();
    QVS_HOST host{nullptr, nullptr, 0, nullptr, QVS_HOST_OFFSCREEN};
    EXPECT_TRUE(qvsvm_test::InitFromText(
        core, "{ options: { ui_style: 0 }, display: { d: { size: { width: 16, height: 16 } } } }", &host));
  }
  static void WriteModel(const std::string& path, float x) {
    QV_VEHICLE_SPEC spec{};
    QV_VEHICLE_INPUT input{};
    QV_PDC_LAYOUT layout{};
    spec.length = 4600;
    TQVVehicle v(&spec, &input, &layout);
    triangle(&v.mesh[QV_MESH_BODY], x);
    const float box[6] = {-1, 0, 0, 1, 4.6f, 1.5f};
    memcpy(v.bbox, box, sizeof box);
    QVX_STREAM* out = new_file_stream(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // The four characters come before the cached model and are the part that the "another magic"
    // case replaces.
    EXPECT_EQ(out->ops->write(out->ctx, "ZMv0", 4), 4u);
    EXPECT_TRUE(SaveToCache(&v, out));
    EXPECT_EQ(delete_stream(out), 0);
  }
  static void WritePdc(const std::string& path, float x) {
    QV_VEHICLE_SPEC spec{};
    QV_VEHICLE_INPUT input{};
    QV_PDC_LAYOUT layout{};
    TQVVehicle v(&spec, &input, &layout);
    // The zones' meshes follow the part meshes in the same array, so the index kPartMeshes is the
    // first zone.
    triangle(&v.mesh[TQVVehicle::kPartMeshes], x);
    EXPECT_TRUE(SavePdcCache(&v, path.c_str()));
  }
};

TEST_F(CameraTypes, ModelFilesLoadIntoTheModelAndBothRenderers) {
  ModelFiles files(core);
  const std::string model = dir + "/car.qvs", pdc = dir + "/car_pdc.qvs";
  const std::string model_cache = root + "/home/root/qvsvm0110.qvs", pdc_copy = base + "qvsvm0120.qvs";
  ModelFiles::WriteModel(model, 7);
  ModelFiles::WritePdc(pdc, 9);
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "with copy" : "without copy");
    // Both passes start without copies, without meshes and with no model in the renderers.
    // Otherwise the second pass could succeed on what the first one left.
    std::remove(model_cache.c_str());
    std::remove(pdc_copy.c_str());
    ReleasePolyModel(&core->vehicle_model->mesh[QV_MESH_BODY]);
    ReleasePolyModel(&core->vehicle_model->mesh[TQVVehicle::kPartMeshes]);
    VehicleRenderer().model = nullptr;
    PdcRenderer2D().model = nullptr;
    EXPECT_EQ(LoadVehicleModelFile(model.c_str(), copy), 1);
    EXPECT_EQ(first_x(core->vehicle_model->mesh[QV_MESH_BODY]), 7);
    EXPECT_EQ(VehicleRenderer().model, core->vehicle_model);
    EXPECT_EQ(PdcRenderer2D().model, core->vehicle_model);
    EXPECT_EQ(LoadPdcModelFile(pdc.c_str(), copy), 1);
    EXPECT_EQ(first_x(core->vehicle_model->mesh[TQVVehicle::kPartMeshes]), 9);
    // The two copies go to different places, the model to the device's home folder and the zones
    // to the base directory, and only when a copy is asked for.
    EXPECT_EQ(FileExists(model_cache), copy);
    EXPECT_EQ(FileExists(pdc_copy), copy);
    if (copy) {
      EXPECT_EQ(ReadFile(model_cache), ReadFile(model));
      EXPECT_EQ(ReadFile(pdc_copy), ReadFile(pdc));
    }
  }
}

// Missing, foreign and truncated files load nothing: the model and the device's cache stay.
TEST_F(CameraTypes, UnreadableModelFilesLeaveTheModelAndTheCache) {
  ModelFiles files(core);
  const std::string good = dir + "/good.qvs", good_pdc = dir + "/good_pdc.qvs";
  const std::string model_cache = root + "/home/root/qvsvm0110.qvs", pdc_copy = base + "qvsvm0120.qvs";
  ModelFiles::WriteModel(good, 7);
  ModelFiles::WritePdc(good_pdc, 9);
  // Loads and copies a good pair first, so there is a model and a cache that the bad files could
  // damage.
  ASSERT_EQ(LoadVehicleModelFile(good.c_str(), true), 1);
  ASSERT_EQ(LoadPdcModelFile(good_pdc.c_str(), true), 1);
  const std::string model_bytes = ReadFile(good), pdc_bytes = ReadFile(good_pdc);
  struct Case {
    const char* what;
    // An empty string is a file of no bytes and is written as such, which is why a missing file
    // needs a mark of its own.
    std::string model, pdc;  // file contents; "-" for no file
  } cases[] = {
      {"missing", "-", "-"},
      {"another magic", "ZMv1" + model_bytes.substr(4), "ZMv1" + pdc_bytes.substr(4)},
      {"truncated", model_bytes.substr(0, model_bytes.size() - 3), pdc_bytes.substr(0, pdc_bytes.size() - 3)},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string model = dir + "/bad.qvs", pdc = dir + "/bad_pdc.qvs";
    std::remove(model.c_str());
    std::remove(pdc.c_str());
    if (c.model != "-") WriteFile(model, c.model);
    if (c.pdc != "-") WriteFile(pdc, c.pdc);
    // The copy is asked for on purpose: a loader that copied before it had read the whole file
    // would put the bad bytes into the cache.
    EXPECT_EQ(LoadVehicleModelFile(model.c_str(), true), 0);
    EXPECT_EQ(LoadPdcModelFile(pdc.c_str(), true), 0);
    EXPECT_EQ(first_x(core->vehicle_model->mesh[QV_MESH_BODY]), 7);
    EXPECT_EQ(first_x(core->vehicle_model->mesh[TQVVehicle::kPartMeshes]), 9);
    EXPECT_EQ(ReadFile(model_cache), model_bytes);
    EXPECT_EQ(ReadFile(pdc_copy), pdc_bytes);
  }
  EXPECT_EQ(LoadVehicleModelFile(nullptr, true), 0);
  EXPECT_EQ(LoadPdcModelFile(nullptr, true), 0);
}

TEST_F(CameraTypes, AMissingPdcFileSwitches3DPdcOffBesideAMasterFile) {
  struct Case {
    const char* file;  // on the stick, null for none
    uint8_t pdc_3d;
  } cases[] = {{nullptr, 1}, {".quelvo.mcs", 0}, {".calibrationtool.mcs", 0}, {"other.mcs", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(none)");
    // The shell's *.mcs does not match names that begin with a dot, so the first pattern is needed
    // to remove those.
    ASSERT_EQ(Shell("rm -f '" + master + "'.*mcs '" + master + "'*.mcs"), 0);
    if (c.file) WriteFile(master + c.file, "{}");
    // The switch is set again for each case, since a case that turns it off would otherwise decide
    // the next one. Only the two dotted names count as master files; other.mcs leaves it on.
    core->switches.pdc_3d = 1;
    EXPECT_EQ(LoadPdcModelFile((dir + "/none.qvs").c_str(), true), 0);
    EXPECT_EQ(core->switches.pdc_3d, c.pdc_3d);
  }
}

// The copy to the device's model cache cannot be written: the old cache stays byte for byte,
// the model is loaded all the same.
TEST_F(CameraTypes, AFailedModelCopyLeavesTheOldCacheWhole) {
  const std::string model = dir + "/car.qvs", cache = root + "/home/root/qvsvm0110.qvs";
  // The model is written before the limit applies, and without a display, as only the static
  // helper is used.
  ModelFiles::WriteModel(model, 7);
  ASSERT_GT(ReadFile(model).size(), 64u);
  WriteFile(cache, "the old cache");
  const int code = run_with_small_file_limit([&] {
    // The child must load the model although its copy fails; the parent then finds the old cache
    // untouched.
    const bool loaded = LoadVehicleModelFile(model.c_str(), true) == 1 &&
                        first_x(core->vehicle_model->mesh[QV_MESH_BODY]) == 7;
    return loaded ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(cache), "the old cache");
}

}  // namespace
