// The calibration parameter vector, the calibration file "qvsvm.cal", the calibration-tool file
// set, and the cameras of start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "log_capture.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "scene/qvsvm_calfile.h"
#include "scene/qvsvm_camera.h"
#include "scene/qvsvm_toolfiles.h"
#include "scene_test_support.h"
#include "stream.h"
#include "test_dir.h"

namespace {

using namespace qvsvm_test;

// A camera with a distinct value in every parameter.
void distinct_camera(TQVCamera* c, float base, TQVVideoCaptureDevice* device, rect_f32 area) {
  // Every parameter gets the base plus its own offset from 1 to 13, so a value found in a vector
  // or a file names its source: with base 100, 104 is yaw, 105 pitch and 106 roll. Bases 20 apart
  // therefore never give two cameras a common value.
  c->device = device;
  c->area = area;
  c->pos = {{base + 1, base + 2, base + 3}, base + 4, base + 5, base + 6};
  c->lens.center = {base + 7, base + 8};
  // Both scales are equal because the parameter vector has a single entry for them; unequal scales
  // could not survive a round trip.
  c->scale = {base + 9, base + 9};
  c->lens.crv = {base + 10, base + 11, base + 12, base + 13};
  // Update comes last, since it derives the view matrix and the area figures from the fields set
  // above.
  c->Update();
}

// The vector's order is not the order of the mask bits. Roll precedes pitch, and the lens curve
// runs from its highest coefficient down to the first: the full mask 0xFBFF gives 113, 112, 111,
// 110. Bits 4 and 5 select yaw and pitch, bit 8 the centre's x and bit 12 the curve's first
// coefficient, as the shorter rows show.
TEST(CalParams, PackingTable) {
  SizedDevice dev(1280, 800);
  TQVCamera c;
  distinct_camera(&c, 100, &dev.device, {0, 0, 1, 1});
  struct Case {
    uint32_t mask;
    std::vector<float> want;
  } cases[] = {
      {0xF0FF, {101, 102, 103, 104, 106, 105, 113, 112, 111, 110}},
      {0x10FF, {101, 102, 103, 104, 106, 105, 110}},
      {0x1FF, {101, 102, 103, 104, 106, 105, 107}},
      {0x1030, {104, 105, 110}},
      {0xFBFF, {101, 102, 103, 104, 106, 105, 107, 108, 109, 113, 112, 111, 110}},
      {0xF0, {104, 106, 105}},
      {0x488, {}},  // bits 3, 7 and 10 select nothing
  };
  EXPECT_EQ(cal_param_mask, 0xF0FFu) << "the initial selection";
  for (const Case& k : cases) {
    CalParamMaskScope scope(k.mask);
    float f[kCalParamMax + 1];
    double d[kCalParamMax + 1];
    // The counts are asserted, not merely expected: with a short vector the loop below would read
    // entries that were never written.
    ASSERT_EQ(cal_pack_params_f(f, &c), (int32_t)k.want.size()) << std::hex << k.mask;
    ASSERT_EQ(cal_pack_params(d, &c), (int32_t)k.want.size()) << std::hex << k.mask;
    for (size_t i = 0; i < k.want.size(); ++i) {
      EXPECT_EQ(f[i], k.want[i]) << std::hex << k.mask << " entry " << i;
      EXPECT_EQ(d[i], k.want[i]) << std::hex << k.mask << " entry " << i;
    }
  }
  EXPECT_EQ(cal_param_mask, 0xF0FFu) << "each scope restores the mask";
}

// Camera a is packed, its vector is unpacked into b, and b is packed again. Only the selected
// parameters travel, so the two vectors are compared and not the whole cameras, except under the
// mask that selects everything.
TEST(CalParams, UnpackIsTheExactInverseForEveryArea) {
  SizedDevice dev(1280, 800);
  // The areas are the full picture, its right half, its lower half, the right half mirrored
  // horizontally, and the full picture mirrored both ways.
  const rect_f32 areas[] = {{0, 0, 1, 1}, {0.5f, 0, 1, 1}, {0, 0.5f, 1, 1}, {1, 0, 0.5f, 1}, {1, 1, 0, 0}};
  for (const rect_f32& area : areas) {
    for (uint32_t mask : {0xFBFFu, 0xF0FFu, 0x1FFu, 0x1030u}) {
      SCOPED_TRACE(std::to_string(area.left) + "," + std::to_string(area.top) + " mask " +
                   std::to_string(mask));
      CalParamMaskScope scope(mask);
      TQVCamera a, b;
      distinct_camera(&a, 300, &dev.device, area);
      // b starts from base 0 while a has base 300, so an entry that unpacking skipped would still
      // differ when b is packed again.
      distinct_camera(&b, 0, &dev.device, area);
      float f[kCalParamMax];
      double d[kCalParamMax];
      const int32_t n = cal_pack_params_f(f, &a);
      EXPECT_EQ(cal_unpack_params(&b, f), n);
      float again[kCalParamMax];
      ASSERT_EQ(cal_pack_params_f(again, &b), n);
      // The bytes are compared, without a tolerance. A centre converted to area pixels and back
      // with the slightest rounding would fail here.
      EXPECT_EQ(memcmp(f, again, sizeof(float) * (size_t)n), 0) << "no drift through the area";
      // Of the four masks only this one selects the centre's y and the scale, so the fields can be
      // compared directly only here.
      if (mask == 0xFBFFu) {
        EXPECT_EQ(b.lens.center.x, a.lens.center.x);
        EXPECT_EQ(b.lens.center.y, a.lens.center.y);
        EXPECT_EQ(b.scale.x, a.scale.x);
        EXPECT_EQ(b.scale.y, a.scale.y);
        EXPECT_EQ(memcmp(b.view.m, a.view.m, sizeof a.view.m), 0) << "unpacking updates the camera";
      }
      // A third camera takes the double vector, so that nothing left in b by the float path can
      // hide a missing entry. A float widened to double and narrowed again keeps its value, which
      // is why the bytes can still be equal.
      TQVCamera e;
      distinct_camera(&e, 0, &dev.device, area);
      EXPECT_EQ(cal_pack_params(d, &a), n);
      EXPECT_EQ(cal_unpack_params_d(&e, d), n);
      ASSERT_EQ(cal_pack_params_f(again, &e), n);
      EXPECT_EQ(memcmp(f, again, sizeof(float) * (size_t)n), 0) << "the double vector alike";
    }
  }
}

// The scales start unequal and neither is 1.25, so both expectations hold only if the one entry is
// written to x and to y.
TEST(CalParams, ScaleEntrySetsBothScales) {
  CalParamMaskScope scope(CAL_SCALE);
  TQVCamera c;
  c.scale = {1.05f, 0.95f};
  const float v = 1.25f;
  EXPECT_EQ(cal_unpack_params(&c, &v), 1);
  EXPECT_EQ(c.scale.x, 1.25f);
  EXPECT_EQ(c.scale.y, 1.25f);
}

// --- qvsvm.cal -------------------------------------------------------------------------------

// A core object with four cameras over a 1280 x 800 device and a base directory.
struct CalFileFixture : ::testing::Test {
  void SetUp() override {
    dir = FreshDir();
    plat_set_appdata_dir(dir.c_str());
    // With this root the home directory of the device, /home/root, lies inside the test's own
    // folder; home() below names the same place.
    plat_set_device_root((dir + "/device").c_str());
    ASSERT_EQ(Shell("mkdir -p '" + dir + "/device/home/root' '" + dir + "/base'"), 0);
    core = new TQVSVM();
    qv::rcm_strdup(&core->base_dir, (dir + "/base/").c_str());
    for (int i = 0; i < 4; ++i) add_camera(kNames[i]);
  }
  void TearDown() override {
    delete core;
    // These directories are settings of the process, not of the core, so they are reset for the
    // tests that follow in the same process.
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
  }
  TQVCamera* add_camera(const char* name) {
    auto* c = new TQVCamera;
    c->device = &dev.device;
    // The list holds the raw camera pointer in the entry's data field, which is what cam() casts
    // back.
    qv::rcm_named_add(&core->cameras, name, c);
    return c;
  }
  TQVCamera* cam(int i) { return static_cast<TQVCamera*>(core->cameras[i].data); }
  // Leaves the first n cameras in the list.
  void keep_cameras(int n) {
    // Entries are taken from the end, and each camera and its name are released before the list is
    // shortened, because afterwards the pointers can no longer be reached. With n = 0 the list
    // ends up empty.
    for (int i = qv::rcm_length(core->cameras) - 1; i >= n; --i) {
      delete cam(i);
      qv::rcm_free(&core->cameras[i].name);
    }
    qv::rcm_resize(&core->cameras, n, sizeof(qv::rcm_named_entry));
  }
  void set_distinct(float base) {
    // The first two cameras see the full picture, the third its left half and the fourth its right
    // half mirrored, so the file tests also cover partial and mirrored areas.
    const rect_f32 areas[4] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 0.5f, 1}, {1, 0, 0.5f, 1}};
    for (int i = 0; i < qv::rcm_length(core->cameras); ++i)
      distinct_camera(cam(i), base + 20 * i, &dev.device, areas[i]);
    // The description is filled as 19 consecutive floats, the 76 bytes the file stores. With base
    // 100 its first field, length, becomes 1100 and its last, anchor_y, 1118. A field added to the
    // structure or moved within it changes these expectations.
    float* spec = reinterpret_cast<float*>(core->vehicle);
    for (int i = 0; i < 19; ++i) spec[i] = base + 1000 + i;
  }
  std::string home() const { return dir + "/device/home/root/"; }
  std::string base() const { return dir + "/base/"; }

  static constexpr const char* kNames[4] = {"front", "rear", "left", "right"};
  std::string dir;
  // The cameras point into this device. It is a member of the fixture, so it is destroyed only
  // after TearDown has deleted the core.
  SizedDevice dev{1280, 800};
  // This starts as null because a failed assertion in SetUp can end it before the core is made;
  // TearDown still runs then, and deleting null does nothing.
  TQVSVM* core = nullptr;
};

