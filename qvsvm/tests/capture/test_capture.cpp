// Capture drivers and devices, and the capture-file driver: devices built from the
// configuration and opened through the interface table, the three kinds of capture entry, the
// tile rules, the host exports and the capture dumps.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/qvsvm_capture.h"
#include "capture_record_support.h"
#include "codec.h"
#include "chars.h"
#include "core_test_support.h"
#include "driver/qv_cap_file.h"
#include "gl_headless.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_main.h"
#include "log_capture.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "scene/qvsvm_camera.h"
#include "stream.h"

using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;
using qvx_test::LogCapture;
using Bytes = std::vector<uint8_t>;

namespace {

// The text has unquoted keys and single quotes, and the device lists below end in a comma, so it
// depends on the configuration parser being more lenient than strict JSON.
std::string config_of(const std::string& capture) {
  return "{ display: { d: { desc: 'x', size: { width: 32, height: 24 } } }, capture: {" + capture + "} }";
}

// image_format "f": w x h of the pixel format; one driver "drv" of the path; devices named
// "dev<i>" with ids id0 .. idn-1 (their last character is the tile).
std::string capture_of(int w, int h, int devices, const char* path = "cap_v4l2",
                       const char* format = "BGRA") {
  // bytes_per_line is w * 4 whatever the format, so the text describes four-byte pixels. With w =
  // 8 a row has 32 bytes.
  std::string s = "image_format: { f: { pixel_format: '" + std::string(format) +
                  "', planes: [ { size: { width: " + std::to_string(w) + ", height: " + std::to_string(h) +
                  " }, bytes_per_line: " + std::to_string(w * 4) + " } ] } }, driver: { drv: { path: '" +
                  path + "' } }, device: {";
  for (int i = 0; i < devices; ++i)
    s += " dev" + std::to_string(i) + ": { driver: 'drv', dev_id: 'id" + std::to_string(i) +
         "', image_format: 'f' },";
  return s + " }";
}

// Runs a core against the capture-file driver inside a fresh folder. A test writes its pictures
// and the list, calls Start to open the devices, adds cameras if it needs them, and captures with
// Frame. The driver keeps its state for the whole process, hence the reset on both sides of each
// test.
struct Capture : ::testing::Test {
  void SetUp() override {
    gl_pin_driver();
    dir = qvsvm_test::FreshDir();
    // Both roots point to the same folder, so the list file lies directly in it and the stick's
    // folder is its run/media/sda1.
    plat_set_appdata_dir(dir.c_str());
    plat_set_device_root(dir.c_str());
    ResetDriver();
    core = new TQVSVM();
    qv::rcm_strdup(&core->base_dir, dir.c_str());
    host = QVS_HOST{nullptr, nullptr, 0, nullptr, QVS_HOST_OFFSCREEN};
    // The core keeps a pointer to the fixture's member, so host has to outlive it; TearDown
    // deletes the core while the fixture still exists.
    core->host = &host;
  }
  void TearDown() override {
    // Deleting the core has to close the devices it opened, which the next line checks by the
    // driver's own count. It therefore comes before the reset and before the roots are cleared.
    delete core;
    EXPECT_EQ(cap_file_state().devices, 0);
    ResetDriver();
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
  }
  // Frees the strings before the array that holds them. loaded = -1 says that no entry is in the
  // buffers, so entry 0 counts as new, and tile_set = false lets the next device opened choose the
  // tile size. The device count is left alone, so a leaked device still shows.
  static void ResetDriver() {
    CapFileState& s = cap_file_state();
    for (int32_t i = 0; i < qv::rcm_length(s.list); ++i) qv::rcm_free(&s.list[i]);
    qv::rcm_free(&s.list);
    qv::rcm_free(&s.base);
    s.current = 0;
    s.loaded = -1;
    s.play = false;
    s.tile_set = false;
  }
  bool Start(const std::string& capture) { return qvsvm_test::InitFromText(core, config_of(capture), &host); }
  TQVVideoCaptureDevice* Device(int i) {
    return static_cast<TQVVideoCaptureDevice*>(core->capture_devices[i].data);
  }
  // Cameras 0 .. n-1 on devices 0 .. n-1, areas as given (default: unmirrored).
  void AddCameras(int n, std::vector<rect_f32> areas = {}) {
    for (int i = 0; i < n; ++i) {
      auto* cam = new TQVCamera();
      // A camera beyond the last device gets a null device, which the tests use to check the
      // answer for a camera without one.
      cam->device = i < qv::rcm_length(core->capture_devices) ? Device(i) : nullptr;
      if (i < (int)areas.size()) cam->area = areas[i];
      qv::rcm_named_add(&core->cameras, ("cam" + std::to_string(i)).c_str(), cam);
    }
  }
  // Each entry becomes one line and an empty string becomes an empty line, so the position in the
  // vector is the entry's index. The driver looks for the file when it captures, so the list must
  // exist before the first frame that is to succeed.
  void List(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& e : entries) text += e + "\n";
    WriteFile(dir + "/cap_file.list", text);
  }
  // One frame's capture and release.
  bool Frame() {
    // The result is kept in a variable so that the frames are released after a failed capture as
    // well.
    const bool ok = core->CaptureCameras();
    core->ReleaseCaptureFrames();
    return ok;
  }
  // Returns a copy, since the driver reuses its buffer and a later frame would change a picture
  // held by pointer.
  Bytes Mosaic() const {
    const CapFileState& s = cap_file_state();
    return Bytes(s.mosaic_bgra, s.mosaic_bgra + cap_file_buffer_size());
  }
  // The driver stores the tiles one after another, unlike the mosaic, where they stand side by
  // side in every row. For 8 x 4 a tile has 128 bytes, so tile 2 starts at byte 256.
  Bytes Tile(int t) const {
    const CapFileState& s = cap_file_state();
    const size_t n = (size_t)s.tile_width * s.tile_height * 4;
    return Bytes(s.tiles_bgra + t * n, s.tiles_bgra + (t + 1) * n);
  }

  std::string dir;
  TQVSVM* core = nullptr;
  QVS_HOST host{};
};

