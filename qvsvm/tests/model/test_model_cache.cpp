// The model and parking-sensor caches: their bytes, the variable-length integers and LZ4
// blocks inside them, reading back, rescaling, and files that are cut short or forged.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "log_capture.h"
#include "model/qvsvm_model.h"
#include "qvx/qvx_core.h"
#include "stream.h"

using qvx_test::LogCapture;

namespace {

// A memory stream over a copy of the bytes, or an empty one to write into.
struct Mem {
  explicit Mem(const std::string& bytes = "") {
    s = new_memory_stream(&data);
    if (!bytes.empty()) s->ops->write(s->ctx, bytes.data(), bytes.size());
    // Writing leaves the position at the end; without going back, a loader would find nothing to
    // read.
    s->ops->seek(s->ctx, 0, 0);
  }
  ~Mem() {
    // The stream goes first, as it still refers to the vector freed after it.
    delete_stream(s);
    svec_free(&data);
  }
  std::string bytes() const {
    // A stream that was not written to may have no memory yet, which reads as an empty string.
    // Otherwise all bytes come back, wherever the position stands.
    auto* p = static_cast<const char*>(memory_stream_get_memory(s));
    return p ? std::string(p, (size_t)svec_size(p)) : std::string();
  }
  void* data = nullptr;  // svec of the stream
  QVX_STREAM* s = nullptr;
};

std::string hex(const std::string& b) {
  std::string out;
  char x[4];
  for (unsigned char c : b) snprintf(x, sizeof x, "%02x ", c), out += x;
  return out;
}

template <class T>
T* array_of(const std::vector<T>& v) {
  T* a = nullptr;
  // An empty list stays a null array, which the length function counts as 0.
  if (v.empty()) return a;
  a = static_cast<T*>(qv::rcm_resize(&a, (int32_t)v.size(), sizeof(T)));
  memcpy(a, v.data(), v.size() * sizeof(T));
  return a;
}

// A mesh of n vertices (pseudo-random bytes, so the block does not compress, or all zero) and
// 3 x tris indices within them.
void fill_mesh(QVX_POLY_MODEL* m, int n, int tris, bool random) {
  std::vector<QVX_POLY_VERTEX> v((size_t)n, QVX_POLY_VERTEX{});
  uint32_t seed = 12345;
  auto* bytes = reinterpret_cast<uint8_t*>(v.data());
  // The seed is fixed, so each run and each call gives the same bytes. The top byte is taken
  // because the low bits of such a generator repeat after short periods.
  for (size_t i = 0; random && i < v.size() * sizeof(QVX_POLY_VERTEX); ++i)
    seed = seed * 1664525u + 1013904223u, bytes[i] = (uint8_t)(seed >> 24);
  std::vector<uint32_t> idx((size_t)tris * 3);
  // The remainder keeps each index below n, which must not be 0. Four vertices and two triangles
  // give 0, 3, 2, 1, 0, 3.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = (uint32_t)(i * 7 % (size_t)n);
  // The old arrays are released before their pointers are overwritten.
  ReleasePolyModel(m);
  m->vertices = array_of(v);
  m->indices = array_of(idx);
}

struct CacheFixture : ::testing::Test {
  void SetUp() override {
    spec = {4975,   1890, 1480, 3100, 1100, 1619, 1635, 540, -540, 39.98f, 0, 220, {-975, 5225, 975, -330},
            {0, 0}, 0};
    for (vec3_f32& s : layout.scale_pdc) s = {5, 10, 10};
    vehicle = new TQVVehicle(&spec, &input, &layout);
    vehicle->master_calibration = &master;
  }
  void TearDown() override { delete vehicle; }
  std::string model_cache() {
    Mem out;
    // SaveToCache does not write the magic, but LoadFromCache expects it, so it is put in front
    // here. SavePdcCache writes its own.
    out.s->ops->write(out.s->ctx, "ZMv0", 4);
    EXPECT_TRUE(SaveToCache(vehicle, out.s));
    return out.bytes();
  }
  std::string pdc_cache() {
    const std::string path = qvsvm_test::FreshDir() + "/pdc.qvs";
    EXPECT_TRUE(SavePdcCache(vehicle, path.c_str()));
    return qvsvm_test::ReadFile(path);
  }
  QV_VEHICLE_SPEC spec;
  QV_VEHICLE_INPUT input{};
  QV_PDC_LAYOUT layout{};
  std::atomic<bool> master{false};
  TQVVehicle* vehicle = nullptr;
};

using Cache = CacheFixture;

// Built with explicit lengths, since a plain literal would end at the first zero byte. Both blocks
// have a count of 0 and nothing after it.
const std::string kEmptyMesh =
    std::string("\x74\x00", 2) + "b" + std::string(1, '\0') + "t" + std::string(1, '\0');

}  // namespace