// The file as a python3 struct writer makes it from the same numbers.
std::string python_file(float base, int cameras, bool with_description) {
  // The numbers pass through decimal text with six places, which loses nothing because the tests
  // use whole numbers. The comma left after the last value is valid in a Python call.
  std::string values;
  for (int i = 0; i < cameras; ++i) {
    const float b = base + 20 * i;
    // This repeats the order of the full parameter vector by hand, roll before pitch and the curve
    // backwards, so that the file is checked against something other than the packing code.
    const float v[13] = {b + 1, b + 2, b + 3,  b + 4,  b + 6,  b + 5, b + 7,
                         b + 8, b + 9, b + 13, b + 12, b + 11, b + 10};
    for (float x : v) values += std::to_string(x) + ",";
  }
  int count = 13 * cameras;
  if (with_description) {
    for (int i = 0; i < 19; ++i) values += std::to_string(base + 1000 + i) + ",";
    count += 19;
  }
  const std::string out = qvx_test::test_path("python_cal.bin");
  const std::string cmd = "python3 -c \"import struct,sys; open(sys.argv[1],'wb').write(struct.pack('<" +
                          std::to_string(count) + "f'," + values + "))\" '" + out + "'";
  EXPECT_EQ(Shell(cmd), 0) << cmd;
  return ReadFile(out);
}

