// svec records, raw and LZ4, checked against liblz4 itself; truncated and corrupt records.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mem_stream.h"
#include "stream.h"
#include "svec.h"

namespace {

using qvx_test::Bytes;
using qvx_test::MemStream;

// Relies on encode_varilength needing at most nine bytes, even for ~0ull, which the corrupt
// records use.
Bytes varint(uint64_t v) {
  uint8_t b[9];
  return Bytes(b, b + encode_varilength(b, v));
}

// Joins hand-made header fields and payloads, so a record can claim sizes that its bytes do not
// match.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// LZ4_compressBound gives room for the worst case, so the compressor cannot run out of output
// space. Sizes pass through int, so the input must fit in one.
Bytes lz4(const Bytes& in) {
  Bytes out(LZ4_compressBound(int(in.size())));
  int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                               int(in.size()), int(out.size()));
  out.resize(size_t(n));
  return out;
}

// A record reader over bytes: the decoded fields of one saved record.
struct Parsed {
  uint64_t count = 0, field = 0, clen = 0;
  Bytes payload;
};
// Reads the element count, then a field holding twice the element size with bit 0 set for LZ4,
// then the compressed length if that bit is set. Four-byte elements give 8 raw and 9 packed.
// Everything after the header counts as payload, so rec must hold a single record.
Parsed parse(const Bytes& rec) {
  Parsed p;
  MemStream m(rec);
  stream_read_varilength(&m.s, &p.count);
  // A count of zero is the whole record; no field follows it.
  if (!p.count) return p;
  stream_read_varilength(&m.s, &p.field);
  if (p.field & 1) stream_read_varilength(&m.s, &p.clen);
  size_t at = size_t(m.s.ops->tell(m.s.ctx));
  p.payload.assign(rec.begin() + long(at), rec.end());
  return p;
}

// "equal" repeats the bytes 11 01 02 03 (hex), which makes identical four-byte words, and "text"
// repeats every 20 bytes. Any other kind gives noise, with a fixed seed so that each run sees the
// same data.
Bytes pattern(const std::string& kind, size_t n) {
  Bytes b(n);
  std::mt19937 rng(7);
  for (size_t i = 0; i < n; ++i) {
    if (kind == "equal")
      b[i] = uint8_t(i % 4 == 0 ? 0x11 : i % 4);
    else if (kind == "text")
      b[i] = uint8_t("the quick brown fox "[i % 20]);
    else
      b[i] = uint8_t(rng());
  }
  return b;
}

// compress is what the caller asks for and expect_packed what the record should hold. They differ
// where LZ4 does not make the data smaller and the saver falls back to raw.
struct RecordCase {
  const char* name;
  uint16_t elem;
  uint64_t count;
  const char* kind;
  bool compress;
  bool expect_packed;
};

TEST(SvecRecord, RoundTripsRawAndLz4AgainstLiblz4) {
  const RecordCase cases[] = {
      {"300 equal words, LZ4", 4, 300, "equal", true, true},
      {"300 equal words, raw", 4, 300, "equal", false, false},
      {"text bytes, LZ4", 1, 5000, "text", true, true},
      {"noise falls back to raw", 1, 1000, "noise", true, false},
      {"one byte falls back to raw", 1, 1, "text", true, false},
      {"3-byte elements, LZ4", 3, 700, "text", true, true},
      {"12-byte records, raw", 12, 50, "noise", false, false},
      {"largest element size, LZ4", 32767, 2, "text", true, true},
      {"2-byte units, LZ4", 2, 40000, "equal", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t total = c.count * c.elem;
    const Bytes data = pattern(c.kind, total);
    void* v = svec_from_array(data.data(), c.count, c.elem);

    MemStream out;
    const uint64_t written = svec_save_to_stream(v, &out.s, c.compress);
    const Bytes rec = out.bytes();
    EXPECT_EQ(written, rec.size());

    const Parsed p = parse(rec);
    EXPECT_EQ(p.count, c.count);
    // The largest element size, 32767, gives 65534, or 65535 with the LZ4 bit, and so just fits in
    // 16 bits.
    EXPECT_EQ(p.field, ((c.elem * 2u) & 0xFFFF) + (c.expect_packed ? 1 : 0));
    if (c.expect_packed) {
      // Exactly what liblz4's default compressor makes, and liblz4 decodes it back.
      EXPECT_EQ(p.payload, lz4(data));
      EXPECT_EQ(p.clen, p.payload.size());
      EXPECT_LT(p.clen, total);
      Bytes back(total);
      EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(p.payload.data()),
                                    reinterpret_cast<char*>(back.data()), int(p.payload.size()), int(total)),
                int(total));
      EXPECT_EQ(back, data);
    } else {
      EXPECT_EQ(p.payload, data);
    }

    MemStream in(rec);
    // The variable already holds one-byte elements. Loading replaces the array whatever its
    // element size, whereas appending requires a match.
    void* loaded = svec_from_array("old", 3, 1);
    EXPECT_EQ(svec_load_from_stream(&loaded, &in.s), total);
    EXPECT_EQ(svec_elem_size(loaded), c.elem);
    EXPECT_TRUE(svec_equals(loaded, v));
    // The reader must stop exactly at the end of the record, or the next record in the same stream
    // would be misread.
    EXPECT_EQ(in.s.ops->tell(in.s.ctx), int64_t(rec.size()));
    svec_free(&loaded);
    svec_free(&v);
  }
}