// A raw BGRA mosaic of 4 tiles of w x h whose every byte tells tile, position and a seed.
Bytes raw_mosaic(int w, int h, int seed) {
  // Four tiles of w * h pixels at 4 bytes each make w * h * 16. The last term grows by 3 with each
  // tile row: for w = 8 and seed 1, byte 0 is 31 and byte 32, the first of tile 1, is 224 + 31 + 3
  // = 258, stored as 2.
  Bytes m((size_t)w * h * 16);
  for (size_t i = 0; i < m.size(); ++i) m[i] = (uint8_t)(i * 7 + seed * 31 + i / (w * 4) * 3);
  return m;
}

// Cuts tile t out of the mosaic row by row. A mosaic row has w * 16 bytes and the tile begins t *
// w * 4 into it: for w = 8, tile 2 in row 1 starts at 128 + 64 = 192.
Bytes tile_of_mosaic(const Bytes& m, int w, int h, int t) {
  Bytes out;
  for (int y = 0; y < h; ++y) {
    const auto row = m.begin() + (long)(y * w * 16 + t * w * 4);
    out.insert(out.end(), row, row + w * 4);
  }
  return out;
}

// The string is built from iterators, so zero bytes inside the picture are kept.
void write_bytes(const std::string& path, const Bytes& b) {
  WriteFile(path, std::string(b.begin(), b.end()));
}

// Certain widths are taken as a mosaic of four and give a quarter as the tile width (2560 gives
// 640), while 1280 and 100 are themselves the tile's width.
TEST_F(Capture, MosaicWidthsGiveTileWidths) {
  QV_CAPTURE_INTERFACE io{};
  ASSERT_EQ(init_interface_of_cap_file(&io), 1);
  const struct {
    int16_t width;
    int tile;
  } cases[] = {{2560, 640},  {2880, 720},  {3200, 800},  {4096, 1024},
               {5120, 1280}, {7680, 1920}, {1280, 1280}, {100, 100}};
  for (const auto& c : cases) {
    QV_IMAGE f{};
    f.plane_count = 1;
    f.planes[0] = {{c.width, 4}, c.width * 4, nullptr};
    void* d = io.open("x", &f, qv::QV_UNDEFINED);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(cap_file_state().tile_width, c.tile);
    // Setting "state" to "closed" closes the device as close() does. Without it the next width
    // would meet the tile size of a device that is still open, and TearDown would count it.
    EXPECT_EQ(io.set(d, "state", "closed"), 1);
  }
  // plane_count stays 0 here, and the open still takes the size from planes[0]. The buffer holds
  // the whole mosaic: 5120 * 960 * 4 = 19660800 bytes.
  QV_IMAGE f{};
  f.planes[0] = {{5120, 960}, 5120 * 4, nullptr};
  void* d = io.open("cam", &f, qv::QV_UNDEFINED);
  EXPECT_EQ(cap_file_state().tile_width, 1280);
  EXPECT_EQ(cap_file_state().tile_height, 960);
  EXPECT_EQ(cap_file_buffer_size(), 19660800u);
  io.close(d);
  // Without an image format there is no size to take, so no device is opened.
  EXPECT_EQ(io.open("cam", nullptr, qv::QV_UNDEFINED), nullptr);
}

// The driver has four tiles and accepts four devices. The fifth keeps a null handle and gets no
// frame, but neither the start nor the capture fails because of it.
TEST_F(Capture, FiveDevicesFourOpenedCapturedAndClosed) {
  List({"mosaic.raw"});
  write_bytes(dir + "/mosaic.raw", raw_mosaic(8, 4, 1));
  ASSERT_TRUE(Start(capture_of(8, 4, 5)));
  EXPECT_TRUE(core->flags.load() & QVSVM_CAPTURE_READY);
  EXPECT_EQ(qv::rcm_length(core->capture_devices), 5);
  EXPECT_EQ(cap_file_state().devices, 4);
  for (int i = 0; i < 4; ++i) EXPECT_NE(Device(i)->handle, nullptr) << i;
  EXPECT_EQ(Device(4)->handle, nullptr);
  // A second call succeeds without opening anything again; otherwise the driver's count would not
  // stay at 4.
  EXPECT_TRUE(core->InitVideoCaptureDevices());  // once only
  EXPECT_EQ(cap_file_state().devices, 4);
  ASSERT_TRUE(core->CaptureCameras());
  for (int i = 0; i < 4; ++i) {
    const QV_IMAGE& img = Device(i)->image;
    EXPECT_NE(Device(i)->frame, nullptr);
    EXPECT_EQ(img.pixel_format, fourcc_strn_("BGRA", 4));
    EXPECT_EQ(img.plane_count, 1);
    EXPECT_EQ(img.planes[0].size.width, 8);
    EXPECT_EQ(img.planes[0].bytes_per_line, 32);
    // One tile is 8 * 4 * 4 = 128 bytes. Device i has the id "id<i>", whose last digit selects
    // tile i.
    EXPECT_EQ(Bytes(img.planes[0].data, img.planes[0].data + 128),
              tile_of_mosaic(raw_mosaic(8, 4, 1), 8, 4, i));
  }
  EXPECT_EQ(Device(4)->frame, nullptr);
  // Releasing clears the frame pointers but leaves the devices open; the handles go with
  // CloseCaptureDevices.
  core->ReleaseCaptureFrames();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Device(i)->frame, nullptr);
  core->CloseCaptureDevices();
  EXPECT_EQ(cap_file_state().devices, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Device(i)->handle, nullptr);
}