TEST_F(CalFileFixture, FourCamerasRoundTripAndEqualAStructWriter) {
  set_distinct(100);
  ASSERT_TRUE(core->WriteCalibrationFile("qvsvm.cal"));
  const std::string bytes = ReadFile(base() + "qvsvm.cal");
  // Four cameras of 13 floats make 208 bytes, and the description's 19 floats add 76.
  EXPECT_EQ(bytes.size(), 284u);
  EXPECT_EQ(bytes, python_file(100, 4, true)) << "little-endian f32, every parameter, then the description";
  EXPECT_FALSE(FileExists(base() + "qvsvm.cal.tmp"));

  std::vector<std::string> before;
  for (int i = 0; i < 4; ++i) before.push_back(std::string((char*)&cam(i)->pos, sizeof(CAM_POS)));
  const QV_VEHICLE_SPEC spec = *core->vehicle;
  // All values in memory are replaced before the read, so whatever equals the saved copies
  // afterwards must have come from the file.
  set_distinct(0);
  EXPECT_TRUE(core->ReadCalibrationFile(false)) << "the description was read";
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string((char*)&cam(i)->pos, sizeof(CAM_POS)), before[i]) << i;
    EXPECT_EQ(cam(i)->lens.center.x, 107 + 20 * i)
        << "the centre as the camera held it, also for partial areas";
    EXPECT_EQ(cam(i)->lens.crv.w, 113 + 20 * i);
  }
  EXPECT_EQ(memcmp(core->vehicle, &spec, sizeof spec), 0);
}