TEST(SvecRecord, EmptyArrayIsOneZeroByte) {
  MemStream out;
  EXPECT_EQ(svec_save_to_stream(nullptr, &out.s, true), 1u);
  EXPECT_EQ(out.bytes(), Bytes{0x00});
  MemStream in(out.bytes());
  void* v = svec_from_array("abc", 3, 1);
  // Zero is a successful load of an empty array, distinct from SVEC_STREAM_ERROR. The old array is
  // gone and v is null, so nothing is left to free.
  EXPECT_EQ(svec_load_from_stream(&v, &in.s), 0u);
  EXPECT_EQ(v, nullptr);
}

TEST(SvecRecord, ElementSizesTheRecordCannotCarryAreNotSaved) {
  // Twice 40000 is 80000, too much for the 16-bit field. Saving must refuse before it writes even
  // the count, so the stream stays empty.
  void* v = svec_alloc(1, 40000);
  memset(v, 1, 40000);
  MemStream out;
  EXPECT_EQ(svec_save_to_stream(v, &out.s, false), 0u);
  EXPECT_EQ(svec_save_to_stream(v, &out.s, true), 0u);
  EXPECT_TRUE(out.bytes().empty());
  svec_free(&v);
}

TEST(SvecRecord, AppendsRecordsInTurnWithoutTouchingOtherHolders) {
  const uint16_t a[3] = {1, 2, 3}, b[2] = {40, 50};
  void* va = svec_from_array(a, 3, 2);
  void* vb = svec_from_array(b, 2, 2);
  MemStream out;
  svec_save_to_stream(va, &out.s, false);
  svec_save_to_stream(vb, &out.s, true);
  svec_save_to_stream(nullptr, &out.s, false);

  // Starts with the contents of a, which is why 1, 2, 3 appears twice in the result. The second
  // holder shows that appending does not write into a shared array.
  void* target = svec_from_array(a, 3, 2);
  void* other = svec_share(target);
  MemStream in(out.bytes());
  // The result counts bytes, not elements: three elements of two bytes give 6.
  EXPECT_EQ(svec_append_from_stream(&target, &in.s), 6u);
  EXPECT_EQ(svec_append_from_stream(&target, &in.s), 4u);
  EXPECT_EQ(svec_append_from_stream(&target, &in.s), 0u);
  const uint16_t want[8] = {1, 2, 3, 1, 2, 3, 40, 50};
  EXPECT_TRUE(svec_equals_raw(target, want, 8, 2));
  EXPECT_TRUE(svec_equals_raw(other, a, 3, 2));
  // Past the last record the stream is at its end: that is no empty record.
  EXPECT_EQ(svec_append_from_stream(&target, &in.s), SVEC_STREAM_ERROR);
  EXPECT_TRUE(svec_equals_raw(target, want, 8, 2));
  svec_free(&target);
  svec_free(&other);
  svec_free(&va);
  svec_free(&vb);
}