TEST(CacheVarUInt, EveryWidthBoundary) {
  // The rows pair the smallest and largest value of each width. The leading one bits of the first
  // byte count the bytes that follow, and the value comes high byte first: 300 is 0x12C, so it is
  // written as 0x81 0x2C. From 2^56 on the first byte is 0xFF and holds no value bits.
  struct Case {
    uint64_t value;
    size_t bytes;
    uint8_t first;
  } cases[] = {
      {0, 1, 0x00},          {(1ull << 7) - 1, 1, 0x7F},
      {1ull << 7, 2, 0x80},  {(1ull << 14) - 1, 2, 0xBF},
      {1ull << 14, 3, 0xC0}, {(1ull << 21) - 1, 3, 0xDF},
      {1ull << 21, 4, 0xE0}, {(1ull << 28) - 1, 4, 0xEF},
      {1ull << 28, 5, 0xF0}, {(1ull << 35) - 1, 5, 0xF7},
      {1ull << 35, 6, 0xF8}, {(1ull << 42) - 1, 6, 0xFB},
      {1ull << 42, 7, 0xFC}, {(1ull << 49) - 1, 7, 0xFD},
      {1ull << 49, 8, 0xFE}, {(1ull << 56) - 1, 8, 0xFE},
      {1ull << 56, 9, 0xFF}, {~0ull, 9, 0xFF},
      {300, 2, 0x81},
  };
  for (const Case& c : cases) {
    Mem m;
    qv::rcm_stream_write_varilength(m.s, c.value);
    const std::string b = m.bytes();
    ASSERT_EQ(b.size(), c.bytes) << c.value;
    EXPECT_EQ((uint8_t)b[0], c.first) << c.value;
    // A reader has only the first byte when it must decide how many more to fetch.
    EXPECT_EQ((size_t)qv::rcm_varilength_trailbytes((uint8_t)b[0]), c.bytes - 1) << c.value;
    EXPECT_EQ(qv::rcm_decode_varilength((const uint8_t*)b.data()), c.value) << c.value;
  }
}

TEST_F(Cache, EmptyModelBytesAsTheFormatSays) {
  for (int k = 0; k < 6; ++k) vehicle->bbox[k] = (float)k;
  const std::string b = model_cache();
  std::string want = "ZMv0";
  // Each record is eight bytes: the tag, the slot number and the six bytes of an empty mesh.
  for (int i = 0; i < 17; ++i) want += std::string("i") + (char)i + kEmptyMesh;
  want += "v" + std::string((const char*)vehicle->bbox, 24) + "s";
  ASSERT_EQ(b.substr(0, want.size()), want);
  const std::string desc = b.substr(want.size());
  ASSERT_GE(desc.size(), 4u);
  // One element, then its size doubled, with the low bit set for a compressed block: 76 bytes give
  // 152, written as 0x80 0x98, or 0x99 when compressed. Either is accepted, and only the raw form
  // can be compared directly.
  EXPECT_EQ((uint8_t)desc[0], 0x01);
  EXPECT_EQ((uint8_t)desc[1], 0x80);
  EXPECT_TRUE((uint8_t)desc[2] == 0x98 || (uint8_t)desc[2] == 0x99) << hex(desc.substr(0, 4));
  if ((uint8_t)desc[2] == 0x98) {
    EXPECT_EQ(desc.substr(3, 76), std::string((const char*)&spec, 76));
  }
  EXPECT_EQ(desc.back(), '\0');
}