// The two files carry different bases, so one coordinate tells which was read: 501 is the home
// file and 101 the one in the base directory. Each file is removed in turn to reach the next
// fallback.
TEST_F(CalFileFixture, HomeFileWinsOverTheBaseDirectory) {
  set_distinct(100);
  ASSERT_TRUE(core->WriteCalibrationFile("qvsvm.cal"));
  set_distinct(500);
  ASSERT_TRUE(core->WriteCalibrationFileToHome(true, "qvsvm.cal"));
  set_distinct(0);
  EXPECT_TRUE(core->ReadCalibrationFile(true));
  EXPECT_EQ(cam(0)->pos.coord.x, 501);
  EXPECT_EQ(core->vehicle->length, 1500);
  ASSERT_EQ(remove((home() + "qvsvm.cal").c_str()), 0);
  EXPECT_TRUE(core->ReadCalibrationFile(true)) << "then the one next to the configuration";
  EXPECT_EQ(cam(0)->pos.coord.x, 101);
  ASSERT_EQ(remove((base() + "qvsvm.cal").c_str()), 0);
  set_distinct(0);
  EXPECT_FALSE(core->ReadCalibrationFile(true)) << "no file: false, nothing changed";
  EXPECT_EQ(cam(0)->pos.coord.x, 1);
}

TEST_F(CalFileFixture, CamerasWithoutDescription) {
  set_distinct(100);
  ASSERT_TRUE(core->WriteCalibrationFileToHome(false, "four.cal"));
  EXPECT_EQ(ReadFile(home() + "four.cal"), python_file(100, 4, false)) << "52 bytes a camera, nothing more";
  // 208 bytes with four cameras: the cameras are read, the answer is false, the description stays
  set_distinct(0);
  const QV_VEHICLE_SPEC spec = *core->vehicle;
  EXPECT_FALSE(core->ReadCalibrationFileFrom((home() + "four.cal").c_str()));
  // 163 is base 100 plus 60 for the fourth camera plus 3 for z. The last record was thus applied
  // although the call returned false, which here reports only that no description was read.
  EXPECT_EQ(cam(3)->pos.coord.z, 163);
  EXPECT_EQ(memcmp(core->vehicle, &spec, sizeof spec), 0);

  keep_cameras(1);
  ASSERT_TRUE(core->WriteCalibrationFileToHome(false, "one.cal"));
  EXPECT_EQ(ReadFile(home() + "one.cal").size(), 52u);
}

