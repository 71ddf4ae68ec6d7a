// The QVi container: example files built byte by byte, round trips of every pixel format with
// both header forms and both payload codecs, and malformed containers that must be refused.
#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/resource.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec.h"
#include "image/qvi.h"
#include "image/qvx_image.h"
#include "log_capture.h"
#include "stream.h"
#include "svec.h"
#include "test_stream.h"

namespace {

// Plane data lives unaligned in the packed record: read it by value, never bind it.
uint8_t* data_of(const QVX_PXL_PLANE& p) { return p.data; }

using Bytes = std::vector<uint8_t>;

// Reads exactly four characters, so shorter codes must be padded with spaces, as in "YA  " or "RAW
// ".
uint32_t cc(const char* s) { return QVX_FOURCC(s[0], s[1], s[2], s[3]); }

// Each int is cut to its low byte.
void add(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(uint8_t(x));
}
// Low byte first, whatever the host's byte order: 40 becomes 28 00 00 00.
void add32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Low half first, which makes all eight bytes little-endian.
void add64(Bytes& b, uint64_t v) {
  add32(b, uint32_t(v));
  add32(b, uint32_t(v >> 32));
}
// Neither a length nor a closing zero is added.
void add_text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A memory stream over a copy of some bytes (or an empty one to write into).
struct Mem {
  void* buf = nullptr;
  QVX_STREAM* s = nullptr;
  // The stream is given the address of buf, not its value, so that writing can put a new block
  // there. The object must therefore stay in place, and it must not be copied, since both copies
  // would delete the same stream.
  explicit Mem(const Bytes& b = {}) {
    if (!b.empty()) buf = svec_from_array(b.data(), b.size(), 1);
    s = new_memory_stream(&buf);
  }
  ~Mem() {
    // The stream goes before the buffer it refers to.
    delete_stream(s);
    svec_free(&buf);
  }
  // With nothing written buf is null, its length is 0 and the result is empty.
  Bytes bytes() const {
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    return Bytes(p, p + svec_length(buf));
  }
  int64_t pos() const { return s->ops->tell(s->ctx); }
};

// A plane as the file stores it, 24 bytes in all: width and height in 16 bits each, a 32-bit row
// step, a 64-bit offset from the start of the pixel buffer, and 8 reserved bytes that container()
// fills with zeros.
struct PlaneRec {
  uint32_t w, h;
  int32_t row;
  uint64_t offset;
};

// A binary-header container: magic, header length, type, header, payload.
Bytes container(uint32_t pf, uint32_t codec, uint32_t bsz, std::vector<PlaneRec> planes, const Bytes& payload,
                uint8_t type = 1, int pc = -1) {
  // The header is built apart because its length has to be written in front of it. It takes 16
  // bytes plus 24 for each plane: 40 with one plane, 64 with two.
  Bytes h;
  add32(h, pf);
  add32(h, codec);
  add32(h, bsz);
  // A negative pc writes the true number of planes; any other value lets a case claim a count that
  // disagrees with the records that follow. The three zeros are the reserved bytes.
  add(h, {pc < 0 ? int(planes.size()) : pc, 0, 0, 0});
  for (const auto& p : planes) {
    // Width in the low half, height in the high half: 4 x 2 is stored as 04 00 02 00. Both must
    // stay below 65536 or they would run into each other.
    add32(h, p.w | p.h << 16);
    // The cast keeps the bit pattern, so a negative row step arrives at the reader as written.
    add32(h, uint32_t(p.row));
    add64(h, p.offset);
    add64(h, 0);
  }
  Bytes f = {'Q', 'V', 'i', 0};
  // Nine bytes hold the longest form of the length, a leading byte and eight more; the encoder
  // returns how many it used.
  uint8_t len[9];
  f.insert(f.end(), len, len + encode_varilength(len, h.size()));
  f.push_back(type);
  f.insert(f.end(), h.begin(), h.end());
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// The same frame as container(), with the JSON text in place of the binary record and the box type
// that says so.
Bytes json_container(const std::string& json, const Bytes& payload) {
  Bytes f = {'Q', 'V', 'i', 0};
  uint8_t len[9];
  f.insert(f.end(), len, len + encode_varilength(len, json.size()));
  f.push_back(QVI_BOX_JSON_HEADER);
  add_text(f, json);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// Makes a bare LZ4 block. It does not record its decoded size, so a reader has to take that from
// the buffer size in the header.
Bytes lz4_block(const Bytes& raw) {
  // Room for the worst case, so that data which does not compress still fits; the block is cut to
  // its true length below.
  Bytes out(size_t(LZ4_compressBound(int(raw.size()))));
  int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(out.data()),
                               int(raw.size()), int(out.size()));
  out.resize(size_t(n));
  return out;
}

// Registry contents are process-wide: each test that touches them gets a clean table back.
class Registry : public ::testing::Test {
 protected:
  // Saves the table and then empties it, so slot numbers in the tests start at 0 whatever was
  // registered before.
  void SetUp() override {
    memcpy(saved_, qvx_image_formats, sizeof saved_);
    saved_count_ = qvx_image_format_count;
    memset(qvx_image_formats, 0, sizeof qvx_image_formats);
    qvx_image_format_count = 0;
  }
  // Runs after a failed assertion as well, so one test cannot leave its handlers behind for the
  // next.
  void TearDown() override {
    memcpy(qvx_image_formats, saved_, sizeof saved_);
    qvx_image_format_count = saved_count_;
  }
  QVX_IMAGE_FORMAT saved_[QVX_IMAGE_FORMAT_SLOTS];
  int32_t saved_count_ = 0;
};

}  // namespace

TEST(Qvi, GreyExampleFileByteByByte) {
  const Bytes file = {0x51, 0x56, 0x69, 0x00,                                      // magic
                      0x28,                                                        // header length 40
                      0x01,                                                        // box type
                      0x47, 0x52, 0x45, 0x59,                                      // "GREY"
                      0x52, 0x41, 0x57, 0x20,                                      // "RAW "
                      0x04, 0x00, 0x00, 0x00,                                      // buffer size
                      0x01, 0x00, 0x00, 0x00,                                      // plane count, reserved
                      0x02, 0x00, 0x02, 0x00,                                      // size 2 x 2
                      0x02, 0x00, 0x00, 0x00,                                      // row stride
                      0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // offset, reserved
                      0x11, 0x22, 0x33, 0x44};
  // 4 bytes of magic, 1 of length, 1 of type, 40 of header and 4 of payload.
  ASSERT_EQ(file.size(), 50u);
  Mem m(file);
  QVX_IMAGE img;
  // The answer counts header and payload but not the 6 bytes in front of them: 44 of the 50.
  EXPECT_EQ(QVX_IMAGE_LoadFromStream(&img, m.s, nullptr, nullptr), 40 + 4);
  EXPECT_EQ(img.pixel_format, cc("GREY"));
  EXPECT_EQ(img.codec, cc("RAW "));
  EXPECT_EQ(img.buffer_size, 4u);
  EXPECT_EQ(img.plane_count, 1);
  // The loader allocated the pixels itself, and this flag is what marks them for QVX_IMAGE_Free.
  EXPECT_EQ(img.flags, QVX_IMAGE_OWNS_BUFFER);
  // The binary header stores no plane id, so the loader fills in four spaces.
  EXPECT_EQ(img.planes[0].id, cc("    "));
  EXPECT_EQ(img.planes[0].size.width, 2);
  EXPECT_EQ(img.planes[0].size.height, 2);
  // The pixel step is not stored either; it is the row step divided by the width, 2 / 2 = 1.
  EXPECT_EQ(img.planes[0].stride.x, 1);
  EXPECT_EQ(img.planes[0].stride.y, 2);
  ASSERT_NE(data_of(img.planes[0]), nullptr);
  EXPECT_EQ(Bytes(img.planes[0].data, img.planes[0].data + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  QVX_IMAGE_Free(&img);
  EXPECT_EQ(img.flags, 0);
}

// For 4 x 2 pixels the first plane takes 4 * 2 = 8 bytes and the second, 2 x 1 pairs in a row of 4
// bytes, begins at 8 and ends at 12.
TEST(Qvi, Nv12ExampleFile) {
  Bytes payload(12);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
  Bytes file = container(cc("NV12"), cc("RAW "), 12, {{4, 2, 4, 0}, {2, 1, 4, 8}}, payload);
  EXPECT_EQ(file[4], 64);  // header length 16 + 2 x 24
  Mem m(file);
  QVX_IMAGE img;
  EXPECT_EQ(QVX_IMAGE_LoadFromStream(&img, m.s, nullptr, nullptr), 64 + 12);
  EXPECT_EQ(img.plane_count, 2);
  // The stored offset 8 has become a pointer into the one buffer that both planes share.
  EXPECT_EQ(data_of(img.planes[1]), img.planes[0].data + 8);
  // Row step 4 over width 2 gives two bytes for each step, one pair of samples.
  EXPECT_EQ(img.planes[1].stride.x, 2);
  EXPECT_EQ(img.planes[1].stride.y, 4);
  EXPECT_EQ(img.planes[1].size.width, 2);
  EXPECT_EQ(img.planes[1].size.height, 1);
  EXPECT_EQ(img.planes[0].id, cc("    "));
  EXPECT_EQ(img.planes[1].id, cc("    "));
  EXPECT_EQ(Bytes(img.planes[0].data, img.planes[0].data + 12), payload);
  QVX_IMAGE_Free(&img);

  // the header reader alone leaves offsets in the planes
  Mem h(file);
  QVX_IMAGE hdr;
  EXPECT_EQ(QVX_IMAGE_LoadHeaderFromStream(&hdr, h.s), 64);
  // Until the payload is loaded the data field holds the number 8, not an address, and must not be
  // followed.
  EXPECT_EQ(uintptr_t(hdr.planes[1].data), 8u);
  EXPECT_EQ(hdr.flags, 0);
  // The stream is left at the first payload byte, 70 bytes in, where the data reader carries on.
  EXPECT_EQ(h.pos(), 4 + 1 + 1 + 64);
}

TEST(Qvi, PayloadRules) {
  qvx_test::LogCapture log;
  // a raw payload that covers the planes but not the padding after them: a warning, the
  // shorter payload, zeros after it
  Bytes payload(30, 0xAB);
  // The plane needs 6 * 5 = 30 bytes and the header claims 40, so the 30 payload bytes miss
  // padding only.
  Mem m(container(cc("GREY"), cc("RAW "), 40, {{6, 5, 6, 0}}, payload));
  QVX_IMAGE img;
  ASSERT_EQ(QVX_IMAGE_LoadFromStream(&img, m.s, nullptr, nullptr), 40 + 30);
  EXPECT_TRUE(log.contains(' ', "Warning! buffer size mismatch: capa=40, actual=30")) << log.dump();
  // Bytes 0 to 29 come from the file, 30 to 39 must be zero and not whatever the allocation held.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(img.planes[0].data[i], i < 30 ? 0xAB : 0) << i;
  QVX_IMAGE_Free(&img);

  // one that stops inside the planes is a damaged file, not an image with zeros in it
  log.clear();
  // The same 30 bytes, but now the plane needs 8 * 5 = 40.
  Mem cut(container(cc("GREY"), cc("RAW "), 40, {{8, 5, 8, 0}}, payload));
  EXPECT_EQ(QVX_IMAGE_LoadFromStream(&img, cut.s, nullptr, nullptr), 0);
  EXPECT_TRUE(log.contains('X', "Cannot read QVi RAW stream: 30 bytes, the planes need 40")) << log.dump();
  EXPECT_EQ(data_of(img.planes[0]), nullptr);
  Mem cut_data(payload);
  uint8_t room[40];
  QVX_IMAGE into;
  // Here the pixels go into a buffer of the caller's, so no allocation takes part in the refusal.
  QVX_IMAGE_Init(&into, 8, 5, cc("GREY"), room);
  EXPECT_EQ(QVX_IMAGE_LoadDataFromStream(&into, cut_data.s, -1), QVI_ERR_INVALID)
      << "up to the end: the same rule";

  // an LZ4 payload longer than the buffer is refused before it is read
  log.clear();
  // 60 bytes against a buffer of 40. They need not be sound LZ4, because the size alone decides.
  Bytes big(60, 1);
  Mem l(container(cc("GREY"), cc("LZ4 "), 40, {{8, 5, 8, 0}}, big));
  EXPECT_EQ(QVX_IMAGE_LoadFromStream(&img, l.s, nullptr, nullptr), 0);
  EXPECT_TRUE(log.contains('X', "Invalid data size 60")) << log.dump();
  EXPECT_TRUE(log.contains('X', "Cannot load image from stream"));
  EXPECT_EQ(img.flags, 0);  // the buffer went with the failure
  EXPECT_EQ(data_of(img.planes[0]), nullptr);

  // LoadDataFromStream on its own with an explicit size
  QVX_IMAGE rec;
  uint8_t buf[40];
  QVX_IMAGE_Init(&rec, 8, 5, cc("GREY"), buf);
  Bytes raw(40);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i % 4);
  Mem d(raw);
  // With an explicit size the caller may ask for less than the planes need: 16 of the 40 bytes are
  // accepted, while -1 above refused 30.
  EXPECT_EQ(QVX_IMAGE_LoadDataFromStream(&rec, d.s, 16), 16);
  EXPECT_EQ(buf[15], 3);
  // buf has no initial value here, so the zero after the 16 bytes is the library's doing.
  EXPECT_EQ(buf[16], 0);
  Mem z(lz4_block(raw));
  // The codec field of the record chooses how the same call treats the stream.
  rec.codec = QVX_CODEC_LZ4;
  // The answer is the number of compressed bytes taken from the stream, not the 40 bytes they
  // decode to.
  EXPECT_EQ(QVX_IMAGE_LoadDataFromStream(&rec, z.s, -1), int64_t(lz4_block(raw).size()));
  EXPECT_EQ(Bytes(buf, buf + 40), raw);
}

TEST(Qvi, ClaimedBufferIsBoundedByThePayload) {
  // An LZ4 block decodes to at most 255 bytes per byte: a header that claims more than its
  // payload can ever fill is refused before the buffer is allocated. Zeros compress close to
  // that ratio and must still load. A raw payload must cover the planes, and the claim may
  // reach beyond them only by what the payload holds.
  Bytes zeros(1 << 20);
  Bytes packed = lz4_block(zeros);
  // Guards the premise of the table: if the zeros packed worse, a claim of 255 * p would no longer
  // lie close to the real size.
  ASSERT_GT(zeros.size(), 250 * packed.size()) << "zeros compress near the codec's limit";
  const uint64_t p = packed.size();
  // One claim against one payload. A loaded value of 0 means refusal, otherwise it is the 40
  // header bytes plus the payload. The limits are exact: 255 * p passes the size check and fails
  // later because the block yields just 1048576 bytes, 255 * p + 1 fails at once, and the raw
  // claim of 8 is the 4 plane bytes plus the 4 payload bytes.
  struct Case {
    const char* what;
    uint32_t codec, bsz;
    PlaneRec plane;
    Bytes payload;
    int64_t loaded;       // answer of the loader
    const char* message;  // logged at 'X', or null
  } cases[] = {
      {"50-byte LZ4 file claiming 2.5 GB",
       cc("LZ4 "),
       2500000000u,
       {2, 2, 2, 0},
       {0x40, 1, 2, 3},
       0,
       "4 bytes cannot expand to 2500000000"},
      {"LZ4 one byte beyond the largest expansion",
       cc("LZ4 "),
       uint32_t(255 * p + 1),
       {1024, 1024, 1024, 0},
       packed,
       0,
       "cannot expand to"},
      {"LZ4 at the largest expansion, decoding short",
       cc("LZ4 "),
       uint32_t(255 * p),
       {1024, 1024, 1024, 0},
       packed,
       0,
       "Cannot decode QVi LZ4 stream: 1048576 of"},
      {"LZ4 of one megabyte of zeros",
       cc("LZ4 "),
       1u << 20,
       {1024, 1024, 1024, 0},
       packed,
       40 + int64_t(p),
       nullptr},
      {"raw payload far shorter than the 16 MB its planes need",
       cc("RAW "),
       16u << 20,
       {4096, 4096, 4096, 0},
       {7, 7, 7, 7},
       0,
       "4 bytes, the planes need 16777216"},
      {"50-byte raw file claiming 4 GB beside a 2x2 plane",
       cc("RAW "),
       0xFFFFFFFFu,
       {2, 2, 2, 0},
       {7, 7, 7, 7},
       0,
       "Invalid QVi buffer size 4294967295 for 4 payload bytes"},
      {"raw claim up to the planes plus the payload",
       cc("RAW "),
       8,
       {2, 2, 2, 0},
       {7, 7, 7, 7},
       40 + 4,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qvx_test::LogCapture log;
    Mem m(container(cc("GREY"), c.codec, c.bsz, {c.plane}, c.payload));
    QVX_IMAGE img;
    EXPECT_EQ(QVX_IMAGE_LoadFromStream(&img, m.s, nullptr, nullptr), c.loaded);
    if (c.message) {
      EXPECT_TRUE(log.contains_text('X', c.message)) << log.dump();
    }
    // After a refusal the record must not own or point to a buffer, so there is nothing to free.
    if (c.loaded == 0) {
      EXPECT_EQ(img.flags, 0);
      EXPECT_EQ(data_of(img.planes[0]), nullptr);
      continue;
    }
    ASSERT_NE(data_of(img.planes[0]), nullptr);
    const uint8_t* d = img.planes[0].data;
    // An LZ4 payload is compared with what was packed, a raw one with the payload itself.
    const Bytes& expect = c.codec == cc("LZ4 ") ? zeros : c.payload;
    EXPECT_EQ(Bytes(d, d + expect.size()), expect);
    // In the raw case the payload fills bytes 0 to 3 of 8, and this looks at byte 7.
    EXPECT_EQ(d[c.bsz - 1], 0) << "the tail the payload does not cover is zero";
    QVX_IMAGE_Free(&img);
  }
}

// A file cut anywhere is no image: every length short of the whole file answers 0 and leaves
// no buffer behind, whether the stream tells its size or not (the zeros a short payload would
// leave are never handed out as pixels).
TEST(Qvi, CutFilesNeverLoad) {
  qvx_test::LogCapture log;
  const uint32_t w = 12, h = 6;
  auto file_of = [&](const char* code, uint32_t codec, const char* format) {
    // With neither a record nor a buffer, Init just answers the size needed: 12 * 6 * 4 = 288
    // bytes for RGBA.
    Bytes pixels(QVX_IMAGE_Init(nullptr, w, h, cc(code), nullptr));
    // Runs of 20 equal bytes, so that LZ4 shrinks the pixels and the LZ4 files really hold LZ4.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i / 20 * 3);
    QVX_IMAGE img;
    QVX_IMAGE_Init(&img, w, h, cc(code), pixels.data());
    img.codec = codec;
    Mem out;
    EXPECT_GT(QVX_IMAGE_SaveToStream(&img, out.s, format, nullptr, 0), 0);
    return out.bytes();
  };
  const struct {
    const char* name;
    Bytes file;
  } files[] = {
      {"raw, JSON header", file_of("RGBA", QVX_CODEC_RAW, nullptr)},
      {"raw, binary header", file_of("RGBA", QVX_CODEC_RAW, "qvi-v2")},
      {"raw NV12, two planes", file_of("NV12", QVX_CODEC_RAW, "qvi-v2")},
      {"LZ4, JSON header", file_of("RGBA", QVX_CODEC_LZ4, nullptr)},
      {"LZ4, binary header", file_of("RGBA", QVX_CODEC_LZ4, "qvi-v2")},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    {
      Mem m(f.file);
      QVX_IMAGE whole;
      // Shows first that the complete file is sound; otherwise the refusals below would prove
      // nothing about the cut.
      ASSERT_GT(QVX_IMAGE_LoadFromStream(&whole, m.s, nullptr, nullptr), 0) << "the whole file loads";
      QVX_IMAGE_Free(&whole);
    }
    // Starts at the empty file and stops one byte short of the whole, so cuts fall in the magic,
    // the length, the header and the payload.
    for (size_t length = 0; length < f.file.size(); ++length) {
      const Bytes cut(f.file.begin(), f.file.begin() + long(length));
      for (bool sized : {true, false}) {
        // A stream that cannot tell its size gives the loader nothing to compare the header with
        // beforehand, so it has to notice the early end while reading.
        qvx_test::TestStream s(cut, {.piece = sized ? 0u : 5u, .sized = sized});
        QVX_IMAGE img{};
        // ASSERT and not EXPECT: one wrong length would otherwise repeat its message for hundreds
        // of others.
        ASSERT_EQ(QVX_IMAGE_LoadFromStream(&img, s.get(), nullptr, nullptr), 0)
            << "cut to " << length << " of " << f.file.size() << (sized ? "" : ", stream of unknown size");
        ASSERT_EQ(img.flags, 0);
        ASSERT_EQ(data_of(img.planes[0]), nullptr);
      }
    }
  }
}

// The 50-byte file of the example with a buffer claim of 4 GiB (and an LZ4 one of 2.5 GB) is
// refused without the allocation: the peak memory of the process barely moves.
TEST(Qvi, HostileClaimsCostNoLargeAllocation) {
  qvx_test::LogCapture log;
  const Bytes files[] = {
      container(cc("GREY"), cc("RAW "), 0xFFFFFFFFu, {{2, 2, 2, 0}}, {7, 7, 7, 7}),
      container(cc("GREY"), cc("LZ4 "), 2500000000u, {{2, 2, 2, 0}}, {0x40, 1, 2, 3}),
  };
  // ru_maxrss is a high-water mark, counted in KiB on Linux. It does not fall when memory is
  // freed, so a large buffer that was filled and released again would still show.
  auto peak_kib = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return long(u.ru_maxrss);
  };
  const long before = peak_kib();
  for (const Bytes& file : files) {
    // 6 bytes in front, 40 of header and 4 of payload; everything beyond that exists in the claim
    // alone.
    ASSERT_EQ(file.size(), 50u);
    for (bool sized : {true, false}) {
      qvx_test::TestStream s(file, {.piece = sized ? 0u : 1u, .sized = sized});
      // Left without a value on purpose of the check below: the loader itself has to clear the
      // plane pointer even when it refuses.
      QVX_IMAGE img;
      EXPECT_EQ(QVX_IMAGE_LoadFromStream(&img, s.get(), nullptr, nullptr), 0)
          << (sized ? "sized" : "unsized");
      EXPECT_EQ(data_of(img.planes[0]), nullptr);
    }
  }
  // 64 << 10 is 65536 KiB, far less than either claim.
  EXPECT_LT(peak_kib() - before, 64L << 10) << "peak memory grew by more than 64 MiB";
}

TEST(Qvi, StartsWhereTheStreamStands) {
  // a container behind other data is read from the current position
  Bytes prefix = {1, 2, 3, 4, 5};
  Bytes file = container(cc("GREY"), cc("RAW "), 4, {{2, 2, 2, 0}}, {9, 8, 7, 6});
  Bytes all = prefix;
  all.insert(all.end(), file.begin(), file.end());
  Mem m(all);
  // Origin 0 counts from the start of the stream, so this skips the five bytes of prefix.
  m.s->ops->seek(m.s->ctx, 5, 0);
  QVX_IMAGE img;
  // 40 + 4: the prefix does not enter the count.
  EXPECT_EQ(QVX_IMAGE_LoadFromStream(&img, m.s, nullptr, nullptr), 44);
  EXPECT_EQ(img.planes[0].data[0], 9);
  QVX_IMAGE_Free(&img);
}

TEST(Qvi, AttachWritesTheRecordAsTrailer) {
  uint8_t buf[16];
  QVX_IMAGE img;
  QVX_IMAGE_Init(&img, 4, 4, cc("GREY"), buf);
  Mem m;
  // 2 leading bytes, the 60-byte record, 1 length byte and 4 bytes of magic.
  EXPECT_EQ(QVX_IMAGE_Attach(&img, m.s), 67);
  Bytes b = m.bytes();
  ASSERT_EQ(b.size(), 67u);
  EXPECT_EQ(b[0], 0x2C);
  EXPECT_EQ(b[1], 0x02);
  // The record is written as it lies in memory, cut after the planes in use: 24 bytes plus 36 for
  // one plane.
  EXPECT_EQ(memcmp(&b[2], &img, 60), 0);
  // The length byte counts itself as well as the record, 60 + 1.
  EXPECT_EQ(b[62], 61);
  EXPECT_EQ(Bytes(b.end() - 4, b.end()), (Bytes{'Q', 'V', 'i', 0}));
  // found from the end: magic, then the length byte, then the record
  size_t l = b[b.size() - 5];
  // Zeroed first, because the copy fills one plane and leaves the other three alone.
  QVX_IMAGE back{};
  memcpy(&back, &b[b.size() - 5 - (l - 1)], l - 1);
  EXPECT_EQ(back.pixel_format, cc("GREY"));
  EXPECT_EQ(back.planes[0].stride.y, 4);

  QVX_IMAGE nv;
  uint8_t nb[24];
  QVX_IMAGE_Init(&nv, 4, 4, cc("I420"), nb);
  Mem m3;
  // Three planes make the record 24 + 108 = 132 bytes, 139 with the bytes around it.
  EXPECT_EQ(QVX_IMAGE_Attach(&nv, m3.s), 2 + 24 + 3 * 36 + 1 + 4);
}

namespace {

// Every format of the record, in three header forms and with both codecs.
struct TripCase {
  const char* name;
  // Tells which box type the writer must choose for this name.
  bool binary;
};
// Null and the exact name "qvi-v2" select the binary header; the other three names select JSON.
const TripCase kForms[] = {
    {nullptr, true}, {"qvi-v2", true}, {"qvi", false}, {"qvi json", false}, {"qvi-x", false}};

// Each code goes through 5 names, 2 codecs and 2 kinds of pixels, 20 round trips.
const char* const kCodes[] = {"GREY", "YA  ", "YUYV", "UYVY", "RGB3", "BGR3", "RGB4", "BGR4",
                              "RGBA", "BGRA", "ARGB", "ABGR", "NV12", "NM12", "NV21", "NM21",
                              "NV16", "NM16", "NV61", "NM61", "YU12", "YV12", "I422"};

// a is the image that was saved, b the one loaded from it; the order matters for the pixel step,
// which is derived from a when the header was binary.
void expect_same_image(const QVX_IMAGE& a, const QVX_IMAGE& b, bool binary) {
  EXPECT_EQ(a.pixel_format, b.pixel_format);
  EXPECT_EQ(a.buffer_size, b.buffer_size);
  // The loop indexes the planes of both records, so a differing count ends the comparison here.
  ASSERT_EQ(a.plane_count, b.plane_count);
  for (int p = 0; p < a.plane_count; ++p) {
    EXPECT_EQ(a.planes[p].size.width, b.planes[p].size.width) << p;
    EXPECT_EQ(a.planes[p].size.height, b.planes[p].size.height) << p;
    EXPECT_EQ(a.planes[p].stride.y, b.planes[p].stride.y) << p;
    // the binary header carries the row step only; the pixel step is row / width again
    EXPECT_EQ(binary ? a.planes[p].stride.y / a.planes[p].size.width : a.planes[p].stride.x,
              b.planes[p].stride.x);
    // The two images live in different buffers, so the distance from the first plane is compared
    // and not the address.
    EXPECT_EQ(a.planes[p].data - a.planes[0].data, b.planes[p].data - b.planes[0].data) << p;
  }
  // Compares the full buffer, bytes between or behind the planes included.
  EXPECT_EQ(memcmp(a.planes[0].data, b.planes[0].data, a.buffer_size), 0);
}

}  // namespace

TEST(Qvi, RoundTripEveryFormatBothHeadersBothCodecs) {
  // The fixed seed gives the same noise in every run, so a failure can be repeated.
  std::mt19937 rng(1);
  for (const char* code : kCodes)
    for (const auto& form : kForms)
      for (bool lz4 : {false, true})
        for (bool compressible : {false, true}) {
          SCOPED_TRACE(std::string(code) + " " + (form.name ? form.name : "(null)") +
                       (lz4 ? " LZ4" : " RAW") + (compressible ? " smooth" : " noise"));
          const uint32_t w = 16, h = 6;
          uint32_t size = QVX_IMAGE_Init(nullptr, w, h, cc(code), nullptr);
          Bytes pixels(size);
          // Smooth pixels are runs of 24 equal bytes, which LZ4 shrinks; random ones it cannot,
          // which leads to the raw fallback checked below.
          for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = compressible ? uint8_t(i / 24) : uint8_t(rng());
          QVX_IMAGE img;
          QVX_IMAGE_Init(&img, w, h, cc(code), pixels.data());
          if (lz4) img.codec = QVX_CODEC_LZ4;
          Mem out;
          int64_t written = QVX_IMAGE_SaveToStream(&img, out.s, form.name, nullptr, 0);
          Bytes file = out.bytes();
          // The writer counts the whole file, the 6 or 7 bytes in front of the header included,
          // unlike the loader further down.
          EXPECT_EQ(written, int64_t(file.size()));
          // Makes sure the bytes at 4, 5 and 6 exist before they are read.
          ASSERT_GT(file.size(), 6u);
          // From 0x80 on the length field takes a second byte for the sizes met here, which moves
          // the box type from index 5 to 6.
          EXPECT_EQ(file[5 + (file[4] >= 0x80 ? 1 : 0)], form.binary ? QVI_BOX_HEADER : QVI_BOX_JSON_HEADER);

          Mem in(file);
          QVX_IMAGE back;
          int64_t n = QVX_IMAGE_LoadFromStream(&back, in.s, nullptr, nullptr);
          // Takes off what the loader leaves out of its count: the magic, the type and the 1 or 2
          // length bytes.
          ASSERT_EQ(n, int64_t(file.size()) - 4 - 1 - (file[4] >= 0x80 ? 2 : 1));
          // LZ4 is stored only when it shrinks the buffer; otherwise the payload stays raw
          bool stored_lz4 = lz4 && compressible;
          EXPECT_EQ(back.codec, stored_lz4 ? QVX_CODEC_LZ4 : QVX_CODEC_RAW);
          if (stored_lz4) {
            uint64_t hlen = decode_varilength(&file[4]);
            // What remains of the file after magic, length field, type and header.
            uint64_t payload = file.size() - 4 - (1 + get_varilength_trailbytes(file[4])) - 1 - hlen;
            EXPECT_LT(payload, uint64_t(size));
          }
          EXPECT_EQ(back.flags, QVX_IMAGE_OWNS_BUFFER);
          expect_same_image(img, back, form.binary);
          QVX_IMAGE_Free(&back);
        }
}

TEST(Qvi, JsonHeaderKeepsPaddedStrides) {
  // a BGRA picture with 12 bytes of padding per row and 8-byte pixel steps survives the JSON
  // header exactly; the binary header keeps the row step
  const int w = 5, h = 3, row = w * 8 + 12;
  Bytes pixels(size_t(row * h));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
  QVX_IMAGE img;
  QVX_IMAGE_Init(&img, w, h, cc("BGRA"), pixels.data());
  // Init laid the rows out without padding, so the steps and the buffer size have to be changed
  // together to keep the record consistent.
  img.planes[0].stride = {8, int16_t(row)};
  img.buffer_size = uint32_t(pixels.size());
  Mem out;
  ASSERT_GT(QVX_IMAGE_SaveToStream(&img, out.s, "qvi", nullptr, 0), 0);
  Bytes file = out.bytes();
  // The text is 73 bytes long, so its length fits in one byte and the JSON starts at index 6.
  std::string text(file.begin() + 6, file.begin() + 6 + file[4]);
  EXPECT_EQ(text,
            "{\"pf\":\"BGRA\",\"bsz\":156,\"c\":\"RAW \",\"pl\":[{\"sz\":[5,3],\"d\":[8,52],\"ofs\":0}]}");
  Mem in(file);
  QVX_IMAGE back;
  ASSERT_GT(QVX_IMAGE_LoadFromStream(&back, in.s, nullptr, nullptr), 0);
  // "d" holds the pixel step and then the row step, so 8 is read from the file; dividing would
  // give 52 / 5 = 10.
  EXPECT_EQ(back.planes[0].stride.x, 8);
  EXPECT_EQ(back.planes[0].stride.y, row);
  // The padding is part of the payload and comes back as well.
  EXPECT_EQ(memcmp(back.planes[0].data, pixels.data(), pixels.size()), 0);
  QVX_IMAGE_Free(&back);
}

TEST(Qvi, WriterRefusesRecordsItCannotDescribe) {
  qvx_test::LogCapture log;
  // 8 * 4 bytes for the first plane and 16 for the second, exactly full. So a second plane moved
  // by 100 lies outside, and one of 9 rows of 8 bytes needs 72 where 16 are left.
  uint8_t buf[48];
  QVX_IMAGE img;
  QVX_IMAGE_Init(&img, 8, 4, cc("NV12"), buf);
  struct Case {
    const char* what;
    void (*spoil)(QVX_IMAGE&);
  } cases[] = {
      {"no buffer", [](QVX_IMAGE& i) { i.planes[0].data = nullptr; }},
      {"no planes", [](QVX_IMAGE& i) { i.plane_count = 0; }},
      {"five planes", [](QVX_IMAGE& i) { i.plane_count = 5; }},
      {"plane outside", [](QVX_IMAGE& i) { i.planes[1].data += 100; }},
      {"plane before", [](QVX_IMAGE& i) { i.planes[1].data = i.planes[0].data - 8; }},
      {"tall plane", [](QVX_IMAGE& i) { i.planes[1].size.height = 9; }},
  };
  for (const auto& c : cases) {
    // Each case spoils a fresh copy, so the faults do not add up.
    QVX_IMAGE bad = img;
    c.spoil(bad);
    Mem out;
    EXPECT_EQ(QVX_IMAGE_SaveToStream(&bad, out.s, nullptr, nullptr, 0), 0) << c.what;
    // The record is checked before the first byte goes out, so a refusal leaves no partial file.
    EXPECT_EQ(svec_length(out.buf), 0u) << c.what;
  }
}

namespace {

// One file with the answers expected for it. A positive header value means that the header is
// sound and the payload is at fault; a null message means that no particular text is expected.
struct Malformed {
  const char* what;
  Bytes file;
  int64_t header;       // answer of the header reader
  const char* message;  // logged by the header reader or the payload reader
};

// Builds the files in the order a reader meets their faults: frame, binary header, payload, then
// JSON headers. Most differ from a sound file in one point, so that the check under test is the
// one that refuses.
std::vector<Malformed> malformed_cases() {
  const Bytes px4 = {1, 2, 3, 4};
  Bytes smooth(48);
  for (size_t i = 0; i < smooth.size(); ++i) smooth[i] = uint8_t(i / 8);
  Bytes block = lz4_block(smooth);
  // Loses its last three bytes, so the block ends early.
  Bytes truncated(block.begin(), block.end() - 3);
  Bytes corrupt = block;
  for (size_t i = 0; i < corrupt.size(); i += 2) corrupt[i] ^= 0xA5;
  Bytes half(24, 5);
  Bytes short_block = lz4_block(half);  // sound LZ4, but only half the buffer

  std::vector<Malformed> v;
  v.push_back({"three bytes", {'Q', 'V', 'i'}, 0, "Invalid QVi file format"});
  v.push_back(
      {"no header length", {'Q', 'V', 'i', 0}, QVI_ERR_INVALID, "Cannot read varilength leading byte"});
  // The leading byte 0xC0 announces more bytes than the single one that follows.
  v.push_back(
      {"cut header length", {'Q', 'V', 'i', 0, 0xC0, 0x01}, QVI_ERR_INVALID, "Cannot read varilength data"});
  // 0xFF is followed by eight length bytes with the top bit set, which read as a signed 64-bit
  // number below zero; the last 1 is the box type.
  v.push_back({"negative header length",
               {'Q', 'V', 'i', 0, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1},
               QVI_ERR_INVALID,
               nullptr});
  v.push_back({"no box type", {'Q', 'V', 'i', 0, 0x28}, 0, "Cannot read box type"});
  v.push_back({"box type 2", container(cc("GREY"), cc("RAW "), 4, {{2, 2, 2, 0}}, px4, 2), QVI_ERR_BOX_TYPE,
               "Invalid box type 0x2"});
  {
    Bytes f = container(cc("GREY"), cc("RAW "), 4, {{2, 2, 2, 0}}, px4);
    // 20 bytes leave 14 of the 40 header bytes that the length promises.
    f.resize(20);
    v.push_back({"header cut short", f, 0, "Cannot read QVi v0.1 header"});
  }
  {
    // a header length beyond the 112-byte header buffer
    Bytes f = container(cc("GREY"), cc("RAW "), 4, {{2, 2, 2, 0}}, px4);
    // 0x71 is 113, one more than the largest header: 16 + 4 * 24 = 112.
    Bytes g = {'Q', 'V', 'i', 0, 0x71, 1};
    g.insert(g.end(), f.begin() + 6, f.end());
    // Plenty of bytes follow, so the refusal comes from the length and not from a short read.
    g.resize(g.size() + 200, 0);
    v.push_back({"header of 113 bytes", g, QVI_ERR_INVALID, "Invalid QVi header length 113"});
  }
  // Four records are present and the header has its full 112 bytes; the count alone is wrong.
  v.push_back({"plane count 5",
               container(cc("GREY"), cc("RAW "), 64,
                         {{2, 2, 2, 0}, {2, 2, 2, 4}, {2, 2, 2, 8}, {2, 2, 2, 12}}, px4, 1, 5),
               QVI_ERR_INVALID, nullptr});
  v.push_back({"plane count 0", container(cc("GREY"), cc("RAW "), 4, {{2, 2, 2, 0}}, px4, 1, 0),
               QVI_ERR_INVALID, nullptr});
  // Two planes need a header of 64 bytes, but this one has 40.
  v.push_back({"header shorter than its planes",
               container(cc("NV12"), cc("RAW "), 12, {{4, 2, 4, 0}}, px4, 1, 2), QVI_ERR_INVALID, nullptr});
  // Offset 12 in a buffer of 12 is the first byte past the end.
  v.push_back({"plane offset beyond the buffer",
               container(cc("NV12"), cc("RAW "), 12, {{4, 2, 4, 0}, {2, 1, 4, 12}}, Bytes(12)),
               QVI_ERR_INVALID, "Invalid QVi plane offset"});
  // Such an offset must be refused as a number, before it is added to the buffer's address.
  v.push_back({"plane offset far beyond the buffer",
               container(cc("NV12"), cc("RAW "), 12, {{4, 2, 4, 0}, {2, 1, 4, 0x7FFF00001000ull}}, Bytes(12)),
               QVI_ERR_INVALID, nullptr});
  // It starts inside, but two rows of 4 bytes from 8 reach 16, beyond the 12.
  v.push_back({"plane reaching past the buffer",
               container(cc("NV12"), cc("RAW "), 12, {{4, 2, 4, 0}, {2, 2, 4, 8}}, Bytes(12)),
               QVI_ERR_INVALID, "Invalid QVi plane extent"});
  // Three rows of 2 bytes need 6, the buffer has 4.
  v.push_back({"plane taller than the buffer", container(cc("GREY"), cc("RAW "), 4, {{2, 3, 2, 0}}, px4),
               QVI_ERR_INVALID, nullptr});
  // The plane would fit, 4 + 4 = 8, and is refused all the same: the first plane has to start at
  // offset 0.
  v.push_back({"first plane not at the start", container(cc("GREY"), cc("RAW "), 8, {{2, 2, 2, 4}}, Bytes(8)),
               QVI_ERR_INVALID, nullptr});
  v.push_back(
      {"width 0", container(cc("GREY"), cc("RAW "), 4, {{0, 2, 2, 0}}, px4), QVI_ERR_INVALID, nullptr});
  v.push_back(
      {"height 0", container(cc("GREY"), cc("RAW "), 4, {{2, 0, 2, 0}}, px4), QVI_ERR_INVALID, nullptr});
  v.push_back(
      {"row step 0", container(cc("GREY"), cc("RAW "), 4, {{2, 2, 0, 0}}, px4), QVI_ERR_INVALID, nullptr});
  // A negative step would lead to addresses before the start of the plane.
  v.push_back({"row step negative", container(cc("GREY"), cc("RAW "), 4, {{2, 2, -2, 0}}, px4),
               QVI_ERR_INVALID, nullptr});
  // Four pixels cannot lie in a row of 2 bytes.
  v.push_back({"row shorter than the width", container(cc("GREY"), cc("RAW "), 4, {{4, 1, 2, 0}}, px4),
               QVI_ERR_INVALID, nullptr});
  v.push_back(
      {"buffer size 0", container(cc("GREY"), cc("RAW "), 0, {{2, 2, 2, 0}}, px4), QVI_ERR_INVALID, nullptr});
  // payload faults: the header is sound, the loader still answers failure
  v.push_back({"raw payload too long", container(cc("GREY"), cc("RAW "), 4, {{2, 2, 2, 0}}, Bytes(5)), 40,
               "Invalid data size 5"});
  v.push_back({"truncated LZ4", container(cc("GREY"), cc("LZ4 "), 48, {{8, 6, 8, 0}}, truncated), 40,
               "Cannot decode QVi LZ4 stream"});
  v.push_back({"corrupt LZ4", container(cc("GREY"), cc("LZ4 "), 48, {{8, 6, 8, 0}}, corrupt), 40,
               "Cannot decode QVi LZ4 stream"});
  // The block decodes without error to 24 of 48 bytes; filling the buffer completely is part of
  // the rule.
  v.push_back({"LZ4 of half the buffer", container(cc("GREY"), cc("LZ4 "), 48, {{8, 6, 8, 0}}, short_block),
               40, "Cannot decode QVi LZ4 stream"});
  v.push_back({"empty LZ4 payload", container(cc("GREY"), cc("LZ4 "), 48, {{8, 6, 8, 0}}, {}), 40,
               "Cannot decode QVi LZ4 stream"});
  // JSON headers that reach for what a file must not set
  const std::string plane = "{\"sz\":[2,2],\"d\":[1,2],\"ofs\":0}";
  // The plane count 32769 is 0x8001: cut to one byte it would pass as 1, so it has to be judged at
  // full width. The offset 10 fails because a row of 4 bytes would end at 14 in a buffer of 12.
  struct J {
    const char* what;
    std::string json;
  } js[] = {
      {"JSON flags", "{\"pf\":\"GREY\",\"bsz\":4,\"c\":\"RAW \",\"flags\":128,\"pl\":[" + plane + "]}"},
      {"JSON wide plane count",
       "{\"pf\":\"GREY\",\"bsz\":4,\"c\":\"RAW \",\"pc\":32769,\"pl\":[" + plane + "]}"},
      {"JSON plane count 5", "{\"pf\":\"GREY\",\"bsz\":4,\"pc\":5,\"pl\":[" + plane + "]}"},
      {"JSON plane pointer",
       "{\"pf\":\"GREY\",\"bsz\":4,\"pl\":[{\"sz\":[2,2],\"d\":[1,2],\"ofs\":0,\"o\":4096}]}"},
      {"JSON data pointer",
       "{\"pf\":\"GREY\",\"bsz\":4,\"pl\":[{\"sz\":[2,2],\"d\":[1,2],\"data\":140737488355328}]}"},
      {"JSON absolute offset",
       "{\"pf\":\"NV12\",\"bsz\":12,\"pl\":[{\"sz\":[4,2],\"d\":[1,4],\"ofs\":0},{\"sz\":[2,1],\"d\":[2,4],"
       "\"ofs\":140737488355328}]}"},
      {"JSON offset past the end",
       "{\"pf\":\"NV12\",\"bsz\":12,\"pl\":[{\"sz\":[4,2],\"d\":[1,4],\"ofs\":0},{\"sz\":[2,1],\"d\":[2,4],"
       "\"ofs\":10}]}"},
      {"JSON width 0", "{\"pf\":\"GREY\",\"bsz\":4,\"pl\":[{\"sz\":[0,2],\"d\":[1,2],\"ofs\":0}]}"},
      {"JSON five planes", "{\"pf\":\"GREY\",\"bsz\":4,\"pl\":[" + plane + "," + plane + "," + plane + "," +
                               plane + "," + plane + "]}"},
      {"JSON no planes", "{\"pf\":\"GREY\",\"bsz\":4,\"pl\":[]}"},
      {"JSON long code", "{\"pf\":\"GREYS\",\"bsz\":4,\"pl\":[" + plane + "]}"},
      {"JSON text numbers", "{\"pf\":\"GREY\",\"bsz\":\"4\",\"pl\":[" + plane + "]}"},
      {"JSON fraction", "{\"pf\":\"GREY\",\"bsz\":4.5,\"pl\":[" + plane + "]}"},
      {"JSON array", "[1,2,3]"},
      {"JSON left open", "{\"pf\":\"GREY\",\"bsz\":4,\"pl\":[" + plane},
      {"JSON broken", "{\"pf\":\"GREY\",\"bsz\":4,,\"pl\":[" + plane + "]}"},
      {"JSON garbage", "\x01\x02 not json"},
      {"JSON cut inside an escape", "{\"pf\":\"GR\\"},
      // one closed object and nothing after it (the relaxed reader would keep the last value)
      {"JSON value after the object", "{\"pf\":\"GREY\",\"bsz\":4,\"pl\":[" + plane + "]} 1"},
      {"JSON sound object after another", "{\"x\":1} {\"pf\":\"GREY\",\"bsz\":4,\"pl\":[" + plane + "]}"},
      {"JSON zero byte after the object",
       "{\"pf\":\"GREY\",\"bsz\":4,\"pl\":[" + plane + "]}" + std::string("\0 ", 2)},
  };
  // All JSON faults must be found by the header reader; the payload is the right size for the 2 x
  // 2 image, so it gives no other reason to refuse.
  for (const auto& j : js) v.push_back({j.what, json_container(j.json, px4), QVI_ERR_INVALID, nullptr});
  {
    // One byte over the limit; the content is just spaces.
    Bytes f = json_container(std::string(QVI_MAX_JSON_HEADER + 1, ' '), px4);
    v.push_back({"JSON header too long", f, QVI_ERR_INVALID, nullptr});
  }
  return v;
}

}  // namespace

// Each file is read twice, by the header reader alone, which gives a specific code, and by the
// full loader, which turns every failure into 0.
TEST(Qvi, MalformedContainersAreRefused) {
  for (const auto& c : malformed_cases()) {
    SCOPED_TRACE(c.what);
    {
      qvx_test::LogCapture log;
      Mem m(c.file);
      QVX_IMAGE hdr;
      memset(&hdr, 0, sizeof hdr);
      EXPECT_EQ(QVX_IMAGE_LoadHeaderFromStream(&hdr, m.s), c.header);
      EXPECT_EQ(hdr.flags, 0);
      // Where the header is sound the message belongs to the payload reader, so it is looked for
      // in the second half.
      if (c.message && c.header <= 0) {
        EXPECT_TRUE(log.contains_text('X', c.message)) << log.dump();
      }
    }
    qvx_test::LogCapture log;
    Mem m(c.file);
    QVX_IMAGE img;
    memset(&img, 0, sizeof img);
    EXPECT_EQ(QVX_IMAGE_LoadFromStream(&img, m.s, nullptr, nullptr), 0);
    // nothing stays allocated or owned (LeakSanitizer checks the rest)
    EXPECT_EQ(img.flags, 0);
    EXPECT_TRUE(log.contains('X', "Cannot load image from stream")) << log.dump();
    if (c.message) {
      EXPECT_TRUE(log.contains_text('X', c.message)) << log.dump();
    }
  }
}

TEST(Qvi, OneBytePlaneCountNeverReachesTheFlags) {
  // the bytes after the plane count are reserved: a header whose "reserved" bytes would turn a
  // wide plane count into 0x8001 still loads one plane and sets no flag of the record
  Bytes file = container(cc("GREY"), cc("RAW "), 4, {{2, 2, 2, 0}}, {1, 2, 3, 4});
  // The header starts at byte 6 of the file and its plane count is at 12, so 13 and 14 are the
  // first two reserved bytes.
  file[6 + 13] = 0x80;
  file[6 + 14] = 0xFF;
  Mem m(file);
  QVX_IMAGE hdr;
  // Filled with ones, so that a field the reader forgets to set shows up in the checks.
  memset(&hdr, 0xFF, sizeof hdr);
  EXPECT_EQ(QVX_IMAGE_LoadHeaderFromStream(&hdr, m.s), 40);
  EXPECT_EQ(hdr.plane_count, 1);
  EXPECT_EQ(hdr.flags, 0);
  EXPECT_EQ(hdr.reserved0[0], 0);
  EXPECT_EQ(hdr.reserved0[1], 0);
  // Planes beyond the count are cleared too, not left with the 0xFF pattern.
  for (int p = 1; p < 4; ++p) EXPECT_EQ(data_of(hdr.planes[p]), nullptr);
}

TEST_F(Registry, FallbackToRegisteredLoaders) {
  // What a loader was given, noted down so that the test can compare it afterwards.
  struct Seen {
    int calls = 0;
    int64_t pos = -1;
    uint8_t first = 0;
    void* user = nullptr;
    QVX_IMAGE_CHUNK_CB cb = nullptr;
  };
  // Static, because the two loaders have to be lambdas without captures to convert to function
  // pointers.
  static Seen seen[2];
  // Statics outlive the test, so they are reset in case it runs again in the same process.
  seen[0] = seen[1] = Seen{};
  auto refuse = [](QVX_IMAGE*, QVX_STREAM* s, QVX_IMAGE_CHUNK_CB cb, void* user) -> int64_t {
    seen[0].calls++;
    seen[0].pos = s->ops->tell(s->ctx);
    uint8_t b = 0;
    s->ops->read(s->ctx, &b, 1);  // moves the stream: the next handler must start afresh
    seen[0].first = b;
    return 0;
  };
  auto accept = [](QVX_IMAGE* img, QVX_STREAM* s, QVX_IMAGE_CHUNK_CB cb, void* user) -> int64_t {
    seen[1].calls++;
    seen[1].pos = s->ops->tell(s->ctx);
    s->ops->read(s->ctx, &seen[1].first, 1);
    seen[1].user = user;
    seen[1].cb = cb;
    // Static as well: the image still points to these pixels after the loader has returned.
    static uint8_t px[4];
    QVX_IMAGE_Init(img, 2, 2, QVX_FOURCC('G', 'R', 'E', 'Y'), px);
    // An arbitrary positive answer, which must come back unchanged from QVX_IMAGE_LoadFromStream.
    return 8;
  };
  // Registration answers the slot number. Slot 1 has no loader and must be passed over, although
  // the logged count of 3 includes it.
  EXPECT_EQ(QVX_IMAGE_RegisterImageFormat("nope", refuse, nullptr), 0u);
  EXPECT_EQ(QVX_IMAGE_RegisterImageFormat("save-only", nullptr, nullptr), 1u);
  EXPECT_EQ(QVX_IMAGE_RegisterImageFormat("png", accept, nullptr), 2u);

  const Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  // Two bytes in front make the start position 2, so going back to 0 by mistake would be noticed.
  Bytes all = {7, 7};
  all.insert(all.end(), png.begin(), png.end());
  Mem m(all);
  m.s->ops->seek(m.s->ctx, 2, 0);
  QVX_IMAGE hdr;
  {
    Mem h(png);
    // The header reader has a code of its own for foreign data, which tells it apart from a
    // damaged container.
    EXPECT_EQ(QVX_IMAGE_LoadHeaderFromStream(&hdr, h.s), QVI_ERR_NOT_QVI);
  }
  qvx_test::LogCapture log;
  int token = 0;
  auto cb = [](void*, uint32_t, uint32_t, const void*) -> int { return 1; };
  QVX_IMAGE img;
  EXPECT_EQ(QVX_IMAGE_LoadFromStream(&img, m.s, cb, &token), 8);
  EXPECT_TRUE(log.contains('i', "Trying external handlers (3)")) << log.dump();
  EXPECT_EQ(seen[0].calls, 1);
  EXPECT_EQ(seen[0].pos, 2);
  EXPECT_EQ(seen[0].first, 0x89);
  EXPECT_EQ(seen[1].calls, 1);
  EXPECT_EQ(seen[1].pos, 2);  // put back to where loading began
  EXPECT_EQ(seen[1].first, 0x89);
  EXPECT_EQ(seen[1].user, &token);
  // The plus turns the lambda into a function pointer, the type that was stored.
  EXPECT_EQ(seen[1].cb, +cb);
  EXPECT_EQ(img.pixel_format, QVX_FOURCC('G', 'R', 'E', 'Y'));

  // nobody takes it: the fallback's answer
  qvx_image_format_count = 1;
  Mem n(png);
  EXPECT_EQ(QVX_IMAGE_LoadFromStream(&img, n.s, nullptr, nullptr), 0);
  EXPECT_EQ(seen[0].calls, 2);
  // an empty registry is not consulted
  log.clear();
  qvx_image_format_count = 0;
  Mem e(png);
  EXPECT_EQ(QVX_IMAGE_LoadFromStream(&img, e.s, nullptr, nullptr), 0);
  EXPECT_FALSE(log.contains_text('i', "Trying external handlers"));
  EXPECT_TRUE(log.contains('X', "Cannot load image from stream"));
}

TEST_F(Registry, TenSlotsAndNamesCutToNine) {
  for (uint32_t i = 0; i < 10; ++i)
    EXPECT_EQ(QVX_IMAGE_RegisterImageFormat(("f" + std::to_string(i)).c_str(), nullptr, nullptr), i);
  // With ten slots in use the answer is all ones, which cannot be mistaken for a slot number.
  EXPECT_EQ(QVX_IMAGE_RegisterImageFormat("eleventh", nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(qvx_image_format_count, 10);
  // The count decides where the next entry goes, so setting it to 3 makes slot 3 the next one
  // again.
  qvx_image_format_count = 3;
  EXPECT_EQ(QVX_IMAGE_RegisterImageFormat("abcdefghijkl", nullptr, nullptr), 3u);
  // Twelve letters are cut to nine.
  EXPECT_STREQ(qvx_image_formats[3].name, "abcdefghi");
  // A negative count must be refused before it is used as an index, and is left as it was.
  qvx_image_format_count = -1;
  EXPECT_EQ(QVX_IMAGE_RegisterImageFormat("x", nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(qvx_image_format_count, -1);
}

TEST_F(Registry, SaveLookupByNamePrefix) {
  // Static so that the handlers below, which capture nothing, can write to them.
  static std::vector<std::string> calls;
  static int last_count = -1;
  calls.clear();
  // The three handlers answer different numbers, so the result alone already tells which one ran.
  auto png = [](const QVX_IMAGE*, QVX_STREAM*, const char* f, const QVX_IMAGE_CHUNK*, int n) -> int64_t {
    calls.push_back(std::string("png:") + f);
    last_count = n;
    return 100;
  };
  auto png2 = [](const QVX_IMAGE*, QVX_STREAM*, const char* f, const QVX_IMAGE_CHUNK*, int) -> int64_t {
    calls.push_back(std::string("png2:") + f);
    return 200;
  };
  auto jpg = [](const QVX_IMAGE*, QVX_STREAM*, const char* f, const QVX_IMAGE_CHUNK*, int) -> int64_t {
    calls.push_back(std::string("jpg:") + f);
    return 300;
  };
  QVX_IMAGE img;
  uint8_t px[4];
  QVX_IMAGE_Init(&img, 2, 2, QVX_FOURCC('G', 'R', 'E', 'Y'), px);
  Mem out;
  EXPECT_EQ(QVX_IMAGE_SaveToStream(&img, out.s, "png", nullptr, 0), 0) << "empty registry";
  QVX_IMAGE_RegisterImageFormat("jp", nullptr, nullptr);  // no save function: skipped
  QVX_IMAGE_RegisterImageFormat("png", nullptr, png);
  QVX_IMAGE_RegisterImageFormat("png", nullptr, png2);  // duplicate: the earlier slot wins
  // The first "jp" slot has no save function; the search must go on to this one instead of
  // stopping at the first matching name.
  QVX_IMAGE_RegisterImageFormat("jp", nullptr, jpg);
  // A format selects a handler when it equals the registered name or continues it with '-' or a
  // space. So "png-16" reaches "png", while "pngx", "pn" and, for the handler "jp", "jpg" find
  // nothing. The handler receives the full text, not just the part that matched.
  struct Case {
    const char* format;
    int64_t answer;
    const char* call;
  } cases[] = {
      {"png", 100, "png:png"},
      {"png-x", 100, "png:png-x"},
      {"png x", 100, "png:png x"},
      {"png fast", 100, "png:png fast"},
      {"png-16", 100, "png:png-16"},
      {"pngx", 0, nullptr},
      {"pn", 0, nullptr},
      {"jp", 300, "jpg:jp"},
      {"jpg", 0, nullptr},
      {"bmp", 0, nullptr},
      {"", 0, nullptr},
  };
  for (const auto& c : cases) {
    calls.clear();
    EXPECT_EQ(QVX_IMAGE_SaveToStream(&img, out.s, c.format, nullptr, 0), c.answer) << c.format;
    if (c.call) {
      ASSERT_EQ(calls.size(), 1u) << c.format;
      EXPECT_EQ(calls[0], c.call);
    } else {
      EXPECT_TRUE(calls.empty()) << c.format;
    }
  }
  EXPECT_EQ(svec_length(out.buf), 0u) << "no container was written for handler names";
  // a chunk list that is an svec gives its own count when the count is 0 or below
  QVX_IMAGE_CHUNK chunk[3] = {{QVX_FOURCC('m', 'e', 's', 'h'), 0, nullptr}};
  // An svec carries its own length, here 3, which is what the count of 0 falls back on.
  QVX_IMAGE_CHUNK* list = static_cast<QVX_IMAGE_CHUNK*>(svec_from_array(chunk, 3, sizeof(QVX_IMAGE_CHUNK)));
  QVX_IMAGE_SaveToStream(&img, out.s, "png", list, 0);
  EXPECT_EQ(last_count, 3);
  QVX_IMAGE_SaveToStream(&img, out.s, "png", list, 1);
  // A positive count wins over the svec's length.
  EXPECT_EQ(last_count, 1);
  svec_free(&list);
  // names that select the container itself never reach the registry
  calls.clear();
  // A handler under the container's own name is accepted into the table, yet saving as "qvi" must
  // still write the container.
  QVX_IMAGE_RegisterImageFormat("qvi", nullptr, png);
  EXPECT_GT(QVX_IMAGE_SaveToStream(&img, out.s, "qvi", nullptr, 0), 0);
  EXPECT_TRUE(calls.empty());
}
