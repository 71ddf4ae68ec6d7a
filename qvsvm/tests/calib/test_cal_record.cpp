// The per-camera calibration record: its marker points and Ox4 margins, the "cal_panel"
// lookup, the gray picture of the camera's area, and the service-marker geometry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_record.h"
#include "capture/qvsvm_capture.h"
#include "chars.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "qvsvm_operator_settings.h"
#include "scene_test_support.h"

namespace {

using namespace qvsvm_test;

// Reads exactly four characters, so a format name passed here must have at least four.
uint32_t fourcc(const char* code) { return fourcc_strn_(code, 4); }

// Replaces the camera's whole marker list. Call it before the first GetCAL_V0, because the record
// is built once and later markers would not reach it.
void set_markers(TQVCamera* camera, std::initializer_list<MARKER_INFO> list) {
  qv::rcm_resize(&camera->cal_info, (int32_t)list.size(), sizeof(MARKER_INFO));
  int i = 0;
  for (const MARKER_INFO& m : list) camera->cal_info[i++] = m;
}

// A grid of nx by ny blocks stands for its (nx + 1) * (ny + 1) block corners, so grid(2, 1, ...)
// adds 6 points to the record.
MARKER_INFO grid(int16_t nx, int16_t ny, rect_f32 r) {
  MARKER_INFO m{};
  m.blks = {nx, ny};
  m.SetRect(r);
  return m;
}

// An image position left at {0, 0} counts as not preset, and the record then projects the physical
// point. The zeroed block counts make it one point rather than a grid.
MARKER_INFO single(vec3_f32 phy, vec2_f32 img = {0, 0}) {
  MARKER_INFO m{};
  m.pos_phy = phy;
  m.pos_img = img;
  return m;
}

// Restores the process-wide operator settings a test changes.
struct OperatorGuard {
  // A copy by value, taken when the guard is constructed, so the guard must be declared before the
  // first change. The destructor also runs when an ASSERT leaves the test early.
  OperatorSettings saved = Operator();
  ~OperatorGuard() { Operator() = saved; }
};

// --- the record ---

// Built once from the camera's markers: projected image positions, preset ones winning, and
// the default margins; the camera's destructor frees it.
TEST(CalRecord, BuiltOnceFromTheCameraMarkers) {
  SizedDevice dev(1280, 800);
  // On the heap because the test deletes the camera itself and then checks what the destructor
  // released.
  auto* cam = new TQVCamera;
  apply_case(cam, kCameraCases[0], &dev.device);
  set_markers(cam, {grid(2, 1, {-600, 6000, 600, 6800}), single({0, 7000, 0}),
                    single({300, 5500, 10}, {12.5f, 34}), single({-400, 5800, 0})});
  CAL_V0* record = GetCAL_V0(cam);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(GetCAL_V0(cam), record) << "made once";
  // 6 grid corners at indexes 0 to 5, then the three single markers at 6, 7 and 8. The second
  // GetCAL_V0 above must not have made it 18.
  ASSERT_EQ(qv::rcm_length(record->points), 9) << "not appended again";
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const MarkerPoint& p = record->points[i];
    // Index 7 is the second single marker, the only one with a preset image position, so it must
    // keep that position instead of the projected one.
    if (i == 7) {
      EXPECT_EQ(p.img.x, 12.5f);
      EXPECT_EQ(p.img.y, 34);
      continue;
    }
    // If the mapping writes nothing for a point, the expected position stays (-1, -1). The
    // comparison is exact, so the record has to come from the same mapping with the same camera
    // state.
    float want[2] = {-1, -1};
    cam->MapPhyToStdCoord(want, sizeof want, &p.phy.x, sizeof p.phy, 1, 3);
    EXPECT_EQ(p.img.x, want[0]);
    EXPECT_EQ(p.img.y, want[1]);
  }
  // A preset image position does not displace the physical one, so the height is still stored.
  EXPECT_EQ(record->points[7].phy.z, 10);
  // The last grid point is the corner of the rectangle with the largest x and y.
  EXPECT_FLOAT_EQ(record->points[5].phy.x, 600);
  EXPECT_FLOAT_EQ(record->points[5].phy.y, 6800);
  const float margins[4] = {0.2f, 0.4f, 0.2f, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(record->ox4_exclusion[i], margins[i]) << i;
  // The picture is not part of building the record; it appears with the first cal_get_gray_image.
  EXPECT_EQ(record->gray, nullptr);
  // Takes a second reference, so the point array outlives the record and its count can be read
  // after the delete.
  MarkerPoint* points = static_cast<MarkerPoint*>(qv::rcm_ref(record->points));
  delete cam;
  // The count left after dropping the test's own reference. 0 means the record had already given
  // up its reference; a leaked record would leave 1.
  EXPECT_EQ(qv::rcm_free(&points), 0) << "the camera's destructor released the record";
}

// "cal_panel" -> "Ox4" -> <camera name>[i] -> "marks.excl": the first entry that reads wins.
TEST(CalRecord, Ox4MarginsFromTheConfiguration) {
  struct Case {
    const char* what;
    const char* json;  // null: no configuration
    const char* name;  // the camera's key in the core's list; null: not listed
    // Defaults apply only when no entry reads. Once one does, missing margins are 0 and numbers
    // past the fourth are dropped: [0.3, 0.05] gives {0.3, 0.05, 0, 0}, not {0.3, 0.05, 0.2, 0}.
    float want[4];
  } cases[] = {
      {"no configuration", nullptr, "front", {0.2f, 0.4f, 0.2f, 0}},
      {"no cal_panel", "{other: 1}", "front", {0.2f, 0.4f, 0.2f, 0}},
      {"one number", "{cal_panel: {Ox4: {front: [{marks: {excl: 0.1}}]}}}", "front", {0.1f, 0, 0, 0}},
      {"empty array defers",
       "{cal_panel: {Ox4: {front: [{marks: {excl: []}}, {marks: {excl: [0.1, 0.2, 0.3, 0.4]}}]}}}",
       "front",
       {0.1f, 0.2f, 0.3f, 0.4f}},
      {"two numbers",
       "{cal_panel: {Ox4: {front: [{marks: {excl: [0.3, 0.05]}}]}}}",
       "front",
       {0.3f, 0.05f, 0, 0}},
      {"five numbers",
       "{cal_panel: {Ox4: {front: [{marks: {excl: [0.1, 0.2, 0.3, 0.4, 0.5]}}]}}}",
       "front",
       {0.1f, 0.2f, 0.3f, 0.4f}},
      {"entry without marks defers",
       "{cal_panel: {Ox4: {front: [{x: 1}, {marks: {excl: 0.25}}]}}}",
       "front",
       {0.25f, 0, 0, 0}},
      {"another camera's entry",
       "{cal_panel: {Ox4: {rear: [{marks: {excl: 0.1}}]}}}",
       "front",
       {0.2f, 0.4f, 0.2f, 0}},
      {"camera not listed",
       "{cal_panel: {Ox4: {front: [{marks: {excl: 0.1}}]}}}",
       nullptr,
       {0.2f, 0.4f, 0.2f, 0}},
      {"entries not an array",
       "{cal_panel: {Ox4: {front: {marks: {excl: 0.1}}}}}",
       "front",
       {0.2f, 0.4f, 0.2f, 0}},
      {"Ox4 not an object", "{cal_panel: {Ox4: [{marks: {excl: 0.1}}]}}", "front", {0.2f, 0.4f, 0.2f, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SizedDevice dev(1280, 800);
    // A new core and camera for each case: the margins are read when the record is built, so a
    // reused camera would keep those of the case before.
    TQVSVM core;
    if (c.json) core.root = qv::var_parse_json(c.json, -1);
    auto* cam = new TQVCamera;
    apply_case(cam, kCameraCases[0], &dev.device);
    // Has to come before GetCAL_V0, since the configuration key is the name under which the core
    // lists the camera, not something the camera holds.
    if (c.name) qv::rcm_named_add(&core.cameras, c.name, cam);
    CAL_V0* record = GetCAL_V0(cam);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(record->ox4_exclusion[i], c.want[i]) << i;
    // Only an unlisted camera is deleted here; a listed one is left to the core's list.
    if (!c.name) delete cam;
  }
}

// Both cal_panel and the named entry must be objects. A number, an array, a string, a missing key
// or a null name all give QV_UNDEFINED.
TEST(CalRecord, PanelLookupAnswersOnlyObjects) {
  struct Case {
    const char* json;
    const char* name;
    bool found;
  } cases[] = {
      {"{cal_panel: {Ox4: {a: 7}}}", "Ox4", true},    {"{cal_panel: {Ox4: {a: 7}, Ox5: 3}}", "Ox5", false},
      {"{cal_panel: {Ox4: [1, 2]}}", "Ox4", false},   {"{cal_panel: {Ox4: 'text'}}", "Ox4", false},
      {"{cal_panel: {Other: {a: 7}}}", "Ox4", false}, {"{cal_panel: [{Ox4: {a: 7}}]}", "Ox4", false},
      {"{other: {Ox4: {a: 7}}}", "Ox4", false},       {"{cal_panel: {Ox4: {a: 7}}}", nullptr, false},
  };
  for (const Case& c : cases) {
    // The null name needs its own text, because appending a null char pointer to a std::string is
    // undefined.
    SCOPED_TRACE(std::string(c.json) + " " + (c.name ? c.name : "(null)"));
    TQVSVM core;
    core.root = qv::var_parse_json(c.json, -1);
    const qv::qv_var_t v = cal_panel_get(c.name);
    if (!c.found) {
      EXPECT_EQ(v, qv::QV_UNDEFINED);
      continue;
    }
    ASSERT_EQ(qv::var_get_type(v), qv::QV_TYPE_OBJ);
    // The flag tells a number that was really read from a fallback value.
    int ok = 0;
    EXPECT_EQ(qv::var_as_f32(qv::var_find_dotted(v, "a", -1), &ok), 7);
    EXPECT_TRUE(ok);
  }
  // The cores of the loop are out of scope by now and have withdrawn themselves from g_core. The
  // assert secures that before the lookup without a core.
  ASSERT_EQ(g_core.load(), nullptr);
  EXPECT_EQ(cal_panel_get("Ox4"), qv::QV_UNDEFINED) << "without a core";
}

// --- the gray picture ---

// A device with a current frame of distinct bytes, rows of bytes_per_line with padding.
struct FrameDevice {
  // The device's image points into bytes, so the vector must not be resized after construction.
  // Changing its values in place changes the device's current frame.
  SizedDevice sized;
  std::vector<uint8_t> bytes;
  int32_t bytes_per_line;
  FrameDevice(int w, int h, const char* format, int32_t step) : sized(w, h) {
    // Three padding bytes end each row: 5 pixels of 3 bytes give 18, not 15. A copy that took rows
    // as tightly packed would drift by 3 bytes per row.
    bytes_per_line = w * step + 3;
    bytes.resize((size_t)(bytes_per_line * h));  // exactly the frame: reads past it show under ASan
    // 7 shares no factor with 256, so values repeat only after 256 bytes. The frames in these
    // tests are smaller (at most 27 * 4 = 108), so a wrong offset cannot match by chance.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 7 + 5);
    QV_IMAGE& image = sized.device.image;
    image.pixel_format = fourcc(format);
    image.plane_count = 1;
    image.planes[0].size = {(int16_t)w, (int16_t)h};
    image.planes[0].bytes_per_line = bytes_per_line;
    image.planes[0].data = bytes.data();
  }
  // The expected byte, worked out independently of the copy. For a 4 pixel wide RGB3 frame, pixel
  // (2, 1) with channel {3, 1} is byte 1 * 15 + 2 * 3 + 1 = 22.
  uint8_t at(int x, int y, GrayChannel ch) const {
    return bytes[(size_t)(y * bytes_per_line + x * ch.step + ch.offset)];
  }
};

// Each format takes one byte of every pixel; the copy takes that byte.
TEST(GrayImage, ChannelPerPixelFormat) {
  struct Case {
    const char* format;
    // Bytes from one pixel to the next, and the byte taken within a pixel: green in RGB3 and BGR3,
    // luma in the YUV formats. An arbitrary code such as ABCD still gets {4, 0}.
    int32_t step, offset;
  } cases[] = {
      {"NV12", 1, 0}, {"NV21", 1, 0}, {"YU12", 1, 0}, {"RGB3", 3, 1}, {"BGR3", 3, 1},
      {"RGB4", 4, 1}, {"BGR4", 4, 1}, {"BGRA", 4, 1}, {"YUYV", 2, 0}, {"YVYU", 2, 0},
      {"UYVY", 2, 1}, {"VYUY", 2, 1}, {"ABCD", 4, 0}, {"RGBA", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const GrayChannel ch = cal_gray_channel(fourcc(c.format));
    EXPECT_EQ(ch.step, c.step);
    EXPECT_EQ(ch.offset, c.offset);
    FrameDevice dev(5, 3, c.format, c.step);
    TQVCamera cam;
    cam.device = &dev.sized.device;
    cam.area = {0, 0, 1, 1};
    // Update turns the fractional area into the pixel size that the gray picture uses, so it must
    // follow every change of device or area.
    cam.Update();
    // The result packs the height into the upper 16 bits and the width into the lower: 3 rows of 5
    // give 196613. The buffer itself has no row padding.
    ASSERT_EQ(cal_get_gray_image(&cam), 3u << 16 | 5u);
    const uint8_t* gray = cam.cal_record->gray;
    ASSERT_NE(gray, nullptr);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(gray[y * 5 + x], dev.at(x, y, {c.step, c.offset})) << x << "," << y;
  }
}

// The buffer shows the area as the camera model sees it: a mirrored axis walks the frame back
// from the area's far edge. Each case in a one-byte and a multi-byte format.
TEST(GrayImage, AreaSelectsAndMirrorsTheFrame) {
  struct Case {
    const char* what;
    // Left, top, right, bottom as fractions of the frame; left > right or top > bottom mirrors
    // that axis. {0, 0.5, 1, 0} on 4 rows starts at edge 2, so buffer row 0 is frame row 1 and row
    // 1 is frame row 0.
    rect_f32 area;
    int w, h;                    // of the buffer
    int col0, dcol, row0, drow;  // frame pixel of buffer (0, 0) and the steps
  } cases[] = {
      {"full", {0, 0, 1, 1}, 8, 4, 0, 1, 0, 1},
      {"mirrored x", {1, 0, 0, 1}, 8, 4, 7, -1, 0, 1},
      {"mirrored y", {0, 1, 1, 0}, 8, 4, 0, 1, 3, -1},
      {"mirrored both", {1, 1, 0, 0}, 8, 4, 7, -1, 3, -1},
      {"lower half", {0, 0.5f, 1, 1}, 8, 2, 0, 1, 2, 1},
      {"mirrored right half", {1, 0, 0.5f, 1}, 4, 4, 7, -1, 0, 1},
      {"middle columns", {0.25f, 0, 0.75f, 1}, 4, 4, 2, 1, 0, 1},
      {"mirrored upper half", {0, 0.5f, 1, 0}, 8, 2, 0, 1, 1, -1},
  };
  const struct {
    const char* format;
    GrayChannel ch;
  } formats[] = {{"NV12", {1, 0}}, {"UYVY", {2, 1}}, {"BGR3", {3, 1}}};
  for (const auto& f : formats)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.format) + " " + c.what);
      FrameDevice dev(8, 4, f.format, f.ch.step);
      TQVCamera cam;
      cam.device = &dev.sized.device;
      cam.area = c.area;
      cam.Update();
      // Stops the test on a wrong size, since the loops below would otherwise read outside the
      // buffer.
      ASSERT_EQ(cal_get_gray_image(&cam), (uint32_t)(c.h << 16 | c.w));
      const uint8_t* gray = cam.cal_record->gray;
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          EXPECT_EQ(gray[y * c.w + x], dev.at(c.col0 + c.dcol * x, c.row0 + c.drow * y, f.ch))
              << x << "," << y;
    }
}

// A frame smaller than the configured format: only the frame's pixels are copied, the rest of
// the buffer stays 0.
TEST(GrayImage, FrameSmallerThanTheFormatCopiesOnlyTheFrame) {
  FrameDevice dev(4, 2, "RGB3", 3);
  QV_IMAGE format{};
  format.plane_count = 1;
  format.planes[0].size = {8, 4};
  // With a configured format set, the area is measured against its 8x4 pixels and not the 4x2
  // frame, which gives the size asserted below.
  dev.sized.device.image_format = &format;
  TQVCamera cam;
  cam.device = &dev.sized.device;
  cam.area = {0, 0, 1, 1};
  cam.Update();
  ASSERT_EQ(cal_get_gray_image(&cam), 4u << 16 | 8u);
  const uint8_t* gray = cam.cal_record->gray;
  // Pixel (3, 1) is the last one copied; (4, 0) and (0, 2) already lie outside the frame and must
  // be 0.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(gray[y * 8 + x], x < 4 && y < 2 ? dev.at(x, y, {3, 1}) : 0) << x << "," << y;
}

TEST(GrayImage, NoAreaOrNoFrame) {
  TQVCamera no_device;
  EXPECT_EQ(cal_get_gray_image(&no_device), 0u) << "no device: an empty area";
  SizedDevice dev(6, 4);
  TQVCamera no_frame;
  no_frame.device = &dev.device;
  no_frame.area = {0, 0, 1, 1};
  no_frame.Update();
  // A nonzero size does not mean that a frame was copied: without frame data the buffer is still
  // made, with all 24 pixels 0.
  ASSERT_EQ(cal_get_gray_image(&no_frame), 4u << 16 | 6u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(no_frame.cal_record->gray[i], 0) << i;
}

// One copy per core frame; a new area size copies within the frame; without a core every call
// copies.
TEST(GrayImage, CopiesOncePerCoreFrame) {
  FrameDevice dev(6, 4, "NV12", 1);
  // Holds only for unmirrored areas that start at the frame's top left corner, as here; it takes
  // the size from the last Update.
  auto gray_equals_frame = [&](const TQVCamera& cam) {
    const int w = (int)cam.area_size[0], h = (int)cam.area_size[1];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (cam.cal_record->gray[y * w + x] != dev.at(x, y, {1, 0})) return false;
    return true;
  };
  // Adding 1 changes every byte, with 255 wrapping to 0, so a stale picture differs at every
  // pixel.
  auto change_frame = [&] {
    for (uint8_t& b : dev.bytes) b = (uint8_t)(b + 1);
  };
  {
    TQVSVM core;
    TQVCamera cam;
    cam.device = &dev.sized.device;
    cam.area = {0, 0, 1, 1};
    cam.Update();
    cal_get_gray_image(&cam);
    EXPECT_TRUE(gray_equals_frame(cam));
    change_frame();
    cal_get_gray_image(&cam);
    EXPECT_FALSE(gray_equals_frame(cam)) << "the same core frame: no copy";
    ++core.frame_counter;
    cal_get_gray_image(&cam);
    EXPECT_TRUE(gray_equals_frame(cam)) << "the next core frame copies";
    // The frame counter is left alone here, so only the new size, 0.5 * 6 = 3 columns, can cause
    // the copy.
    change_frame();
    cam.area = {0, 0, 0.5f, 1};
    cam.Update();
    ASSERT_EQ(cal_get_gray_image(&cam), 4u << 16 | 3u);
    EXPECT_TRUE(gray_equals_frame(cam)) << "a new area size copies within the frame";
  }
  // The core went with the block above, so there is no frame counter to compare and the second
  // call must copy again.
  TQVCamera cam;
  cam.device = &dev.sized.device;
  cam.area = {0, 0, 1, 1};
  cam.Update();
  cal_get_gray_image(&cam);
  change_frame();
  cal_get_gray_image(&cam);
  EXPECT_TRUE(gray_equals_frame(cam)) << "without a core";
}

// --- the service marker ---

TEST(ServiceMarker, CornersBesideTheVehicle) {
  struct Case {
    const char* what;
    int32_t kind;
    float front_distance;
    // Seen from the vehicle looking outwards: near left, far left, far right, near right. In front
    // the near edge is length 4500 + 300 + distance 740 = 5540, and the far edge lies one pattern
    // size further, at 6340. A distance of 740.9 counts as 740.
    vec2_f32 want[4];
  } cases[] = {
      {"front", kCalFront, 740, {{-400, 5540}, {-400, 6340}, {400, 6340}, {400, 5540}}},
      {"front, distance truncated",
       kCalFront,
       740.9f,
       {{-400, 5540}, {-400, 6340}, {400, 6340}, {400, 5540}}},
      {"front, 1000", kCalFront, 1000, {{-400, 5800}, {-400, 6600}, {400, 6600}, {400, 5800}}},
      {"rear", kCalRear, 740, {{400, -1040}, {400, -1840}, {-400, -1840}, {-400, -1040}}},
      {"left", kCalLeft, 740, {{-1700, 2120}, {-2500, 2120}, {-2500, 2920}, {-1700, 2920}}},
      {"right", kCalRight, 740, {{1700, 2920}, {2500, 2920}, {2500, 2120}, {1700, 2120}}},
  };
  // Declared before the settings are touched, so pattern_size and front_distance do not leak into
  // other tests.
  OperatorGuard guard;
  TQVSVM core;
  core.vehicle->length = 4500;
  core.vehicle->width = 1800;
  Operator().pattern_size = 800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Operator().front_distance = c.front_distance;
    vec2_f32 out[4];
    cal_service_marker_corners(c.kind, out);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(out[i].x, c.want[i].x) << "c" << i;
      EXPECT_EQ(out[i].y, c.want[i].y) << "c" << i;
    }
  }
}