TEST_F(CalFileFixture, FourCameraFileReadWithTwoCameras) {
  set_distinct(100);
  ASSERT_TRUE(core->WriteCalibrationFile("qvsvm.cal"));
  // The file keeps four records while the core now has two cameras. The description must be found
  // behind all four, at byte 208, and not behind the second record at byte 104.
  keep_cameras(2);
  set_distinct(0);
  EXPECT_TRUE(core->ReadCalibrationFile(false));
  EXPECT_EQ(cam(0)->pos.coord.x, 101);
  EXPECT_EQ(cam(1)->pos.coord.x, 121);
  EXPECT_EQ(core->vehicle->length, 1100) << "the true description, the file's last 76 bytes";
  EXPECT_EQ(core->vehicle->anchor_y, 1118);
}

TEST_F(CalFileFixture, AnyOtherSizeChangesNothing) {
  // The sizes lie just beside valid ones, such as 51 and 53 around one record or 75 and 77 around
  // a lone description. Five records, 260 bytes or 336 with a description, are refused although
  // the arithmetic would fit: four is the limit.
  for (size_t size : {1u, 51u, 53u, 75u, 77u, 104u + 75u, 285u, 5u * 52u, 5u * 52u + 76u, 400u}) {
    SCOPED_TRACE(size);
    WriteFile(home() + "qvsvm.cal", std::string(size, '\x11'));
    set_distinct(0);
    // The capture is made anew for each size, so every refusal has to log its own message.
    qvx_test::LogCapture log;
    EXPECT_FALSE(core->ReadCalibrationFile(true));
    EXPECT_EQ(cam(0)->pos.coord.x, 1) << "cameras untouched";
    EXPECT_EQ(core->vehicle->length, 1000) << "description untouched";
    EXPECT_TRUE(log.contains_text('!', "bytes: not 52 per camera")) << log.dump();
  }
  // the valid sizes, one more record each
  for (int32_t k = 0; k <= 4; ++k) {
    // A size can never fit both forms, because 76 is not a multiple of 52: the remainder is 0
    // without a description and 24 with one. For k = 0 both an empty file and a description alone
    // are valid layouts.
    int32_t records = -1;
    bool described = true;
    EXPECT_TRUE(CalFileLayout((size_t)(52 * k), &records, &described));
    EXPECT_EQ(records, k);
    EXPECT_FALSE(described);
    EXPECT_TRUE(CalFileLayout((size_t)(52 * k + 76), &records, &described));
    EXPECT_EQ(records, k);
    EXPECT_TRUE(described);
  }
}

TEST_F(CalFileFixture, ReadingFromAPathClearsTheSecondLensRecord) {
  set_distinct(100);
  ASSERT_TRUE(core->WriteCalibrationFile("other.cal"));
  // The file does not hold this value and set_distinct does not touch it, so the zero expected
  // below can come only from the read.
  cam(1)->lens_saved.fov = 77;
  set_distinct(0);
  EXPECT_TRUE(core->ReadCalibrationFileFrom("other.cal")) << "relative to the base directory";
  EXPECT_EQ(cam(1)->lens_saved.fov, 0);
  EXPECT_EQ(cam(1)->pos.coord.x, 121);
}

TEST_F(CalFileFixture, AFailedWriteKeepsTheOldFile) {
  set_distinct(100);
  ASSERT_TRUE(core->WriteCalibrationFile("qvsvm.cal"));
  const std::string old = ReadFile(base() + "qvsvm.cal");
  set_distinct(0);
  qvx_test::LogCapture log;
  {
    // no file may grow past 64 bytes: the write fails part way
    qvx_test::FileSizeLimit limit(64);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(core->WriteCalibrationFile("qvsvm.cal"));
  }
  EXPECT_EQ(ReadFile(base() + "qvsvm.cal"), old);
  EXPECT_TRUE(log.contains_text('!', "cannot write")) << log.dump();
  // The cache is removed first, so that its presence afterwards is the work of the failing call
  // and not of an earlier one.
  remove((base() + "qvsvm0120.qvs").c_str());
  EXPECT_FALSE(core->WriteCalibrationFile("missing/dir/qvsvm.cal"));
  EXPECT_TRUE(FileExists(base() + "qvsvm0120.qvs")) << "the parking-sensor cache is refreshed all the same";
  EXPECT_EQ(ReadFile(base() + "qvsvm0120.qvs").substr(0, 4), "ZMv0");
}