TEST_F(Cache, EmptyParkingSensorBytesAsTheFormatSays) {
  const std::string b = pdc_cache();
  std::string want = "ZMv0";
  for (int i = 0; i < 12; ++i)
    want += std::string("i") + (char)i + std::string(2, '\0') + "b" + '\0' + "t" + '\0';
  want += "s";
  ASSERT_EQ(b.substr(0, want.size()), want);
  const std::string rest = b.substr(want.size());
  // 300 bytes: count 1, size 600 (+1) as two bytes 0x82 0x58/0x59
  EXPECT_EQ(hex(rest.substr(0, 3)).substr(0, 7), "01 82 5");
  EXPECT_EQ(rest.back(), '\0');
}

// 100 vertices: n = 0x64, h = 56 raw or 57 when LZ4 saved bytes; 300 indices: n = 0x81 0x2C.
// A compressed block decodes with liblz4 to exactly the vertices.
TEST_F(Cache, BlockHeadersAndCompressionOnlyWhenItSaves) {
  // Random bytes force the raw form and zeros the compressed one. Both paths set end, where the
  // index block has to begin.
  for (bool random : {true, false}) {
    fill_mesh(&vehicle->mesh[0], 100, 100, random);
    const std::string b = model_cache();
    ASSERT_EQ(b.substr(4, 5), std::string("i\0\x74\0b", 5));
    const std::string block = b.substr(9);
    EXPECT_EQ((uint8_t)block[0], 0x64);
    const uint8_t h = (uint8_t)block[1];
    const std::string raw((const char*)vehicle->mesh[0].vertices, 2800);
    size_t end;
    if (random) {
      // 28 bytes per vertex, doubled, with the low bit clear; the 2800 bytes follow at once.
      EXPECT_EQ(h, 56);
      EXPECT_EQ(block.substr(2, 2800), raw);
      end = 2 + 2800;
    } else {
      ASSERT_EQ(h, 57);
      uint8_t first = (uint8_t)block[2];
      // A compressed block puts its own length, again of variable width, before the data; kb is
      // the number of bytes that length takes.
      const size_t kb = 1 + (size_t)qv::rcm_varilength_trailbytes(first);
      const size_t clen = (size_t)qv::rcm_decode_varilength((const uint8_t*)block.data() + 2);
      ASSERT_LT(clen, 2800u);
      // Filled with 'x' so that the zeros compared below must come from the decoder.
      std::string out(2800, 'x');
      ASSERT_EQ(LZ4_decompress_safe(block.data() + 2 + kb, out.data(), (int)clen, 2800), 2800);
      EXPECT_EQ(out, raw);
      end = 2 + kb + clen;
    }
    // Finding the tag exactly here confirms the block length worked out above.
    ASSERT_EQ(block[end], 't');
    EXPECT_EQ((uint8_t)block[end + 1], 0x81);
    EXPECT_EQ((uint8_t)block[end + 2], 0x2C);
  }
}