// Checks how the configuration becomes linked records. A three-letter pixel format is filled up
// with a blank, and plane_count follows the planes array (2) and not the configured 3. A device
// that names an unknown driver or format gets null pointers, and the start still succeeds.
TEST_F(Capture, ConfiguredRecords) {
  ASSERT_TRUE(
      Start("image_format: { f: { pixel_format: 'NV1', buffer_size: 12, plane_count: 3,"
            " planes: [ { size: { width: 8, height: 4 }, bytes_per_line: 8 },"
            "           { size: { width: 4, height: 2 }, bytes_per_line: 8 } ] } },"
            " driver: { drv: { path: 'cap_v4l2', options: { a: 1 } } },"
            " device: { one: { driver: 'drv', dev_id: 'cam2', image_format: 'f', options: 5 },"
            "           two: { driver: 'none', image_format: 'nothing' } }"));
  void* f = nullptr;
  ASSERT_TRUE(core->FindImageFormat("f", &f));
  const auto* img = static_cast<QV_IMAGE*>(f);
  EXPECT_EQ(img->pixel_format, fourcc_strn_("NV1 ", 4));
  EXPECT_EQ(img->buffer_size, 12);
  EXPECT_EQ(img->plane_count, 2);  // the array's length
  EXPECT_EQ(img->planes[1].size.width, 4);
  EXPECT_EQ(img->planes[1].bytes_per_line, 8);
  EXPECT_EQ(img->planes[0].data, nullptr);
  TQVVideoCaptureDriver* drv = nullptr;
  ASSERT_TRUE(core->FindCaptureDriver("drv", &drv));
  EXPECT_STREQ(drv->path, "cap_v4l2");
  EXPECT_EQ(qv::var_get_type(drv->options), qv::QV_TYPE_OBJ);
  EXPECT_EQ(Device(0)->driver, drv);
  EXPECT_STREQ(Device(0)->dev_id, "cam2");
  EXPECT_EQ(Device(0)->image_format, img);
  EXPECT_EQ(Device(1)->driver, nullptr);
  EXPECT_EQ(Device(1)->image_format, nullptr);
}

TEST_F(Capture, UnknownDriverPathLogsBothLines) {
  // The messages are written while the devices are opened, so the capture has to exist before
  // Start.
  LogCapture log;
  // The name of the function looked up is "init_interface_of_" followed by the driver's path, so
  // "cap_none" finds nothing and its device cannot be opened.
  ASSERT_TRUE(Start(capture_of(8, 4, 1, "cap_none")));
  EXPECT_TRUE(log.contains('!', "Cannot find initialize function init_interface_of_cap_none")) << log.dump();
  EXPECT_TRUE(log.contains('!', "Cannot open id0")) << log.dump();
  EXPECT_EQ(Device(0)->handle, nullptr);
  EXPECT_FALSE(Frame());  // never opened: every frame fails
  EXPECT_FALSE(Frame());
}

// d0 comes first and fixes the tile at 640 x 2. d1 is 2560 wide and a quarter of that is 640, so
// it fits; d2 with 320 does not and is refused, while the start goes on.
TEST_F(Capture, DevicesShareTheFirstTileSize) {
  LogCapture log;
  ASSERT_TRUE(
      Start("image_format: { a: { planes: [ { size: { width: 640, height: 2 } } ] },"
            " m: { planes: [ { size: { width: 2560, height: 2 } } ] },"
            " b: { planes: [ { size: { width: 320, height: 2 } } ] } },"
            " driver: { drv: { path: 'cap_v4l2' } },"
            " device: { d0: { driver: 'drv', dev_id: 'c0', image_format: 'a' },"
            " d1: { driver: 'drv', dev_id: 'c1', image_format: 'm' },"
            " d2: { driver: 'drv', dev_id: 'c2', image_format: 'b' } }"));
  EXPECT_NE(Device(0)->handle, nullptr);
  EXPECT_NE(Device(1)->handle, nullptr);  // 2560: the mosaic of the same tiles
  EXPECT_EQ(Device(2)->handle, nullptr);
  EXPECT_TRUE(log.contains('!', "Cannot open c2")) << log.dump();
}

TEST_F(Capture, MosaicSizedDeviceGetsTheMosaicAndTheIdPicksTheTile) {
  const int w = 640, h = 2, tile = w * h * 4;
  const Bytes m = raw_mosaic(w, h, 2);
  write_bytes(dir + "/m.raw", m);
  List({"m.raw"});
  ASSERT_TRUE(
      Start("image_format: { t: { planes: [ { size: { width: 640, height: 2 } } ] },"
            " m: { planes: [ { size: { width: 2560, height: 2 } } ] } },"
            " driver: { drv: { path: 'cap_v4l2' } },"
            " device: { whole: { driver: 'drv', dev_id: 'mosaic', image_format: 'm' },"
            " two: { driver: 'drv', dev_id: 'front2', image_format: 't' },"
            " none: { driver: 'drv', image_format: 't' } }"));
  // One loaded picture serves three views: the 2560-wide device sees all four tiles, "front2" sees
  // tile 2 by its last character, and the device without an id sees tile 0.
  ASSERT_TRUE(core->CaptureCameras());
  const QV_IMAGE& whole = Device(0)->image;
  EXPECT_EQ(whole.planes[0].size.width, 2560);
  EXPECT_EQ(Bytes(whole.planes[0].data, whole.planes[0].data + m.size()), m);
  const QV_IMAGE& two = Device(1)->image;
  EXPECT_EQ(two.planes[0].size.width, 640);
  EXPECT_EQ(Bytes(two.planes[0].data, two.planes[0].data + tile), tile_of_mosaic(m, w, h, 2));
  const QV_IMAGE& zero = Device(2)->image;  // no id: tile 0
  EXPECT_EQ(Bytes(zero.planes[0].data, zero.planes[0].data + tile), tile_of_mosaic(m, w, h, 0));
  core->ReleaseCaptureFrames();
  // a camera on the mosaic-sized device gets its own W x H tile from the host export
  AddCameras(2);
  // Camera 1 now shares the mosaic device with camera 0. That device's id names no tile, so the
  // export goes by the camera's index and returns tile 1. The frames are already released, which
  // shows that the export does not need a held frame.
  static_cast<TQVCamera*>(core->cameras[1].data)->device = Device(0);
  Bytes out(tile);
  int32_t ow = 0, oh = 0;
  uint32_t fmt = 0;
  ASSERT_EQ(qvsRetrieveFrame(1, out.data(), tile, &ow, &oh, &fmt), 0);
  EXPECT_EQ(ow, w);
  EXPECT_EQ(oh, h);
  EXPECT_EQ(out, tile_of_mosaic(m, w, h, 1));
}