// --- calibration-tool file set -----------------------------------------------------------------

TEST(ToolFiles, NamesOfTheSet) {
  struct Case {
    const char* package;
    int style;
    const char* display;
    const char* file;
    const char* config;
  } cases[] = {
      {"cfg/svm.conf.js.qvs", 0, "f0", "svm.conf.js.qvs", "svm"},
      {"cfg/svm.conf.js.qvs", 3, "f3", "svm.conf.js.qvs", "svm"},
      {"C:\\cfg\\car.qvs", 1, "f1", "car.qvs", "car"},
      {"plain", 2, "f2", "plain", "plain"},
      {"", 0, "f0", "", ""},
  };
  for (const Case& c : cases) {
    // The file name starts after the last slash or backslash, and the configuration name ends at
    // the first dot, not the last: svm.conf.js.qvs gives svm. A name with neither is taken whole,
    // and an empty path gives empty names.
    const ToolFileNames n = ToolFileNamesOf(c.package, c.style);
    EXPECT_EQ(n.display, c.display);
    EXPECT_EQ(n.package, c.file) << c.package;
    EXPECT_EQ(n.config, c.config) << c.package;
  }
}

TEST(ToolFiles, CopyFileCommit) {
  const std::string dir = FreshDir();
  WriteFile(dir + "/empty", "");
  EXPECT_TRUE(CopyFileCommit((dir + "/empty").c_str(), (dir + "/empty.copy").c_str()));
  EXPECT_TRUE(FileExists(dir + "/empty.copy")) << "an empty source gives an empty target";
  EXPECT_EQ(ReadFile(dir + "/empty.copy"), "");
  // The length, 12305 bytes, is no multiple of 4096, so a copy made in such blocks ends with a
  // short one. The pattern runs through all byte values, zero included.
  std::string big(3 * 4096 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 7);
  WriteFile(dir + "/big", big);
  EXPECT_TRUE(CopyFileCommit((dir + "/big").c_str(), (dir + "/big.copy").c_str()));
  EXPECT_EQ(ReadFile(dir + "/big.copy"), big);
  // A missing source must fail without leaving a target behind; the last case fails on the
  // target's side, in a folder that does not exist.
  EXPECT_FALSE(CopyFileCommit((dir + "/none").c_str(), (dir + "/none.copy").c_str()));
  EXPECT_FALSE(FileExists(dir + "/none.copy"));
  EXPECT_FALSE(CopyFileCommit((dir + "/big").c_str(), (dir + "/no/such/dir").c_str()));
}

TEST(ToolFiles, SaveAnswersWhetherTheSetWasWritten) {
  const std::string dir = FreshDir();
  plat_set_appdata_dir(dir.c_str());
  TQVSVM* core = new TQVSVM();
  qv::rcm_strdup(&core->package_path, (dir + "/svm.conf.js.qvs").c_str());
  WriteFile(dir + "/svm.conf.js.qvs", "package bytes");
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/out'"), 0);
  EXPECT_EQ(core->SaveCalibrationToolFiles((dir + "/out/").c_str(), true), 1);
  EXPECT_EQ(ReadFile(dir + "/out/svm.conf.js.qvs"), "package bytes");
  EXPECT_EQ(core->SaveCalibrationToolFiles((dir + "/out/").c_str(), false), 1);
  // The capture starts after the two successful saves, so the message can come only from the
  // failing one.
  qvx_test::LogCapture log;
  EXPECT_EQ(core->SaveCalibrationToolFiles((dir + "/missing/").c_str(), true), 0) << "the copy failed";
  EXPECT_TRUE(log.contains_text('!', "cannot copy")) << log.dump();
  delete core;
  plat_set_appdata_dir(nullptr);
}

