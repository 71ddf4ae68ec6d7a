// Varilength integers, box headers and byte swapping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mem_stream.h"
#include "stream.h"
#include "svec.h"

namespace {

using qvx_test::Bytes;
using qvx_test::MemStream;

struct VarintCase {
  uint64_t value;
  Bytes bytes;
};

// The number of leading one bits in the first byte is the number of bytes that follow, and the
// value is stored big-endian in the bits left over. For 128 the prefix 10 leaves 6 + 8 bits,
// giving 80 80. A field of n bytes holds 7n bits up to n = 8; the ninth width is FF followed by
// all 64 bits. The entries sit on both sides of each width change.
const VarintCase kVarints[] = {
    {0, {0x00}},
    {1, {0x01}},
    {127, {0x7F}},
    {128, {0x80, 0x80}},
    {16383, {0xBF, 0xFF}},
    {16384, {0xC0, 0x40, 0x00}},
    {(1ull << 21) - 1, {0xDF, 0xFF, 0xFF}},
    {1ull << 21, {0xE0, 0x20, 0x00, 0x00}},
    {(1ull << 28) - 1, {0xEF, 0xFF, 0xFF, 0xFF}},
    {1ull << 28, {0xF0, 0x10, 0x00, 0x00, 0x00}},
    {(1ull << 35) - 1, {0xF7, 0xFF, 0xFF, 0xFF, 0xFF}},
    {1ull << 35, {0xF8, 0x08, 0x00, 0x00, 0x00, 0x00}},
    {(1ull << 42) - 1, {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {1ull << 42, {0xFC, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {(1ull << 49) - 1, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {1ull << 49, {0xFE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {(1ull << 56) - 1, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {1ull << 56, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0x0123456789ABCDEFull, {0xFF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
    {~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST(Varilength, EncodesDecodesAndStreamsEveryWidth) {
  for (const auto& c : kVarints) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    uint8_t buf[9];
    // The filler makes a byte that the encoder fails to write show up in the comparison below.
    memset(buf, 0xAA, sizeof buf);
    ASSERT_EQ(encode_varilength(buf, c.value), c.bytes.size());
    EXPECT_EQ(Bytes(buf, buf + c.bytes.size()), c.bytes);
    EXPECT_EQ(decode_varilength(c.bytes.data()), c.value);
    EXPECT_EQ(get_varilength_trailbytes(c.bytes[0]), c.bytes.size() - 1);

    MemStream m;
    EXPECT_EQ(stream_write_varilength(&m.s, c.value), c.bytes.size());
    EXPECT_EQ(m.bytes(), c.bytes);
    m.s.ops->seek(m.s.ctx, 0, 0);
    // The start value is not in the table, so a read that leaves v alone cannot pass.
    uint64_t v = 12345;
    EXPECT_EQ(stream_read_varilength(&m.s, &v), c.bytes.size());
    EXPECT_EQ(v, c.value);
    // Without a value pointer the field is still consumed.
    m.s.ops->seek(m.s.ctx, 0, 0);
    EXPECT_EQ(stream_read_varilength(&m.s, nullptr), c.bytes.size());
    EXPECT_EQ(m.s.ops->tell(m.s.ctx), int64_t(c.bytes.size()));
  }
}

// Only the first byte is needed to learn the width: EF is 1110 1111, so three bytes follow. The
// zero that ends the prefix is missing in FF, which still counts as eight.
TEST(Varilength, TrailBytesCountLeadingOnes) {
  const std::pair<uint8_t, uint64_t> cases[] = {{0x00, 0}, {0x7F, 0}, {0x80, 1}, {0xBF, 1},
                                                {0xC0, 2}, {0xEF, 3}, {0xF7, 4}, {0xFB, 5},
                                                {0xFD, 6}, {0xFE, 7}, {0xFF, 8}};
  for (auto [b, n] : cases) EXPECT_EQ(get_varilength_trailbytes(b), n) << int(b);
}

TEST(Varilength, TruncatedFieldConsumesNothingValid) {
  // Every proper prefix of a multi-byte field, and the empty stream.
  for (const auto& c : kVarints) {
    // The cut stays below the full size, so a one-byte field is tested only as an empty stream.
    for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "value " << c.value << " cut at " << cut);
      MemStream m(Bytes(c.bytes.begin(), c.bytes.begin() + cut));
      uint64_t v = 99;
      EXPECT_EQ(stream_read_varilength(&m.s, &v), 0u);
      // The output is cleared on failure, so only the returned count separates a cut field from a
      // stored zero, which answers 1.
      EXPECT_EQ(v, 0u);
    }
  }
}

struct BoxCase {
  uint64_t type, payload;
  Bytes bytes;
};

// The size field counts the type field and the payload but not itself. Type 200 takes two bytes,
// so a payload of 5 gives size 7. Payload 127 with a one-byte type gives 128, the first size that
// needs two bytes.
TEST(BoxHeader, WritesAndReadsBack) {
  const BoxCase cases[] = {
      {1, 10, {0x0B, 0x01}},
      {0, 0, {0x01, 0x00}},
      {1, 126, {0x7F, 0x01}},
      {1, 127, {0x80, 0x80, 0x01}},  // size field grows to two bytes
      {200, 5, {0x07, 0x80, 0xC8}},  // two-byte type counts in the size
      {0x51566920, 0, {0x05, 0xF0, 0x51, 0x56, 0x69, 0x20}},
      {(1ull << 56) - 1, 1, {0x09, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " payload " << c.payload);
    MemStream m;
    // The answer covers the header alone, since no payload is written here: type 1 with payload 10
    // yields 2.
    EXPECT_EQ(stream_write_box_header(&m.s, c.type, c.payload), c.bytes.size());
    EXPECT_EQ(m.bytes(), c.bytes);
    m.s.ops->seek(m.s.ctx, 0, 0);
    uint64_t type = 7, payload = 7;
    EXPECT_EQ(stream_read_box_header(&m.s, &type, &payload), c.bytes.size());
    EXPECT_EQ(type, c.type);
    // The reader gets the payload by taking the width of the type field off the stored size, as in
    // 7 - 2 = 5 for type 200.
    EXPECT_EQ(payload, c.payload);
  }
}

// In the last two cases both fields are complete, but the size is smaller than the type's width,
// and an unsigned 1 - 2 would wrap to a huge payload. Both outputs must be zero even where the
// type itself could be read.
TEST(BoxHeader, RejectsTruncatedAndUndersizedHeaders) {
  const Bytes cases[] = {
      {},                  // nothing
      {0x0B},              // no type field
      {0x80},              // size field cut
      {0x0B, 0x80},        // type field cut
      {0x00, 0x01},        // box size 0 cannot hold the one-byte type
      {0x01, 0x80, 0x80},  // box size 1, two-byte type
  };
  for (const auto& b : cases) {
    SCOPED_TRACE(testing::Message() << "length " << b.size());
    MemStream m(b);
    uint64_t type = 7, payload = 7;
    EXPECT_EQ(stream_read_box_header(&m.s, &type, &payload), 0u);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(payload, 0u);
  }
}

// Counts below 2 change nothing, negative ones included. With 3, the outer bytes 1 and 3 trade
// places around the 2, while 4 and 5 behind the prefix stay put.
TEST(SwapBytes, ReversesTheGivenPrefix) {
  const struct {
    int count;
    Bytes after;
  } cases[] = {
      {-3, {1, 2, 3, 4, 5}}, {0, {1, 2, 3, 4, 5}}, {1, {1, 2, 3, 4, 5}},
      {2, {2, 1, 3, 4, 5}},  {3, {3, 2, 1, 4, 5}}, {5, {5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    Bytes b = {1, 2, 3, 4, 5};
    swap_bytes(b.data(), c.count);
    EXPECT_EQ(b, c.after) << "count " << c.count;
  }
}

}  // namespace