// Every failure must leave an appended-to variable exactly as it was and a loaded one null.
void expect_rejected(const Bytes& rec, QVX_STREAM* (*open)(MemStream&) = nullptr) {
  {
    MemStream in(rec);
    void* v = svec_from_array("keep", 4, 1);
    EXPECT_EQ(svec_load_from_stream(&v, &in.s), SVEC_STREAM_ERROR);
    EXPECT_EQ(v, nullptr);
  }
  // An append is refused for a wrong element size alone, so several sizes are tried. The matching
  // one is where the record's own defect has to be noticed. The eight bytes make 8, 4 or 2
  // elements.
  for (uint16_t es : {1, 2, 4}) {
    MemStream in(rec);
    const uint8_t init[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    void* v = svec_from_array(init, 8 / es, es);
    void* other = svec_share(v);
    EXPECT_EQ(svec_append_from_stream(&v, &in.s), SVEC_STREAM_ERROR);
    EXPECT_TRUE(svec_equals_raw(v, init, 8 / es, es));
    EXPECT_TRUE(svec_equals_raw(other, init, 8 / es, es));
    svec_free(&v);
    svec_free(&other);
  }
}

TEST(SvecRecord, TruncatedRecordsAreRejected) {
  const Bytes words = pattern("text", 4 * 64);
  void* v = svec_from_array(words.data(), 64, 4);
  for (bool compress : {false, true}) {
    MemStream out;
    svec_save_to_stream(v, &out.s, compress);
    const Bytes rec = out.bytes();
    // Makes sure the LZ4 round really cuts a packed record and not one that fell back to raw.
    ASSERT_EQ(parse(rec).field & 1, compress ? 1u : 0u);
    // Tries every proper prefix, from an empty stream to a record lacking only its last byte, so
    // cuts fall in the header as well as in the payload.
    for (size_t cut = 0; cut < rec.size(); ++cut) {
      SCOPED_TRACE(testing::Message()
                   << (compress ? "LZ4" : "raw") << " record cut to " << cut << " of " << rec.size());
      expect_rejected(Bytes(rec.begin(), rec.begin() + long(cut)));
    }
  }
  svec_free(&v);
}

TEST(SvecRecord, CorruptRecordsAreRejected) {
  const Bytes data = pattern("text", 40);
  const Bytes packed = lz4(data);
  // The cases below need a block that is really smaller than its 40 bytes of data.
  ASSERT_LT(packed.size(), data.size());
  Bytes garbage = packed;
  garbage[0] = 0xF0;  // literal run longer than the block
  // Field 3 means one-byte elements with LZ4, and 8 means four-byte elements, raw. Cut to 16 bits,
  // 0x10002 would pass for 2. The count ~0ull times 4 wraps around in 64 bits. For 40 bytes
  // LZ4_compressBound gives 56, so a length of 1000 is refused although enough bytes follow. The
  // packed block holds 40 bytes, which contradicts counts of 80 and 20. 0x7E000001 is one more
  // than LZ4_MAX_INPUT_SIZE.
  const struct {
    const char* why;
    Bytes rec;
  } cases[] = {
      {"element size 0, raw", {0x01, 0x00, 0x41}},
      {"element size 0, LZ4", {0x01, 0x01, 0x01, 0x00}},
      {"size field above 16 bits", cat({varint(1), varint(0x10002), Bytes(40000, 1)})},
      {"count x size overflows", cat({varint(~0ull), varint(8), Bytes(64, 0)})},
      {"huge count, few bytes", cat({varint(1ull << 40), varint(8), Bytes(16, 0)})},
      {"compressed length 0", cat({varint(40), varint(3), varint(0)})},
      {"compressed length past the end", cat({varint(40), varint(3), varint(packed.size() + 5), packed})},
      {"compressed length above the bound",
       cat({varint(40), varint(3), varint(1000), packed, Bytes(1000, 0)})},
      {"undecodable block", cat({varint(40), varint(3), varint(garbage.size()), garbage})},
      {"block decodes short", cat({varint(80), varint(3), varint(packed.size()), packed})},
      {"block decodes long", cat({varint(20), varint(3), varint(packed.size()), packed})},
      {"impossible ratio", cat({varint(1ull << 30), varint(3), varint(10), Bytes(10, 0)})},
      {"compressed total above the codec limit",
       cat({varint(0x7E000001), varint(3), varint(100), Bytes(100, 0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    expect_rejected(c.rec);
  }
}

// The record's eight bytes would fill four two-byte elements exactly, so it is the element size,
// not the length, that causes the refusal.
TEST(SvecRecord, ElementSizeMustMatchTheArray) {
  const uint32_t w[2] = {1, 2};
  void* words = svec_from_array(w, 2, 4);
  MemStream out;
  svec_save_to_stream(words, &out.s, false);
  MemStream in(out.bytes());
  const uint16_t h[3] = {7, 8, 9};
  void* halves = svec_from_array(h, 3, 2);
  EXPECT_EQ(svec_append_from_stream(&halves, &in.s), SVEC_STREAM_ERROR);
  EXPECT_TRUE(svec_equals_raw(halves, h, 3, 2));
  svec_free(&halves);
  svec_free(&words);
}

// A stream that cannot seek or tell: the reader cannot know how much is left.
struct Unsized {
  MemStream m;
  QVX_STREAM s{};
  // With at most seven bytes per call, the 3000-byte raw payload takes at least 429 reads. The
  // loader must keep asking and not take a short answer for the end.
  static uint64_t read(void* c, void* b, uint64_t n) {
    auto* u = static_cast<Unsized*>(c);
    return u->m.s.ops->read(u->m.s.ctx, b, n < 7 ? n : 7);  // and answers in small pieces
  }
  static int seek(void*, int64_t, int) { return -1; }
  static int64_t tell(void*) { return -1; }
  static int close(void*) { return 0; }
  static constexpr QVX_STREAM_OPS ops = {seek, read, nullptr, nullptr, tell, close};
  // s.ctx points to this object, so an Unsized must stay where it was built; a copy would still
  // read through the first one.
  explicit Unsized(const Bytes& b) : m(b), s{&ops, this} {}
};

TEST(SvecRecord, StreamsOfUnknownSize) {
  const Bytes data = pattern("text", 3000);
  void* v = svec_from_array(data.data(), 1500, 2);
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "LZ4" : "raw");
    MemStream out;
    svec_save_to_stream(v, &out.s, compress);
    const Bytes rec = out.bytes();
    {
      Unsized in(rec);
      void* loaded = nullptr;
      EXPECT_EQ(svec_load_from_stream(&loaded, &in.s), 3000u);
      EXPECT_TRUE(svec_equals(loaded, v));
      svec_free(&loaded);
    }
    {
      // With no size to compare against, the missing last byte shows up only when reading runs
      // dry.
      Unsized in(Bytes(rec.begin(), rec.end() - 1));
      void* loaded = nullptr;
      EXPECT_EQ(svec_load_from_stream(&loaded, &in.s), SVEC_STREAM_ERROR);
      EXPECT_EQ(loaded, nullptr);
    }
  }
  // A forged count is bounded by what the stream really delivers.
  Unsized in(cat({varint(1ull << 45), varint(2), Bytes(100, 1)}));
  void* loaded = nullptr;
  EXPECT_EQ(svec_load_from_stream(&loaded, &in.s), SVEC_STREAM_ERROR);
  EXPECT_EQ(loaded, nullptr);
  svec_free(&v);
}

TEST(SvecRecord, NullArguments) {
  MemStream m(Bytes{0x00});
  EXPECT_EQ(svec_append_from_stream(static_cast<void**>(nullptr), &m.s), SVEC_STREAM_ERROR);
  void* v = nullptr;
  EXPECT_EQ(svec_load_from_stream(&v, nullptr), SVEC_STREAM_ERROR);
  // A null array saved to a real stream returns 1 for its zero byte, so 0 here reports the
  // failure.
  EXPECT_EQ(svec_save_to_stream(v, nullptr, true), 0u);
}

}  // namespace