// --- cameras at start-up -------------------------------------------------------------------------

TEST_F(CalFileFixture, StartUpBuildsCamerasReadsTheFileAndMirrorsMarkers) {
  // The fixture's cameras are removed so that the two in the list later are those start-up makes
  // from the configuration.
  keep_cameras(0);
  // a device of 1280 x 800 for the front camera
  auto* format = static_cast<QV_IMAGE*>(calloc(1, sizeof(QV_IMAGE)));
  format->plane_count = 1;
  format->planes[0].size = {1280, 800};
  qv::rcm_named_add(&core->image_formats, "fmt", format);
  auto* device = new TQVVideoCaptureDevice;
  device->image_format = format;
  qv::rcm_named_add(&core->capture_devices, "cam0", device);
  // The file holds two cameras and a description, in the home directory. Its values, such as 101
  // and 127 for the centre of the second camera, must replace what the configuration or the
  // defaults set.
  WriteFile(home() + "qvsvm.cal", python_file(100, 2, true));

  gl_pin_driver();
  QVS_HOST host{nullptr, nullptr, 0, nullptr, QVS_HOST_OFFSCREEN};
  const std::string config =
      "{ display: { d: { size: { width: 64, height: 48 } } }, camera_config: 'cc', camera: {"
      " front: { device: 'cam0', area: { left: 0.5, top: 0, right: 0, bottom: 1 },"
      "   cal_info: [{ pos_img: { x: 100, y: 50 } }, { pos_img: { x: 7, y: 8 }, blks: { x: 2, y: 2 } }] },"
      " rear: { lens: { fov: 180 }, cal_th: 12 } } }";
  ::testing::internal::CaptureStdout();
  const bool ok = qvsvm_test::InitFromText(core, config, &host);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The result is checked only after the output has been taken back, since an assertion leaving
  // the test earlier would leave stdout captured.
  ASSERT_TRUE(ok);

  EXPECT_STREQ(core->camera_config, "cc");
  ASSERT_EQ(qv::rcm_length(core->cameras), 2);
  EXPECT_STREQ(core->cameras[0].name, "front");
  TQVCamera* front = cam(0);
  TQVCamera* rear = cam(1);
  EXPECT_EQ(Count(out, "null\n"), 1u) << "one camera without markers: " << out;
  EXPECT_EQ(front->device, device);
  EXPECT_EQ(front->pos.coord.x, 101) << "the calibration file over the configuration";
  EXPECT_EQ(rear->lens.center.x, 127);
  EXPECT_EQ(rear->lens.fov, 180) << "what the file does not hold stays configured";
  EXPECT_EQ(rear->cal_th, 12);
  EXPECT_EQ(rear->lens.axis.z, 1) << "defaults under the configuration";
  EXPECT_TRUE(core->vehicle_from_calibration);
  EXPECT_EQ(core->vehicle->length, 1100);
  // updated with the device's size, markers mirrored into the area's orientation
  EXPECT_EQ(front->area_size[0], 640);
  // The area runs from 0.5 to 0, so it is 640 pixels wide and mirrored, and x = 100 becomes 640 -
  // 100 = 540. The second marker has a block grid and keeps 7 instead of becoming 633.
  EXPECT_EQ(front->cal_info[0].pos_img.x, 540) << "single point: area width - x";
  EXPECT_EQ(front->cal_info[0].pos_img.y, 50) << "not mirrored vertically";
  EXPECT_EQ(front->cal_info[1].pos_img.x, 7) << "grid markers stay";
  EXPECT_NE(front->view.m[14], 0) << "the view matrix was built";
}

}  // namespace