TEST_F(Capture, FourPerCameraPngsOneOfAnotherSizeReadRaw) {
  const std::string big = dir + "/big", small = dir + "/small";
  ASSERT_EQ(Shell("mkdir -p '" + big + "' '" + small + "' && " QVX_MAKE_SCENE_PATH " '" + big +
                  "' 1280 960 > /dev/null && " QVX_MAKE_SCENE_PATH " '" + small + "' 640 480 > /dev/null"),
            0);
  const char* names[4] = {"front", "rear", "left", "right"};
  // Camera 2 gets the 640 x 480 picture and the others one of the tile's size, so a single entry
  // covers both ways of reading.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(Shell("cp '" + (i == 2 ? small : big) + "/scene_" + names[i] + ".png' '" + dir + "/cam" +
                    std::to_string(i) + ".png'"),
              0);
  // %d stands for the camera's number, so one list line names four files, cam0.png to cam3.png.
  List({"cam%d.png"});
  LogCapture log;
  ASSERT_TRUE(Start(capture_of(1280, 960, 4)));
  ASSERT_TRUE(Frame());
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string path = dir + "/cam" + std::to_string(i) + ".png";
    const Bytes tile = Tile(i);
    if (i == 2) {  // the file's own bytes, as far as they go
      // When the size does not match, the file is read as raw bytes. It is shorter than the tile,
      // so only its own length is compared, and the short read is what logs the second message
      // below.
      const std::string file = ReadFile(path);
      EXPECT_EQ(std::string(tile.begin(), tile.begin() + (long)file.size()), file);
      continue;
    }
    int w, h, n;
    uint8_t* rgba = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(rgba, nullptr);
    ASSERT_EQ(w * h * 4, (int)tile.size());
    size_t mismatches = 0;
    // stb_image gives R, G, B, A and the tile holds B, G, R, A, so bytes 0 and 2 are compared
    // crosswise. Counting the mismatches gives one failure instead of one for each of over a
    // million pixels.
    for (size_t p = 0; p < tile.size(); p += 4)
      mismatches += tile[p] != rgba[p + 2] || tile[p + 1] != rgba[p + 1] || tile[p + 2] != rgba[p] ||
                    tile[p + 3] != rgba[p + 3];
    EXPECT_EQ(mismatches, 0u);
    stbi_image_free(rgba);
    // The mosaic is also filled from the per-camera files, so both buffers show the same picture.
    EXPECT_EQ(tile_of_mosaic(Mosaic(), 1280, 960, i), tile);
  }
  EXPECT_TRUE(log.contains('!', "Cannot load file image " + dir +
                                    "/cam2.png: sizes are mismatching. needed:1280x960, read:640x480)"))
      << log.dump();
  EXPECT_TRUE(log.contains_text('!', "Cannot read image data from file: ")) << log.dump();
}

// The setter answers 0 for any of these indexes; after the frame the index is within the list, so
// -5 gives 0 and 99 gives 2. Each file has its own seed, so the mosaic tells which entry was
// really loaded.
TEST_F(Capture, EntryIndexIsClamped) {
  for (int i = 0; i < 3; ++i) write_bytes(dir + "/e" + std::to_string(i) + ".raw", raw_mosaic(8, 4, 10 + i));
  List({"e0.raw", "e1.raw", "e2.raw"});
  ASSERT_TRUE(Start(capture_of(8, 4, 1)));
  const struct {
    int32_t set;
    int shown;
  } cases[] = {{1, 1}, {-5, 0}, {2, 2}, {99, 2}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(qvsSetCaptureRawData(c.set), 0);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(cap_file_state().current.load(), c.shown);
    EXPECT_EQ(Mosaic(), raw_mosaic(8, 4, 10 + c.shown));
  }
}

// Nine steps are more than five entries need: the index has to stop at 4 and not start again from
// 0, and the frames after that still succeed.
TEST_F(Capture, PlayStopsAtTheLastEntry) {
  std::vector<std::string> entries;
  for (int i = 0; i < 5; ++i) {
    write_bytes(dir + "/p" + std::to_string(i) + ".raw", raw_mosaic(8, 4, i));
    entries.push_back("p" + std::to_string(i) + ".raw");
  }
  List(entries);
  ASSERT_TRUE(Start(capture_of(8, 4, 1)));
  cap_file_state().play = true;
  for (int frame = 0; frame < 9; ++frame) {
    AdvanceCapturePlay();
    ASSERT_TRUE(Frame());
  }
  EXPECT_EQ(cap_file_state().current.load(), 4);
  EXPECT_EQ(Mosaic(), raw_mosaic(8, 4, 4));
}

TEST_F(Capture, MissingFilesAndListsLoadNothing) {
  LogCapture log;
  ASSERT_TRUE(Start(capture_of(8, 4, 1)));
  // A missing list makes the whole frame fail, while a missing picture further down does not.
  EXPECT_FALSE(Frame());  // no list: no frame, and the list is tried again
  EXPECT_TRUE(log.contains('!', "Cannot find list file: " + dir + "/cap_file.list")) << log.dump();
  write_bytes(dir + "/a.raw", raw_mosaic(8, 4, 3));
  // Entry 0 is good. The others are an empty line, a missing file, a missing picture for each
  // camera and a missing raw capture for each camera, which are the different ways an entry can
  // fail to load.
  List({"a.raw", "", "gone.raw", "gone%d.png", "gone%d.raw,0"});
  ASSERT_TRUE(Frame());
  const Bytes a = Mosaic();
  for (int32_t i = 1; i < 5; ++i) {
    qvsSetCaptureRawData(i);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Mosaic(), a) << i;  // the previous pictures stay
    EXPECT_EQ(Tile(1), tile_of_mosaic(a, 8, 4, 1)) << i;
  }
}

TEST_F(Capture, ListLinesAndPaths) {
  ASSERT_TRUE(Start(capture_of(8, 4, 1)));
  // Blanks, tabs and a carriage return at a line's end are cut, while leading blanks stay. An
  // empty line keeps its place as a null entry, and the last line counts without a newline, which
  // makes 5 entries.
  WriteFile(dir + "/cap_file.list", "one \t\r\n\ntwo\n  three  \nlast");
  EXPECT_EQ(read_file_list(), 5);
  const CapFileState& s = cap_file_state();
  EXPECT_STREQ(s.list[0], "one");
  EXPECT_EQ(s.list[1], nullptr);
  EXPECT_STREQ(s.list[2], "two");
  EXPECT_STREQ(s.list[3], "  three");
  EXPECT_STREQ(s.list[4], "last");
  EXPECT_EQ(read_file_list(), 10);  // appended
  // A name is joined to the folder unless it starts with a dot, a slash or a backslash, or with a
  // drive letter and colon. In "ab:" the colon is the third character, so it is still a relative
  // name.
  const struct {
    const char* name;
    std::string path;
  } cases[] = {{"a.raw", dir + "/a.raw"}, {"./a.raw", "./a.raw"}, {"/x/a.raw", "/x/a.raw"},
               {"\\x\\a", "\\x\\a"},      {"C:\\a", "C:\\a"},     {"ab:", dir + "/ab:"}};
  for (const auto& c : cases) {
    char* p = ResolveCapturePath(c.name);
    EXPECT_EQ(std::string(p ? p : ""), c.path) << c.name;
    // The caller owns the returned path and has to free it.
    qv::rcm_free(&p);
  }
  EXPECT_EQ(ResolveCapturePath(""), nullptr);
}