TEST_F(Cache, ModelRoundTripScalesToTheCalibrationLength) {
  fill_mesh(&vehicle->mesh[0], 100, 50, true);
  fill_mesh(&vehicle->mesh[9], 10, 3, false);
  // Slot 11 shares the arrays of slot 9, yet the file holds a full record for it, so the reader
  // gets its nine indices there too.
  AssignPolyModel(&vehicle->mesh[11], &vehicle->mesh[9]);
  for (int k = 0; k < 6; ++k) vehicle->bbox[k] = (float)(k - 3);
  const std::string bytes = model_cache();  // written for 4,975 mm
  // A copy, because the loop changes spec and needs the cached values for its comparison and to
  // restore it.
  const QV_VEHICLE_SPEC cached = spec;
  const std::string v0((const char*)vehicle->mesh[0].vertices, 2800);
  for (bool master_loaded : {false, true}) {
    TQVVehicle other(&spec, &input, &layout);
    other.master_calibration = &master;
    master = master_loaded;
    // Changed only after the cache was written, so the file says 4975 and the core says 5200.
    // Without master calibration the loaded values grow by 5200 / 4975, about 1.045; with it they
    // stay as cached.
    spec.length = 5200;  // what the calibration says now
    Mem in(bytes);
    LogCapture log;
    // magic, 17 x (tag + 3), 'v' and box, 's' and the description payload, the end byte
    EXPECT_EQ(LoadFromCache(&other, in.s), 4 + 17 * 4 + 25 + 77 + 1);
    EXPECT_EQ(log.size(), 0u) << log.dump();
    ASSERT_EQ(qv::rcm_length(other.mesh[0].vertices), 100);
    EXPECT_EQ(std::string((const char*)other.mesh[0].vertices, 2800), v0);
    EXPECT_EQ(qv::rcm_length(other.mesh[11].indices), 9);
    EXPECT_EQ(qv::rcm_length(other.mesh[1].vertices), 0);
    EXPECT_EQ(other.bbox[5], 2.0f);
    // The loaded description lives in the vehicle itself, which is why scaling it leaves the
    // core's spec alone.
    ASSERT_EQ(other.description, other.own_description);
    const QV_VEHICLE_SPEC& d = *other.description;
    const float r = master_loaded ? 1.0f : 5200.0f / 4975.0f;
    EXPECT_FLOAT_EQ(d.length, 4975 * r);
    EXPECT_FLOAT_EQ(d.width, cached.width * r);
    EXPECT_FLOAT_EQ(d.height, cached.height * r);
    EXPECT_FLOAT_EQ(d.wheelbase, cached.wheelbase * r);
    EXPECT_FLOAT_EQ(d.rear_overhang, cached.rear_overhang * r);
    EXPECT_FLOAT_EQ(d.front_wheel_track, cached.front_wheel_track * r);
    EXPECT_FLOAT_EQ(d.rear_wheel_track, cached.rear_wheel_track * r);
    EXPECT_EQ(memcmp(&d.steering_wheel_cw, &cached.steering_wheel_cw, 76 - 28), 0);
    EXPECT_EQ(spec.length, 5200) << "the core's description is not touched";
    spec = cached;
  }
}

TEST_F(Cache, ParkingSensorCacheReplacesTheCoresLayout) {
  fill_mesh(&vehicle->mesh[17 + 5], 8, 2, true);
  layout.front_pos[1] = {1, 2, 3};
  layout.rear_model_dir[3] = 45;
  layout.rear_2d_lookat_offset = {7, 8, 9};
  const std::string bytes = pdc_cache();
  const QV_PDC_LAYOUT saved = layout;
  // A separate layout for the reading side; with the fixture's own the comparison below would pass
  // without anything being read.
  QV_PDC_LAYOUT core_layout{};
  for (vec3_f32& s : core_layout.scale_pdc) s = {5, 10, 10};
  TQVVehicle other(&spec, &input, &core_layout);
  // The cache holds an empty mesh for this zone, so loading has to clear what is here, while slot
  // 0 is outside the twelve zones and must survive.
  fill_mesh(&other.mesh[17], 3, 1, true);
  fill_mesh(&other.mesh[0], 3, 1, true);
  Mem in(bytes);
  EXPECT_GT(LoadFromPdcCache(&other, in.s), 0);
  // Unlike the model cache, which fills the vehicle's own description, this one writes through to
  // the layout the vehicle was given.
  EXPECT_EQ(memcmp(&core_layout, &saved, sizeof saved), 0);
  EXPECT_EQ(qv::rcm_length(other.mesh[22].vertices), 8);
  EXPECT_EQ(qv::rcm_length(other.mesh[17].vertices), 0) << "zone meshes are replaced";
  EXPECT_EQ(qv::rcm_length(other.mesh[0].vertices), 3) << "parts are not the sensor cache's";
}

