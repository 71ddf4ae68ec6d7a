// The V1 calibration file, built byte by byte: header or none, the two record layouts, the
// slot order, truncation, pixel centres with the resolution guess, and the vehicle record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "qvsvm_camera.h"
#include "qvsvm_vehicle.h"
#include "stream.h"
#include "svec.h"

namespace {

// Checks LoadV1CalFile on files that are assembled in memory, both good and damaged. A file is an
// optional header word, four camera records of 13 floats and an optional vehicle record of 19
// floats. V1Bytes appends these parts, Rec fills a record with values that identify it, and load()
// runs the reader over the bytes. The tests then compare the cameras with the expected signs,
// slots and scaling, or check that the markers set by Cameras are still there after a refusal.
// Sizes are passed as one word with the height in the upper 16 bits and the width in the lower.
constexpr uint32_t size_of(int w, int h) { return ((uint32_t)h << 16) | (uint32_t)w; }

// Little-endian bytes of a V1 file.
struct V1Bytes {
  std::vector<uint8_t> b;
  void u32(uint32_t v) {
    // The lowest byte goes first, so 0xF8010000 is stored as 00 00 01 F8.
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
  }
  void f32(float f) {
    uint32_t u;
    // Copying the bits keeps every value exactly as given, including the infinities and NaN that
    // one test writes.
    memcpy(&u, &f, 4);
    u32(u);
  }
  void record(const float v[13]) {
    for (int k = 0; k < 13; ++k) f32(v[k]);
  }
  void spec(const QV_VEHICLE_SPEC& s) {
    // The structure is read as 19 floats in a row, 76 bytes. A field added, removed or given
    // another type needs this count and the reader's layout to follow.
    const float* f = reinterpret_cast<const float*>(&s);
    for (int k = 0; k < 19; ++k) f32(f[k]);
  }
};

// Record i of a file: distinct values per record and index; centres as given.
struct Rec {
  float v[13];
  explicit Rec(int i, float cx = 0.25f, float cy = 0.75f) {
    // Record 2, field 3 becomes 303.5. These values are exact in a float, so the tests can compare
    // them without a tolerance.
    for (int k = 0; k < 13; ++k) v[k] = 100.0f * (i + 1) + (float)k + 0.5f;
    // The default centres lie below 1 and so count as fractions. The formula's own values, such as
    // 106.5, would be taken for pixels.
    v[6] = cx;
    v[7] = cy;
  }
};

// Runs the reader over the bytes; the stream's position after the call goes to *pos.
int load(const std::vector<uint8_t>& bytes, uint32_t size, QVX_CAMERA* cams, VEH_UNIT* unit = nullptr,
         int stride = 0, int64_t* pos = nullptr) {
  void* data = svec_from_array(bytes.data(), bytes.size(), 1);
  // The stream gets the address of the vector, so the vector is freed only after the stream is
  // deleted.
  QVX_STREAM* s = new_memory_stream(&data);
  const int r = LoadV1CalFile(s, size, cams, unit, nullptr, nullptr, stride);
  // The position has to be read before the stream is deleted.
  if (pos) *pos = s->ops->tell(s->ctx);
  delete_stream(s);
  svec_free(&data);
  return r;
}

// Four cameras with a marker value in pos.z, so untouched slots can be told.
struct Cameras {
  QVX_CAMERA c[4];
  Cameras() {
    for (auto& cam : c) {
      QVX_CAMERA_Init(&cam);
      // No record can produce this marker: the third field of a Rec runs from 102.5 to 402.5.
      cam.pos.z = -7777;
    }
  }
};

void expect_record(const QVX_CAMERA& cam, const Rec& r, bool v1, const char* what) {
  SCOPED_TRACE(what);
  // The file's first two fields change places and the first also changes sign: field 0 becomes -y
  // and field 1 becomes x.
  EXPECT_EQ(cam.pos.y, -r.v[0]);
  EXPECT_EQ(cam.pos.x, r.v[1]);
  EXPECT_EQ(cam.pos.z, r.v[2]);
  EXPECT_EQ(cam.yaw, r.v[3]);
  // The layouts differ in two places. The older one stores roll before pitch, the newer one pitch
  // before roll, and pitch is negated in both.
  if (v1) {
    EXPECT_EQ(cam.roll, r.v[4]);
    EXPECT_EQ(cam.pitch, -r.v[5]);
  } else {
    EXPECT_EQ(cam.pitch, -r.v[4]);
    EXPECT_EQ(cam.roll, r.v[5]);
  }
  EXPECT_EQ(cam.center.x, r.v[6]);
  EXPECT_EQ(cam.center.y, r.v[7]);
  // The file has a single focal value, which goes to f.y, while f.x is expected to be 1.
  EXPECT_EQ(cam.f.x, 1.0f);
  EXPECT_EQ(cam.f.y, r.v[8]);
  // The older layout stores the four coefficients backwards: k[0] comes from field 12 and k[3]
  // from field 9. The newer one has k[0] in field 9.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(cam.k[k], v1 ? r.v[12 - k] : r.v[9 + k]) << "k" << k;
}

TEST(V1CalFile, HeaderVersionsAndSlotOrder) {
  // A word with its top five bits set is a header, and the rest is the version: 0xF8010000 carries
  // 0x10000. Version 2 expects the newer layout although it is the smaller number, so the layout
  // does not follow from size alone.
  struct Case {
    const char* name;
    bool header;
    uint32_t word;
    bool v1_layout;
  } cases[] = {
      {"no header", false, 0, true},
      {"explicit version 0x10000", true, 0xF8010000u, true},
      {"version 2", true, 0xF8000002u, false},
      {"version 0x20000", true, 0xF8020000u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V1Bytes f;
    if (c.header) f.u32(c.word);
    const Rec r[4] = {Rec(0), Rec(1), Rec(2), Rec(3)};
    for (const Rec& rec : r) f.record(rec.v);
    Cameras cams;
    ASSERT_EQ(load(f.b, size_of(1280, 800), cams.c), 0);
    expect_record(cams.c[1], r[0], c.v1_layout, "record 0 lands in slot 1");
    expect_record(cams.c[0], r[1], c.v1_layout, "record 1 lands in slot 0");
    expect_record(cams.c[2], r[2], c.v1_layout, "slot 2");
    expect_record(cams.c[3], r[3], c.v1_layout, "slot 3");
  }
}

TEST(V1CalFile, FirstWordWithoutAllFiveTopBitsIsData) {
  // 0xF7FFFFFF has four of the five top bits: a (huge negative) float of record 0
  V1Bytes f;
  // This word takes the place of field 0, so the file is exactly four records long. Read as a
  // header it would leave the last record four bytes short. It is a finite float, so it is not
  // refused as a value either.
  f.u32(0xF7FFFFFFu);
  const Rec r0(0);
  for (int k = 1; k < 13; ++k) f.f32(r0.v[k]);
  for (int i = 1; i < 4; ++i) f.record(Rec(i).v);
  Cameras cams;
  ASSERT_EQ(load(f.b, size_of(1280, 800), cams.c), 0);
  float first;
  const uint32_t bits = 0xF7FFFFFFu;
  memcpy(&first, &bits, 4);
  EXPECT_EQ(cams.c[1].pos.y, -first);
  EXPECT_EQ(cams.c[1].pos.x, r0.v[1]);
  EXPECT_EQ(cams.c[1].k[0], r0.v[12]) << "read as version 0x10000";
  expect_record(cams.c[3], Rec(3), true, "slot 3");
}

// The whole file is checked before anything changes: a file cut at any byte, with or without
// its vehicle record, answers -1 and leaves every camera and the unit as they were (records
// read before the cut are not applied either).
TEST(V1CalFile, CutFilesChangeNothing) {
  QV_VEHICLE_SPEC spec{};
  spec.length = 4700;
  spec.wheelbase = 2800;
  V1Bytes cams_only;
  // With the header the camera part is 4 + 4 * 52 = 212 bytes, and the vehicle record brings it to
  // 288.
  cams_only.u32(0xF8000003u);
  for (int i = 0; i < 4; ++i) cams_only.record(Rec(i).v);
  V1Bytes with_spec = cams_only;
  with_spec.spec(spec);
  struct Case {
    const char* name;
    const V1Bytes& file;
    bool unit;
  } cases[] = {{"cameras only", cams_only, false}, {"with vehicle record", with_spec, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cameras whole;
    VEH_UNIT u{};
    VEH_UNIT_Init(&u, 1000, 800, 600, -250);
    // The uncut file must load first, which shows that the refusals below come from the cut.
    ASSERT_EQ(load(c.file.b, size_of(1280, 800), whole.c, c.unit ? &u : nullptr), 0);
    VEH_UNIT_Free(&u);
    // a file without a header starts with data, so the header bytes are cut too
    for (size_t length = 0; length < c.file.b.size(); ++length) {
      std::vector<uint8_t> cut(c.file.b.begin(), c.file.b.begin() + (long)length);
      Cameras cams;
      VEH_UNIT unit{};
      VEH_UNIT_Init(&unit, 1000, 800, 600, -250);
      // At 212 bytes the longer file ends just after its cameras, which is a complete file. The
      // shorter file never reaches this length, as the loop stops one byte before its end.
      const bool ends_after_cameras = length == 4 + 4 * 52;
      const int r = load(cut, size_of(1280, 800), cams.c, c.unit ? &unit : nullptr);
      if (ends_after_cameras) {
        EXPECT_EQ(r, 0) << "no vehicle record is no cut";
      } else {
        // Fatal assertions stop at the first wrong length instead of repeating the failure for
        // hundreds of cuts.
        ASSERT_EQ(r, -1) << "length " << length;
        for (int i = 0; i < 4; ++i) ASSERT_EQ(cams.c[i].pos.z, -7777) << "length " << length << " slot " << i;
        ASSERT_EQ(unit.length, 1000) << "length " << length;
        ASSERT_EQ(unit.origin, -250) << "length " << length;
      }
      VEH_UNIT_Free(&unit);
    }
  }
}

TEST(V1CalFile, ValuesThatAreNoNumbersAreRefused) {
  const float bad[] = {NAN, INFINITY, -INFINITY};
  QV_VEHICLE_SPEC spec{};
  spec.length = 4700;
  for (float b : bad) {
    // Steps of five pick fields 0, 5 and 10 of a camera record, then 15 to 30, which are fields 2,
    // 7, 12 and 17 of the vehicle record.
    for (int field = 0; field < 13 + 19; field += 5) {
      SCOPED_TRACE("value " + std::to_string(b) + " in field " + std::to_string(field));
      V1Bytes f;
      for (int i = 0; i < 4; ++i) {
        Rec r(i);
        // The bad value sits in the third record, so two good records come before it and must not
        // be applied either.
        if (i == 2 && field < 13) r.v[field] = b;
        f.record(r.v);
      }
      QV_VEHICLE_SPEC s = spec;
      if (field >= 13) reinterpret_cast<float*>(&s)[field - 13] = b;
      f.spec(s);
      Cameras cams;
      VEH_UNIT unit{};
      VEH_UNIT_Init(&unit, 1000, 800, 600, -250);
      EXPECT_EQ(load(f.b, size_of(1280, 800), cams.c, &unit), -1);
      for (const auto& cam : cams.c) EXPECT_EQ(cam.pos.z, -7777);
      EXPECT_EQ(unit.length, 1000);
      VEH_UNIT_Free(&unit);
    }
  }
}

TEST(V1CalFile, NoCamerasOrEmptySizeReadsNothing) {
  V1Bytes f;
  for (int i = 0; i < 4; ++i) f.record(Rec(i).v);
  Cameras cams;
  // A zero width, a zero height or both make the size empty.
  const uint32_t sizes[] = {size_of(0, 800), size_of(1280, 0), 0u};
  for (uint32_t s : sizes) {
    int64_t pos = -1;
    EXPECT_EQ(load(f.b, s, cams.c, nullptr, 0, &pos), -301);
    // The position starts at -1, so a 0 shows that it was really reported and that the stream had
    // not moved.
    EXPECT_EQ(pos, 0) << "nothing read";
  }
  int64_t pos = -1;
  EXPECT_EQ(load(f.b, size_of(1280, 800), nullptr, nullptr, 0, &pos), -301);
  EXPECT_EQ(pos, 0);
  // A null stream gets the same answer as missing cameras or an empty size.
  EXPECT_EQ(LoadV1CalFile(nullptr, size_of(1280, 800), cams.c, nullptr, nullptr, nullptr, 0), -301);
  for (auto& c : cams.c) EXPECT_EQ(c.pos.z, -7777);
}

TEST(V1CalFile, PixelCentresAreDividedByTheDetectedSize) {
  struct Case {
    const char* name;
    int given_w, given_h;
    float centre[4][2];  // per file record
    bool pixels;
    // The divisor is the detected size, not the given one. Centres around (960, 540) lead to 1920
    // x 1080 even though 1280 x 720 was passed in.
    int w, h;  // divisor
    bool warning;
  } cases[] = {
      {"detected equals given",
       1280,
       720,
       {{640, 360}, {641, 359}, {639, 361}, {640, 360}},
       true,
       1280,
       720,
       false},
      {"detected differs",
       1280,
       720,
       {{960, 540}, {961, 539}, {955, 545}, {960, 540}},
       true,
       1920,
       1080,
       true},
      {"centres of exactly 1.0 are fractions",
       1280,
       720,
       {{1, 1}, {1, 1}, {0.5f, 0.5f}, {1, 1}},
       false,
       0,
       0,
       false},
      {"one coordinate above 1 is not enough",
       1280,
       720,
       {{640, 0.5f}, {0.5f, 360}, {0.5f, 0.5f}, {0.5f, 0.5f}},
       false,
       0,
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V1Bytes f;
    for (int i = 0; i < 4; ++i) f.record(Rec(i, c.centre[i][0], c.centre[i][1]).v);
    Cameras cams;
    qvx_test::LogCapture log;
    ASSERT_EQ(load(f.b, size_of(c.given_w, c.given_h), cams.c), 0);
    // Maps a file record to its camera slot: the first two are exchanged, the others keep their
    // place.
    static const int kSlot[4] = {1, 0, 2, 3};
    for (int i = 0; i < 4; ++i) {
      const QVX_CAMERA& cam = cams.c[kSlot[i]];
      if (c.pixels) {
        EXPECT_FLOAT_EQ(cam.center.x, c.centre[i][0] / (float)c.w) << "record " << i;
        EXPECT_FLOAT_EQ(cam.center.y, c.centre[i][1] / (float)c.h) << "record " << i;
      } else {
        EXPECT_EQ(cam.center.x, c.centre[i][0]);
        EXPECT_EQ(cam.center.y, c.centre[i][1]);
      }
    }
    if (!c.warning) {
      EXPECT_EQ(log.size(), 0u) << log.dump();
      continue;
    }
    const auto recs = log.records();
    // Exactly one warning is expected for the whole file, not one per camera, and the check guards
    // the indexing below.
    ASSERT_EQ(recs.size(), 1u) << log.dump();
    // Where the warning comes from and its text are compared literally, so a change to the
    // reader's log call has to be repeated here.
    EXPECT_EQ(recs[0].level, '!');
    EXPECT_EQ(recs[0].file, "qvsvm-core\\src\\qvsvm_vehicle");
    EXPECT_EQ(recs[0].function, "LoadV1CalFile");
    EXPECT_EQ(recs[0].line, 165);
    EXPECT_EQ(recs[0].message,
              "Provided resolution (1280x720) does not match detected resolution (1920x1080); using detected "
              "resolution.");
  }
}

TEST(V1CalFile, OnePixelCentreDividesAllFourCameras) {
  V1Bytes f;
  for (int i = 0; i < 4; ++i) f.record(i == 2 ? Rec(i, 640, 400).v : Rec(i, 0.5f, 0.5f).v);
  Cameras cams;
  qvx_test::LogCapture log;
  ASSERT_EQ(load(f.b, size_of(1280, 800), cams.c), 0);
  // the guess sees three centres at 0.5 and one in pixels; whatever it finds divides them all
  const float pts[8] = {0.5f, 0.5f, 0.5f, 0.5f, 640, 400, 0.5f, 0.5f};
  // The expected size comes from the same function the reader relies on, so this test checks how
  // the guess is applied and not which size is guessed.
  const uint32_t found = determine_resolution(pts, 4, 8, nullptr, 0);
  const float w = (float)(found & 0xFFFF), h = (float)(found >> 16);
  // A width of zero would turn the expected values below into divisions by zero.
  ASSERT_GT(w, 0);
  EXPECT_FLOAT_EQ(cams.c[0].center.x, 0.5f / w);
  EXPECT_FLOAT_EQ(cams.c[2].center.x, 640 / w);
  EXPECT_FLOAT_EQ(cams.c[2].center.y, 400 / h);
  EXPECT_FLOAT_EQ(cams.c[3].center.y, 0.5f / h);
  // The warning depends on the guess: there is none if it happens to equal the given size.
  EXPECT_EQ(log.size(), found == size_of(1280, 800) ? 0u : 1u);
}

TEST(V1CalFile, VehicleRecordShiftsEveryCamera) {
  QV_VEHICLE_SPEC spec{};
  spec.length = 4700;
  spec.width = 1900;
  spec.height = 1500;
  spec.wheelbase = 2800;
  spec.rear_overhang = 1000;
  spec.front_wheel_track = 1600;
  spec.rear_wheel_track = 1600;
  spec.steering_wheel_cw = -540;
  spec.steering_wheel_ccw = 540;
  spec.cliprect = {950, 4700, -950, 0};
  const Rec r[4] = {Rec(0), Rec(1), Rec(2), Rec(3)};

  struct Case {
    const char* name;
    size_t spec_bytes;  // 76: whole record
    bool reads_spec;
  } cases[] = {{"whole record", 76, true}, {"no record", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V1Bytes f;
    f.u32(0xF8010000u);
    for (const Rec& rec : r) f.record(rec.v);
    V1Bytes s;
    s.spec(spec);
    // Appends either all 76 bytes or none, the two endings the reader accepts after the cameras.
    f.b.insert(f.b.end(), s.b.begin(), s.b.begin() + (long)c.spec_bytes);

    VEH_UNIT unit{};
    VEH_UNIT_Init(&unit, 1000, 800, 600, -250);
    Cameras cams;
    ASSERT_EQ(load(f.b, size_of(1280, 800), cams.c, &unit), 0);
    // With the record the shift is -(2800 + 1000), the wheelbase plus the rear overhang. Without
    // it the unit keeps its origin of -250, which is still applied. For record 0, x = 101.5
    // becomes -3698.5 or -148.5.
    const float shift = c.reads_spec ? -3800.0f : -250.0f;
    EXPECT_EQ(unit.length, c.reads_spec ? 4700 : 1000);
    EXPECT_EQ(svec_length(unit.axles), c.reads_spec ? 2u : 0u);
    EXPECT_EQ(cams.c[1].pos.x, r[0].v[1] + shift);
    EXPECT_EQ(cams.c[0].pos.x, r[1].v[1] + shift);
    EXPECT_EQ(cams.c[2].pos.x, r[2].v[1] + shift);
    EXPECT_EQ(cams.c[3].pos.x, r[3].v[1] + shift);
    EXPECT_EQ(cams.c[3].pos.y, -r[3].v[0]) << "only x moves";
    VEH_UNIT_Free(&unit);
  }
}

TEST(V1CalFile, SceneCamerasWithTheirOwnStride) {
  V1Bytes f;
  // The centres lie around (640, 400), half of the given 1280 x 800, so the detected size matches
  // and nothing is logged.
  const float centres[4][2] = {{640, 400}, {642, 398}, {638, 402}, {640, 400}};
  for (int i = 0; i < 4; ++i) f.record(Rec(i, centres[i][0], centres[i][1]).v);
  TQVCamera cams[4];
  // This marker lies outside the part the reader fills, so writing at a wrong stride could show up
  // here.
  for (auto& c : cams) c.user[0] = 0xC0FFEE;
  qvx_test::LogCapture log;
  ASSERT_EQ(
      load(f.b, size_of(1280, 800), static_cast<QVX_CAMERA*>(&cams[0]), nullptr, (int)sizeof(TQVCamera)), 0);
  EXPECT_EQ(log.size(), 0u) << log.dump();
  static const int kSlot[4] = {1, 0, 2, 3};
  for (int i = 0; i < 4; ++i) {
    const TQVCamera& c = cams[kSlot[i]];
    EXPECT_FLOAT_EQ(c.center.x, centres[i][0] / 1280) << i;
    EXPECT_FLOAT_EQ(c.center.y, centres[i][1] / 800) << i;
    EXPECT_EQ(c.user[0], 0xC0FFEEu) << "the rest of the camera object is left alone";
    EXPECT_EQ(c.name, nullptr);
  }
}

}  // namespace