// BT.601 in integers, as the NV12 frames of the integrated raw captures are to be read.
Bytes nv12_to_bgra_reference(const Bytes& nv12, int w, int h) {
  Bytes out((size_t)w * h * 4);
  auto clamp = [](int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Luma is offset by 16 and chroma by 128, and the factors are scaled by 256, so 128 is added
      // for rounding before the shift by 8. White with Y = 235 and neutral chroma gives (298 * 219
      // + 128) >> 8 = 255, and Y = 16 gives 0.
      const int c = nv12[(size_t)y * w + x] - 16;
      // Chroma follows the w * h luma bytes, one U,V pair for each 2 x 2 pixels. For 16 x 8, the
      // pixel x = 5, y = 3 uses bytes 128 + 16 + 4 = 148 and 149.
      const size_t uv = (size_t)w * h + (size_t)(y / 2) * w + (size_t)(x / 2) * 2;
      const int d = nv12[uv] - 128, e = nv12[uv + 1] - 128;
      uint8_t* o = &out[((size_t)y * w + x) * 4];
      o[0] = clamp((298 * c + 516 * d + 128) >> 8);
      o[1] = clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
      o[2] = clamp((298 * c + 409 * e + 128) >> 8);
      o[3] = 255;
    }
  return out;
}

// A linear congruential generator whose top 8 bits are used, since its low bits repeat after short
// periods. The same seed gives the same bytes, so a test can make a file's content again instead
// of reading it back.
Bytes noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (uint8_t& v : b) v = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
  return b;
}

TEST_F(Capture, RawCapturesOfTheHostInterface) {
  const int w = 16, h = 8, frames = 3;
  // An NV12 frame has 1.5 bytes per pixel: 16 * 8 * 3 / 2 = 192, so each file holds 3 * 192 = 576
  // bytes.
  const size_t frame = (size_t)w * h * 3 / 2;
  std::vector<Bytes> files(4);
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/raw'"), 0);
  for (int d = 0; d < 4; ++d) {
    files[d] = noise(frame * frames, 100 + d);
    write_bytes(dir + "/raw/ical.cap.d-" + std::to_string(d) + ".raw", files[d]);
  }
  // NV12 in two planes: luma rows, and chroma counted as two half-size planes of bytes
  std::string nv12 =
      "image_format: { f: { pixel_format: 'NV12', planes: [ { size: { width: 16, height: 8 },"
      " bytes_per_line: 16 }, { size: { width: 8, height: 4 }, bytes_per_line: 8 } ] } },"
      " driver: { drv: { path: 'cap_v4l2' } }, device: {";
  for (int d = 0; d < 4; ++d)
    nv12 += " d" + std::to_string(d) + ": { driver: 'drv', dev_id: 'c" + std::to_string(d) +
            "', image_format: 'f' },";
  // The devices must be open before the raw captures are loaded, because the number of frames
  // follows from the tile size.
  ASSERT_TRUE(Start(nv12 + " }"));
  AddCameras(4);
  EXPECT_EQ(qvsLoadCaptureRawData((dir + "/raw").c_str()), frames);
  const CapFileState& s = cap_file_state();
  ASSERT_EQ(qv::rcm_length(s.list), frames);
  // Each frame becomes a list entry of the form "path,frame". The %d stays in the text and is
  // filled in for each camera when the entry is loaded.
  EXPECT_EQ(std::string(s.list[2]), dir + "/raw/ical.cap.d-%d.raw,2");
  qvsSetCaptureRawData(1);
  ASSERT_TRUE(Frame());
  for (int d = 0; d < 4; ++d) {
    // Entry 1 is the second frame, bytes 192 to 383 of each file. A start at the wrong offset
    // would give different noise.
    const Bytes one(files[d].begin() + (long)frame, files[d].begin() + (long)(2 * frame));
    EXPECT_EQ(Tile(d), nv12_to_bgra_reference(one, w, h)) << d;
    EXPECT_EQ(tile_of_mosaic(Mosaic(), w, h, d), Tile(d)) << d;
  }
}

TEST_F(Capture, TenFramesOf1280x960GiveTenEntries) {
  // One frame has 1280 * 960 * 3 / 2 = 1843200 bytes. Ten of them and 100 bytes more must count as
  // ten, as a partial frame is dropped. truncate sets the length without writing the data.
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/r' && truncate -s " + std::to_string(1280 * 960 * 3 / 2 * 10 + 100) +
                  " '" + dir + "/r/ical.cap.d-0.raw'"),
            0);
  EXPECT_EQ(qvsLoadCaptureRawData((dir + "/r").c_str()), 0);  // no device has set the tile yet
  // A device 5120 wide sets the tile to 1280 x 960. Its format is BGRA, but the frames are still
  // counted at NV12's 1.5 bytes per pixel.
  ASSERT_TRUE(Start(capture_of(5120, 960, 1)));
  EXPECT_EQ(qvsLoadCaptureRawData((dir + "/r/").c_str()), 10);
  const CapFileState& s = cap_file_state();
  ASSERT_EQ(qv::rcm_length(s.list), 10);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(std::string(s.list[i]), dir + "/r/ical.cap.d-%d.raw," + std::to_string(i));
  // Loading a folder marks the buffers as holding no entry, so the next frame reads from the new
  // list even if the index is the same.
  EXPECT_EQ(s.loaded, -1);
  // A folder that does not exist still replaces the old list, leaving it empty.
  EXPECT_EQ(qvsLoadCaptureRawData((dir + "/none").c_str()), 0);
  EXPECT_EQ(qv::rcm_length(s.list), 0);
}