namespace {

// The tail of a model cache after the first mesh record: a second mesh record of slot 1
// whose vertex block is replaced by the given bytes.
std::string with_second_mesh(const std::string& vertex_block,
                             const std::string& index_block = std::string(1, '\0')) {
  // The default index block is a count of 0. No end byte is added, so a case that needs one
  // appends it.
  return std::string("i\x01\x74\0b", 5) + vertex_block + "t" + index_block;
}

}  // namespace

// Every damaged or forged cache stops with one warning; meshes read before it stay, the
// description stays the core's, nothing is allocated past what the bytes can hold.
TEST_F(Cache, DamagedAndForgedFilesStopAndKeepWhatWasRead) {
  fill_mesh(&vehicle->mesh[0], 4, 2, true);
  const std::string good = model_cache();
  // magic and mesh 0: 4 raw vertices (n, h, 112 bytes) and 6 raw indices (n, h, 24 bytes)
  const std::string first = good.substr(0, 4 + 5 + 2 + 112 + 1 + 2 + 24);
  // Makes sure the cut falls exactly where the record of slot 1 begins; a compressed block in the
  // first record would shift it.
  ASSERT_EQ(good.substr(first.size(), 2), std::string("i\x01", 2));
  // Count 3 and size byte 0x38, which is 56 or 28 bytes raw, then 84 bytes of data.
  const std::string tri = "\x03\x38" + std::string(84, '\x01');  // 3 vertices raw
  // The size bytes are doubled element sizes: 0x36 is 27 bytes, 0x04 is 2 and 0x80 0x96 is 75. The
  // count 0xE0 0xFF 0xFF 0xFF is 16,777,215 vertices, about 470 MB, with 100 bytes left. The LZ4
  // block 0x10 0x41 holds one literal, so it gives 1 byte instead of 84. Index 3 is the first one
  // past three vertices.
  struct Case {
    const char* what;
    std::string bytes;
    const char* warning;
    bool second_mesh_kept;
  } cases[] = {
      {"cut in the second record", first + "i\x01", "data read failed", false},
      {"cut in a vertex block", first + with_second_mesh(tri).substr(0, 40), "data read failed", false},
      {"invalid slot", first + std::string("i\x11\x74\0", 4), "Invalid index 17", false},
      {"vertex elements of 27 bytes", first + with_second_mesh("\x03\x36" + std::string(81, '\1')),
       "data read failed", false},
      {"index elements of 2 bytes", first + with_second_mesh(tri, "\x03\x04" + std::string(6, '\0')),
       "data read failed", false},
      {"index past the vertices",
       first + with_second_mesh(tri, "\x03\x08" + std::string(8, '\0') + std::string("\x03\0\0\0", 4)),
       "data read failed", false},
      {"count beyond the bytes left",
       first + with_second_mesh("\xE0\xFF\xFF\xFF\x38" + std::string(100, '\1')), "data read failed", false},
      {"LZ4 block that decodes short", first + with_second_mesh("\x03\x39\x02\x10\x41"), "data read failed",
       false},
      {"description of two elements", first + "s\x02\x80\x98" + std::string(152, '\0') + '\0',
       "data read failed", false},
      {"description of 75 bytes", first + "s\x01\x80\x96" + std::string(75, '\0') + '\0', "data read failed",
       false},
      {"no end byte", first + with_second_mesh(tri), "data read failed", true},
      {"an unknown tag inside a mesh", first + std::string("i\x01\x74\0xv", 6) + std::string(24, '\0') + '\0',
       "Invalid tag 0x78", false},
  };
  for (const Case& c : cases) {
    TQVVehicle other(&spec, &input, &layout);
    Mem in(c.bytes);
    LogCapture log;
    // Just the unknown tag lets the load go on to the box and the end byte and answer non-zero;
    // the other cases answer 0.
    EXPECT_EQ(LoadFromCache(&other, in.s) == 0, std::string(c.warning) != "Invalid tag 0x78") << c.what;
    EXPECT_TRUE(log.contains('!', c.warning)) << c.what << "\n" << log.dump();
    EXPECT_EQ(qv::rcm_length(other.mesh[0].vertices), 4) << c.what << ": the first mesh stays";
    // Only the file without an end byte keeps slot 1: its record was complete before the load
    // failed.
    EXPECT_EQ(qv::rcm_length(other.mesh[1].vertices), c.second_mesh_kept ? 3 : 0) << c.what;
    const int32_t n1 = qv::rcm_length(other.mesh[1].vertices);
    // With no vertices in the slot this also demands that no indices were left behind by a refused
    // record.
    for (int32_t i = 0; i < qv::rcm_length(other.mesh[1].indices); ++i)
      EXPECT_LT((int32_t)other.mesh[1].indices[i], n1) << c.what;
    EXPECT_EQ(other.description, &spec) << c.what;
  }
  // the sensor cache: an invalid zone index, and a layout of 299 bytes
  const std::string pdc = pdc_cache();
  const std::string zones = pdc.substr(0, 4 + 12 * 8);  // magic and the empty zone meshes
  // Zone 12 is the first past 0 to 11. The size 0x82 0x56 is 598, or 299 bytes raw, one short of
  // the layout.
  for (const std::string& bad : {zones.substr(0, 4) + std::string("i\x0C\0\0", 4),
                                 zones + "s\x01\x82\x56" + std::string(299, '\7') + '\0'}) {
    QV_PDC_LAYOUT before = layout;
    TQVVehicle other(&spec, &input, &layout);
    Mem in(bad);
    LogCapture log;
    EXPECT_EQ(LoadFromPdcCache(&other, in.s), 0);
    EXPECT_TRUE(log.contains('!', "Invalid index 12") || log.contains('!', "data read failed")) << log.dump();
    EXPECT_EQ(memcmp(&layout, &before, sizeof before), 0);
  }
  // a wrong magic changes nothing
  TQVVehicle other(&spec, &input, &layout);
  // The rest of the file is a good cache with an empty slot 3, so this mesh would vanish if
  // anything were read before the magic was checked.
  fill_mesh(&other.mesh[3], 3, 1, true);
  Mem in("ZMv1" + good.substr(4));
  EXPECT_EQ(LoadFromCache(&other, in.s), 0);
  EXPECT_EQ(qv::rcm_length(other.mesh[3].vertices), 3);
}

TEST_F(Cache, FailedPdcSaveKeepsTheOldFile) {
  const std::string path = qvsvm_test::FreshDir() + "/pdc.qvs";
  qvsvm_test::WriteFile(path, "old");
  // The path goes through a regular file as if it were a folder, so nothing can be created there
  // and the save must answer false.
  EXPECT_FALSE(SavePdcCache(vehicle, (path + "/none/x").c_str()));
  EXPECT_EQ(qvsvm_test::ReadFile(path), "old");
  EXPECT_TRUE(SavePdcCache(vehicle, path.c_str()));
  EXPECT_EQ(qvsvm_test::ReadFile(path).substr(0, 4), "ZMv0");
  // A successful save leaves no temporary file beside the result.
  EXPECT_FALSE(qvsvm_test::FileExists(path + ".tmp"));
}