TEST(ServiceMarker, FitWithoutCornersLeavesTheCameraAlone) {
  SizedDevice dev(1280, 800);
  TQVCamera cam;
  apply_case(&cam, kCameraCases[0], &dev.device);
  // Four x, y pairs forming a proper square, so the count alone is the reason for doing nothing.
  const int16_t corners[8] = {100, 100, 100, 300, 300, 300, 300, 100};
  // The mask lives outside the camera, so it is saved here to show that the call leaves it
  // unchanged too.
  const uint32_t mask = cal_param_mask;
  for (int32_t count : {0, -1}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(cal_service_marker_fit(&cam, corners, count, kCalFront), 0);
    EXPECT_EQ(memcmp(&cam.pos, &kCameraCases[0].pos, sizeof cam.pos), 0);
    EXPECT_EQ(cam.lens.crv.x, kCameraCases[0].crv.x);
    EXPECT_EQ(cam.lens.center.x, kCameraCases[0].center.x);
    EXPECT_EQ(cam.lens.center.y, kCameraCases[0].center.y);
    // The count has to be checked before the record is requested, as GetCAL_V0 would create one.
    EXPECT_EQ(cam.cal_record, nullptr) << "no record made";
    EXPECT_EQ(cal_param_mask, mask);
  }
}

}  // namespace