TEST_F(Capture, RawCaptureFormatsAndTheirBounds) {
  const int w = 4, h = 2;
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/f'"), 0);
  for (int d = 0; d < 4; ++d) write_bytes(dir + "/f/c" + std::to_string(d) + ".raw", noise(w * h * 4 * 2, d));
  ASSERT_TRUE(Start(capture_of(w, h, 4)));
  AddCameras(4);
  const std::string p = dir + "/f/c%d.raw";
  // An entry may add a frame number and a pixel format, which then replaces the device's own. Each
  // file has 4 * 2 * 4 * 2 = 64 bytes, room for two frames at 4 bytes per pixel.
  List({p + ",1,BGR3", p + ",1,RGB3", p + ",0,RGBA", p + ",0,YUYV", p + ",9,NV12"});
  struct Case {
    int entry;
    int bpp;
    bool rgb;
    int frame;
  } cases[] = {{0, 3, false, 1}, {1, 3, true, 1}, {2, 4, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    qvsSetCaptureRawData(c.entry);
    ASSERT_TRUE(Frame());
    for (int d = 0; d < 4; ++d) {
      const Bytes file = noise(w * h * 4 * 2, d);
      const Bytes tile = Tile(d);
      for (int i = 0; i < w * h; ++i) {
        // Frames are packed without gaps, so frame 1 at 3 bytes per pixel starts at 4 * 2 * 3 =
        // 24. The result is B, G, R, A: RGB sources swap bytes 0 and 2, and three-byte sources get
        // alpha 255.
        const uint8_t* s = &file[(size_t)(c.frame * w * h * c.bpp + i * c.bpp)];
        const uint8_t expected[4] = {c.rgb ? s[2] : s[0], s[1], c.rgb ? s[0] : s[2],
                                     c.bpp == 3 ? (uint8_t)255 : s[3]};
        ASSERT_EQ(Bytes(tile.begin() + i * 4, tile.begin() + i * 4 + 4), Bytes(expected, expected + 4))
            << d << " " << i;
      }
    }
  }
  // The picture of the last good entry is kept for comparison, since both entries that follow must
  // leave the mosaic and the tiles untouched although their frames succeed.
  const Bytes before = Mosaic();
  LogCapture log;
  qvsSetCaptureRawData(3);
  ASSERT_TRUE(Frame());
  EXPECT_TRUE(log.contains('!', "unsupport fourcc code : Y,U,Y,V")) << log.dump();
  EXPECT_EQ(Mosaic(), before);
  // An NV12 frame here is 12 bytes, so frame 9 starts at 108, beyond the 64 bytes of the file, and
  // nothing can be read.
  qvsSetCaptureRawData(4);  // past the files' end
  ASSERT_TRUE(Frame());
  EXPECT_TRUE(log.contains_text('!', "Cannot read image data from file: 0/12 bytes read")) << log.dump();
  EXPECT_EQ(Mosaic(), before);
  EXPECT_EQ(Tile(0), tile_of_mosaic(before, w, h, 0));
}

TEST_F(Capture, AFrameLargerThanItsTileLoadsNothing) {
  LogCapture log;
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/f'"), 0);
  for (int d = 0; d < 4; ++d) write_bytes(dir + "/f/c" + std::to_string(d) + ".raw", noise(4096, d));
  // a mosaic-sized RGBA device: its frames hold four tiles' worth of bytes
  ASSERT_TRUE(Start(capture_of(2560, 1, 1, "cap_v4l2", "RGBA")));
  AddCameras(4);
  List({dir + "/f/c%d.raw,0"});
  ASSERT_TRUE(Frame());
  EXPECT_TRUE(log.contains('!', "Frame of camera 0 (10240 bytes) does not fit its tile of 2560 bytes"))
      << log.dump();
  EXPECT_EQ(Mosaic(), Bytes(cap_file_buffer_size(), 0));
}

TEST_F(Capture, RetrieveFrameCopiesTheTileWithTheCamerasFlips) {
  const int w = 3, h = 2;
  const Bytes m = raw_mosaic(w, h, 5);
  write_bytes(dir + "/m.raw", m);
  List({"m.raw"});
  ASSERT_TRUE(Start(capture_of(w, h, 3)));
  // An area whose first x is larger than its second mirrors the picture left to right, and the
  // same for y top to bottom. Camera 1 thus flips x and camera 2 flips y.
  AddCameras(4, {{0, 0, 1, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}, {1, 1, 0, 0}});  // camera 3 has no device
  ASSERT_TRUE(Frame());
  Bytes buffer(w * h * 4);
  int32_t ow = 0, oh = 0;
  uint32_t fmt = 0;
  auto at = [&](const Bytes& t, int x, int y) {
    return Bytes(t.begin() + (y * w + x) * 4, t.begin() + (y * w + x) * 4 + 4);
  };
  // The export applies the flips while it copies. With a width of 3, tile column 0 lands in column
  // 2 and column 1 stays where it is.
  for (int cam = 0; cam < 3; ++cam) {
    SCOPED_TRACE(cam);
    ASSERT_EQ(qvsRetrieveFrame(cam, buffer.data(), (int32_t)buffer.size(), &ow, &oh, &fmt), 0);
    EXPECT_EQ(ow, w);
    EXPECT_EQ(oh, h);
    EXPECT_EQ(fmt, fourcc_strn_("BGRA", 4));
    const Bytes tile = tile_of_mosaic(m, w, h, cam);
    const bool fx = cam == 1, fy = cam == 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(at(buffer, fx ? w - 1 - x : x, fy ? h - 1 - y : y), at(tile, x, y));
  }
  // The frame needs 3 * 2 * 4 = 24 bytes, so a buffer of 23 is refused with 119. A camera without
  // a device gives 19, and a null pointer gives 22.
  EXPECT_EQ(qvsRetrieveFrame(0, buffer.data(), (int32_t)buffer.size() - 1, &ow, &oh, &fmt), 119);
  EXPECT_EQ(qvsRetrieveFrame(3, buffer.data(), (int32_t)buffer.size(), &ow, &oh, &fmt), 19);
  EXPECT_EQ(qvsRetrieveFrame(0, nullptr, (int32_t)buffer.size(), &ow, &oh, &fmt), 22);
  EXPECT_EQ(qvsRetrieveFrame(0, buffer.data(), (int32_t)buffer.size(), nullptr, &oh, &fmt), 22);
  EXPECT_EQ(qvsRetrieveFrame(0, buffer.data(), (int32_t)buffer.size(), &ow, &oh, nullptr), 22);
  EXPECT_EQ(qvsRetrieveFrame(4, buffer.data(), (int32_t)buffer.size(), &ow, &oh, &fmt), 34);
  // The camera's index is checked before the pointers: with everything null, the answer is still
  // the one for a camera that does not exist.
  EXPECT_EQ(qvsRetrieveFrame(4, nullptr, 0, nullptr, nullptr, nullptr), 34);
}

TEST_F(Capture, CameraCaptureFlipOnlyForTheFirstFourCameras) {
  ASSERT_TRUE(Start(capture_of(4, 2, 4)));
  AddCameras(5, {{0, 0, 1, 1}, {1, 1, 0, 0}});
  // Camera 4 gets a real device, so the null answer below comes from the limit of four cameras and
  // not from a missing device.
  static_cast<TQVCamera*>(core->cameras[4].data)->device = Device(0);
  // Both start as true, so the false expected for camera 0 must have been written by the call.
  bool fx = true, fy = true;
  EXPECT_EQ(GetCameraCaptureFlip(0, &fx, &fy), Device(0)->handle);
  EXPECT_FALSE(fx);
  EXPECT_FALSE(fy);
  EXPECT_EQ(GetCameraCaptureFlip(1, &fx, &fy), Device(1)->handle);
  EXPECT_TRUE(fx);
  EXPECT_TRUE(fy);
  EXPECT_NE(GetCameraCaptureFlip(3, &fx, &fy), nullptr);
  EXPECT_EQ(GetCameraCaptureFlip(4, &fx, &fy), nullptr);
  EXPECT_EQ(GetCameraCaptureFlip(-1, &fx, &fy), nullptr);
}

TEST_F(Capture, CaptureJsonAppendsAFramePerDevicePerFrame) {
  const int w = 4, h = 2;
  const Bytes m = raw_mosaic(w, h, 9);
  write_bytes(dir + "/m.raw", m);
  List({"m.raw"});
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/run/media/sda1'"), 0);
  ASSERT_TRUE(Start(capture_of(w, h, 4)));
  ASSERT_TRUE(Frame());  // no capture.json yet: no dump
  EXPECT_FALSE(qvsvm_test::FileExists(dir + "/run/media/sda1/cap.dev0.raw"));
  // The presence of this file turns the dump on, and it is looked for again with each frame, so no
  // restart is needed.
  WriteFile(dir + "/run/media/sda1/capture.json", "{}");
  ASSERT_TRUE(Frame());
  ASSERT_TRUE(Frame());
  for (int d = 0; d < 4; ++d) {
    const Bytes tile = tile_of_mosaic(m, w, h, d);
    // Both frames show the same entry, so each dump must be the tile twice, 32 + 32 bytes. A dump
    // that overwrote the file would hold 32.
    Bytes twice = tile;
    twice.insert(twice.end(), tile.begin(), tile.end());
    const std::string dump = ReadFile(dir + "/run/media/sda1/cap.dev" + std::to_string(d) + ".raw");
    EXPECT_EQ(Bytes(dump.begin(), dump.end()), twice) << d;
  }
  ASSERT_TRUE(core->CaptureCameras());
  // The result counts the devices gone through, not the files written: it is 4 for a folder that
  // does not exist and 4 again when no frames are held.
  EXPECT_EQ(core->DumpCaptureFrames((dir + "/no/such/dir/%d.raw").c_str()), 4);
  core->ReleaseCaptureFrames();
  EXPECT_EQ(core->DumpCaptureFrames((dir + "/%d.raw").c_str()), 4);  // released: nothing to write
  EXPECT_FALSE(qvsvm_test::FileExists(dir + "/0.raw"));
}

// A format of codec "LZ4 ": each dump appends one record per device, whose one plane liblz4
// decodes back to the device's tile; the raw dumps of the test above stay as they were.
TEST_F(Capture, Lz4FormatDumpsOneRecordPerDevice) {
  const int w = 16, h = 8;
  const Bytes m = raw_mosaic(w, h, 5);
  write_bytes(dir + "/m.raw", m);
  List({"m.raw"});
  std::string capture = capture_of(w, h, 4);
  // The codec goes in front of the format's planes, so it becomes a member of the image format and
  // reaches each device's image.
  capture.insert(capture.find("planes:"), "codec: 'LZ4 ', ");
  ASSERT_TRUE(Start(capture));
  for (int frame = 0; frame < 2; ++frame) {
    // The dump takes its data from the held frames, so it has to run between capture and release.
    ASSERT_TRUE(core->CaptureCameras());
    EXPECT_EQ(Device(0)->image.codec, QVX_CODEC_LZ4);
    EXPECT_EQ(core->DumpCaptureFrames((dir + "/lz4.%d.raw").c_str()), 4);
    core->ReleaseCaptureFrames();
  }
  for (int d = 0; d < 4; ++d) {
    SCOPED_TRACE(d);
    bool whole = false;
    const auto records = qvsvm_test::ReadLz4CaptureRecords(
        ReadFile(dir + "/lz4." + std::to_string(d) + ".raw"), m.size(), &whole);
    EXPECT_TRUE(whole);
    ASSERT_EQ(records.size(), 2u) << "one record a dump";
    for (const qvsvm_test::CapturePlanes& planes : records) {
      ASSERT_EQ(planes.size(), 1u);
      EXPECT_EQ(planes[0], tile_of_mosaic(m, w, h, d));
    }
  }
}

// The record's planes and lengths: an empty plane is an empty block, a missing plane list is a
// count of 0, and a plane whose block outgrows three length bytes leaves no record at all.
TEST(CaptureRecord, PlanesLengthsAndLimits) {
  Bytes luma(640 * 8), chroma(640 * 4);
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = (uint8_t)(i * 7 % 251);
  for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = (uint8_t)(i % 3);
  QV_IMAGE nv12{};
  nv12.codec = QVX_CODEC_LZ4;
  nv12.plane_count = 3;
  nv12.planes[0] = {{640, 8}, 640, luma.data()};
  // A plane's length is bytes_per_line times height, 640 * 4 = 2560, and not width times height,
  // which would give 1280 and cut the chroma in half.
  nv12.planes[1] = {{320, 4}, 640, chroma.data()};
  nv12.planes[2] = {{320, 4}, 640, nullptr};
  std::vector<uint8_t> record;
  ASSERT_TRUE(CaptureRecordLz4(nv12, &record));
  bool whole = false;
  const auto back =
      qvsvm_test::ReadLz4CaptureRecords(std::string(record.begin(), record.end()), luma.size(), &whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(back.size(), 1u);
  ASSERT_EQ(back[0].size(), 3u);
  EXPECT_EQ(back[0][0], luma);
  EXPECT_EQ(back[0][1], chroma);
  EXPECT_TRUE(back[0][2].empty());
  // A record starts with one byte for the number of planes. Each block then has its length in
  // three bytes, lowest first: 0x34, 0x12, 0x00 means 4660.
  EXPECT_EQ(record[0], 3);
  const size_t first = record[1] | (size_t)record[2] << 8 | (size_t)record[3] << 16;
  EXPECT_LT(first, luma.size()) << "compressed";

  QV_IMAGE none{};
  // A negative plane count is written as 0. The vector still holds the first record, so the single
  // byte expected below also shows that the call replaces its content.
  none.plane_count = -2;
  ASSERT_TRUE(CaptureRecordLz4(none, &record));
  EXPECT_EQ(record, std::vector<uint8_t>{0});

  // incompressible bytes beyond 16 MiB: their block needs a fourth length byte
  Bytes noise((size_t)kCaptureRecordMaxBlock + 4096);
  uint32_t x = 12345;
  for (uint8_t& v : noise) v = (uint8_t)((x = x * 1664525u + 1013904223u) >> 24);
  QV_IMAGE big{};
  big.plane_count = 1;
  // Rows of 4096 bytes keep the height near 4096, which fits int16_t; a narrow plane of this size
  // would not.
  big.planes[0] = {{4096, (int16_t)(noise.size() / 4096)}, 4096, noise.data()};
  LogCapture log;
  EXPECT_FALSE(CaptureRecordLz4(big, &record));
  EXPECT_TRUE(record.empty());
  EXPECT_TRUE(log.contains_text('!', "does not fit a capture record")) << log.dump();
}

TEST_F(Capture, SaveRequestWritesEachDevicesFrameOnce) {
  const Bytes m = raw_mosaic(4, 2, 4);
  write_bytes(dir + "/m.raw", m);
  List({"m.raw"});
  ASSERT_TRUE(Start(capture_of(4, 2, 2)));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The save writes to the current directory, so the test moves into its own folder for the one
  // frame.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ProcessState().capture_save.store(true);
  // Both results are kept until the old directory is restored: a failing ASSERT returns at once
  // and would leave the later tests in this folder.
  const bool ok = Frame();
  // The request is cleared by the frame that serves it, so the next frame does not save again.
  const bool cleared = !ProcessState().capture_save.load();
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(cleared);
  for (int d = 0; d < 2; ++d) {
    const std::string saved = ReadFile(dir + "/cap_dev" + std::to_string(d) + ".raw");
    EXPECT_EQ(Bytes(saved.begin(), saved.end()), tile_of_mosaic(m, 4, 2, d)) << d;
  }
}

TEST_F(Capture, UploadPutsTheDevicesTileIntoItsTexture) {
  const int w = 4, h = 2;
  const Bytes m = raw_mosaic(w, h, 6);
  write_bytes(dir + "/m.raw", m);
  List({"m.raw"});
  ASSERT_TRUE(Start(capture_of(w, h, 2)));
  // The upload is part of the capture, so the textures hold the picture before the frames are
  // released.
  ASSERT_TRUE(core->CaptureCameras());
  for (int d = 0; d < 2; ++d) {
    const GLuint tex = Device(d)->texture;
    ASSERT_NE(tex, 0u);
    // The texture is read back through a framebuffer, as OpenGL ES has no call that reads a
    // texture directly.
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    Bytes rgba(w * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    Bytes bgra = tile_of_mosaic(m, w, h, d);
    // glReadPixels returns R, G, B, A while the file holds B, G, R, A, so the expected bytes are
    // swapped. Both start with the row uploaded first, so no vertical flip is needed.
    for (size_t p = 0; p < bgra.size(); p += 4) std::swap(bgra[p], bgra[p + 2]);
    EXPECT_EQ(rgba, bgra) << d;
    GLint wrap = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
  }
  core->ReleaseCaptureFrames();
}

// The engineering window asks each driver for its controls with set(null, "show", "ui").
TEST_F(Capture, PlaybackControlsAdvanceWhilePlayIsOn) {
  QV_CAPTURE_INTERFACE io{};
  init_interface_of_cap_file(&io);
  ImGuiContext* ui = ImGui::CreateContext();
  ImGuiIO& in = ImGui::GetIO();
  in.DisplaySize = ImVec2(320, 240);
  // Without a file name ImGui does not write its window settings to the current directory.
  in.IniFilename = nullptr;
  unsigned char* pixels;
  int fw, fh;
  // Asking for the pixels builds the font atlas, which NewFrame needs when no renderer backend
  // does it. The pixels themselves are not used.
  in.Fonts->GetTexDataAsRGBA32(&pixels, &fw, &fh);
  auto draw = [&] {
    ImGui::NewFrame();
    ImGui::Begin("Capture");
    // A null device is accepted here, because the controls belong to the driver and not to one
    // device. The call has to come between Begin and End, so that its widgets land in this window.
    EXPECT_EQ(io.set(nullptr, "show", "ui"), 0);
    ImGui::End();
    ImGui::EndFrame();
  };
  cap_file_state().current = 3;
  draw();
  EXPECT_EQ(cap_file_state().current.load(), 3);  // nothing pressed, "Play" off
  cap_file_state().play = true;
  // Each drawn frame moves one entry on, 3 to 6. No list is loaded in this test, so there is no
  // last entry to stop at.
  for (int i = 0; i < 3; ++i) draw();
  EXPECT_EQ(cap_file_state().current.load(), 6);
  ImGui::DestroyContext(ui);
}

}  // namespace
