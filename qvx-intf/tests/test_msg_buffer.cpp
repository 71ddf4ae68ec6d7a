/*
 * Checks single message blocks and the receive buffer that collects bytes and cuts them into
 * lines, fields or whole messages. The buffer tests play the transport: they copy bytes in at the
 * write position and advance it, then let the pull, find, extract and compact calls move the other
 * positions. Positions count from the start of the array, header included, so an empty buffer here
 * stands at 8 and not at 0. The scan position runs ahead of the read position when a search found
 * no end, and a later search goes on from there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/qvx_msg.h"
#include "svec.h"

namespace {

constexpr uint32_t kId = qvx_fourcc("TEST");

// A buffer of 8 header bytes and a small payload, owning its array.
struct Buffer {
  QVX_MSG_BUFFER b{};
  // The payload count excludes the header, so the default of 32 gives a capacity of 40.
  explicit Buffer(uint16_t payload = 32) { QVX_MSG_BUFFER_Init(&b, kId, payload, 8); }
  ~Buffer() { svec_free(&b.data); }
  void receive(const std::string& bytes) {
    // Nothing here compares with the capacity, so a test must not send more than the payload room
    // it asked for.
    std::memcpy(b.data + b.write_pos, bytes.data(), bytes.size());
    b.write_pos += int32_t(bytes.size());
  }
  std::string text(const char* p, int n) const { return std::string(p, size_t(n)); }
};

// Bytes 4 to 7 of the header hold the message type; the four before them hold the source or id.
std::string header_of(const uint8_t* data) { return std::string(reinterpret_cast<const char*>(data) + 4, 4); }

TEST(QvxMsg, AllocWritesTheHeaderOnlyWhenItFits) {
  struct Case {
    uint32_t size;
    uint64_t expect_size;
    bool header;
  };
  // Sizes are cut to 16 bits: 0x10010 leaves 16, which still holds the 8 header bytes, while
  // 0x10000 leaves 0. With 4 bytes the header does not fit, so it is not read back.
  const Case cases[] = {
      {4, 4, false}, {8, 8, true}, {28, 28, true}, {0x10010, 0x10, true}, {0x10000, 0, false}};
  for (const Case& c : cases) {
    QVX_MSG m = QVX_MSG_Alloc(7, qvx_fourcc("HMI "), c.size);
    EXPECT_EQ(QVX_MSG_GetSize(m), c.expect_size) << c.size;
    if (c.header) {
      QVX_MSG_HEADER h;
      std::memcpy(&h, m, sizeof h);
      EXPECT_EQ(h.source, 7u);
      EXPECT_EQ(header_of(m), "HMI ");
    }
    QVX_MSG_Free(&m);
    EXPECT_EQ(m, nullptr);
  }
  EXPECT_EQ(QVX_MSG_GetSize(nullptr), 0u);
}

TEST(QvxMsg, SetSizeKeepsTheContentAndWrapsAt16Bits) {
  QVX_MSG m = QVX_MSG_Alloc(1, qvx_fourcc("ABCD"), 8);
  // The size is cut to 12, so the block grows from 8 by only 4 bytes. The call may move the block,
  // which is why it takes the address of m and returns the new pointer as well.
  QVX_MSG grown = QVX_MSG_SetSize(&m, 0x10000 + 12);
  EXPECT_EQ(grown, m);
  EXPECT_EQ(QVX_MSG_GetSize(m), 12u);
  EXPECT_EQ(header_of(m), "ABCD");
  QVX_MSG_SetSize(&m, 0);
  EXPECT_EQ(m, nullptr);
}

TEST(QvxMsgBuffer, InitLaysOutHeaderAndPositions) {
  Buffer buf(100);
  EXPECT_EQ(buf.b.header_size, 8);
  EXPECT_EQ(buf.b.capacity, 108);
  EXPECT_EQ(svec_length(buf.b.data), 108u);
  EXPECT_EQ(buf.b.read_pos, 8);
  EXPECT_EQ(buf.b.write_pos, 8);
  EXPECT_EQ(buf.b.scan_pos, 8);
  uint32_t id;
  std::memcpy(&id, buf.b.data, 4);
  EXPECT_EQ(id, kId);
  // The type field starts as four blanks, not as zeros.
  EXPECT_EQ(header_of(buf.b.data), "    ");
}

TEST(QvxMsgBuffer, CapacityPast16BitsIsRefused) {
  // 65528 + 8 = 65536 is the first capacity that 16 bits cannot hold.
  for (uint16_t payload : {uint16_t(65528), uint16_t(65535)}) {
    QVX_MSG_BUFFER b{};
    EXPECT_EQ(QVX_MSG_BUFFER_Init(&b, kId, payload, 8), nullptr) << payload;
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0);
    // every operation on the refused buffer finds nothing
    EXPECT_EQ(QVX_MSG_BUFFER_PullLine(&b, nullptr), nullptr);
    EXPECT_EQ(QVX_MSG_BUFFER_FindChar(&b, 'a'), -1);
    EXPECT_EQ(QVX_MSG_BUFFER_Extract(&b), nullptr);
    EXPECT_EQ(QVX_MSG_BUFFER_Compact(&b), 0);
  }
  QVX_MSG_BUFFER b{};
  // 65527 + 8 = 65535 is the largest capacity that is accepted.
  ASSERT_NE(QVX_MSG_BUFFER_Init(&b, kId, 65527, 8), nullptr);
  EXPECT_EQ(b.capacity, 65535);
  svec_free(&b.data);
}

// Bytes arrive in chunks; after each chunk every line that is complete is pulled.
struct LineCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;  // in order, across all chunks
  int read_after;                  // read position at the end
  // Passes read_after when pending bytes were searched in vain: "ab" leaves the read position at 8
  // and the scan position at 10.
  int scan_after;
};

// An end is a CR or LF, together with the other of the two if that follows directly and has
// already arrived. A CR pulled before its LF came in is therefore a whole end, and the late LF
// then yields an empty line.
TEST(QvxMsgBuffer, PullLineCutsEveryKindOfLineEnd) {
  const LineCase cases[] = {
      {"crlf then lf", {"ab\r\ncd\n"}, {"ab", "cd"}, 8 + 7, 8 + 7},
      {"lfcr is one end", {"ab\n\rcd\r"}, {"ab", "cd"}, 8 + 7, 8 + 7},
      {"no end yet", {"ab"}, {}, 8, 10},
      {"empty lines", {"\n\n"}, {"", ""}, 10, 10},
      {"cr whose lf arrives later", {"ab\r", "\ncd\n"}, {"ab", "", "cd"}, 8 + 7, 8 + 7},
      {"line split over chunks", {"a", "b", "c\r\n"}, {"abc"}, 8 + 5, 8 + 5},
      {"cr cr is two ends", {"a\r\rb\n"}, {"a", "", "b"}, 8 + 5, 8 + 5},
  };
  for (const LineCase& c : cases) {
    Buffer buf;
    std::vector<std::string> got;
    for (const std::string& chunk : c.chunks) {
      buf.receive(chunk);
      int n = -1;
      while (const char* p = QVX_MSG_BUFFER_PullLine(&buf.b, &n)) got.push_back(buf.text(p, n));
    }
    EXPECT_EQ(got, c.lines) << c.name;
    EXPECT_EQ(buf.b.read_pos, c.read_after) << c.name;
    EXPECT_EQ(buf.b.scan_pos, c.scan_after) << c.name;
  }
}

TEST(QvxMsgBuffer, PullLineWithoutLengthTerminatesTheLine) {
  Buffer buf;
  buf.receive("hello\r\nx");
  const char* p = QVX_MSG_BUFFER_PullLine(&buf.b, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "hello");
  // Five letters and both end bytes are consumed, and the x stays pending.
  EXPECT_EQ(buf.b.read_pos, 8 + 7);
}

// A stale byte just past the write position must not be taken as the partner of a line end at
// the end of the data: the read position would pass the data.
TEST(QvxMsgBuffer, PullLineIgnoresBytesPastTheWritePosition) {
  Buffer buf;
  buf.receive("ab\r\n");
  buf.b.write_pos -= 1;  // the LF is left over from earlier traffic, not received
  int n = -1;
  ASSERT_NE(QVX_MSG_BUFFER_PullLine(&buf.b, &n), nullptr);
  EXPECT_EQ(n, 2);
  // The CR is consumed alone, so both positions stand at 8 + 3 = 11.
  EXPECT_EQ(buf.b.read_pos, buf.b.write_pos);
  EXPECT_EQ(QVX_MSG_BUFFER_PullLine(&buf.b, &n), nullptr);
  EXPECT_EQ(buf.b.scan_pos, buf.b.write_pos);
}

TEST(QvxMsgBuffer, PullDelimitedSplitsFields) {
  Buffer buf;
  buf.receive("set,12,,x");
  std::vector<std::string> fields;
  int n = -1;
  while (const char* p = QVX_MSG_BUFFER_PullDelimited(&buf.b, ',', &n)) fields.push_back(buf.text(p, n));
  EXPECT_EQ(fields, (std::vector<std::string>{"set", "12", ""}));
  // The x has no delimiter behind it yet, so only the 8 bytes up to the last comma are consumed,
  // while the scan has reached 17.
  EXPECT_EQ(buf.b.read_pos, 8 + 8);
  EXPECT_EQ(buf.b.scan_pos, buf.b.write_pos);
  // The search resumes behind the x, but the field it completes still begins at the read position.
  buf.receive(",");
  const char* last = QVX_MSG_BUFFER_PullDelimited(&buf.b, ',', nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last, "x");
}

TEST(QvxMsgBuffer, FindCharAnswersAbsolutePositionsAndKeepsTheReadPosition) {
  Buffer buf;
  buf.receive("a;b;c");
  struct Step {
    char c;
    int pos;
    int scan;
  };
  // A hit leaves the scan position one past the match, a miss at the end of the data, 8 + 5 = 13.
  // The 'a' at 8 is missed because it lies before the scan position.
  const Step steps[] = {{';', 9, 10}, {';', 11, 12}, {';', -1, 13}, {'a', -1, 13}};
  for (const Step& s : steps) {
    EXPECT_EQ(QVX_MSG_BUFFER_FindChar(&buf.b, s.c), s.pos);
    EXPECT_EQ(buf.b.scan_pos, s.scan);
    EXPECT_EQ(buf.b.read_pos, 8);
  }
  buf.b.scan_pos = 8;
  EXPECT_EQ(QVX_MSG_BUFFER_FindChar(&buf.b, 'a'), 8);  // the first payload byte is at the header size
}

TEST(QvxMsgBuffer, ExtractAtTheHeaderHandsOverTheArray) {
  Buffer buf(16);
  buf.receive("payload");
  // Nothing is consumed yet, so the pending bytes already follow the header and the array can
  // serve as the message.
  QVX_MSG m = QVX_MSG_BUFFER_Extract(&buf.b);
  // the array itself, cut to the pending bytes (cutting may move the block)
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(QVX_MSG_GetSize(m), 8u + 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m) + 8, 7), "payload");
  uint32_t id;
  std::memcpy(&id, m, 4);
  EXPECT_EQ(id, kId);
  // a fresh array of the full capacity with the same header
  ASSERT_NE(buf.b.data, m);
  EXPECT_EQ(svec_length(buf.b.data), 24u);
  EXPECT_EQ(std::memcmp(buf.b.data, m, 8), 0);
  EXPECT_EQ(buf.b.read_pos, 8);
  EXPECT_EQ(buf.b.write_pos, 8);
  EXPECT_EQ(buf.b.scan_pos, 8);
  // The extracted message belongs to the caller; the buffer's destructor frees only the fresh
  // array.
  QVX_MSG_Free(&m);
}

TEST(QvxMsgBuffer, ExtractPastTheHeaderCopiesThePendingBytes) {
  Buffer buf(16);
  buf.receive("ab\nrest");
  // Consuming "ab\n" moves the read position to 11, which leaves a gap between the header and the
  // four pending bytes.
  ASSERT_NE(QVX_MSG_BUFFER_PullLine(&buf.b, nullptr), nullptr);
  uint8_t* before = buf.b.data;
  QVX_MSG m = QVX_MSG_BUFFER_Extract(&buf.b);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m, before);
  EXPECT_EQ(buf.b.data, before);
  EXPECT_EQ(QVX_MSG_GetSize(m), 8u + 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m) + 8, 4), "rest");
  EXPECT_EQ(std::memcmp(m, before, 8), 0);
  EXPECT_EQ(buf.b.read_pos, 8);
  EXPECT_EQ(buf.b.write_pos, 8);
  QVX_MSG_Free(&m);
  EXPECT_EQ(QVX_MSG_BUFFER_Extract(&buf.b), nullptr);  // nothing pending
}

TEST(QvxMsgBuffer, CompactOnlyPastHalfTheCapacity) {
  struct Case {
    const char* name;
    std::string received;
    int consumed;  // bytes pulled before compacting
    int reclaimed;
    std::string left;
  };
  // capacity 8 + 16 = 24, half = 12: the write position must pass 12 (4 payload bytes)
  const Case cases[] = {
      {"below half", "ab\n", 3, 0, ""},
      {"past half", "ab\ncdef", 3, 3, "cdef"},
      {"nothing consumed", "abcdefg", 0, 0, "abcdefg"},
      {"all consumed", "abc\ndef\n", 8, 8, ""},
  };
  for (const Case& c : cases) {
    Buffer buf(16);
    buf.receive(c.received);
    // The positions are set by hand to fix the consumed count exactly, with the scan at the end as
    // after a search in vain.
    buf.b.read_pos += c.consumed;
    buf.b.scan_pos = buf.b.write_pos;
    const int scan_before = buf.b.scan_pos;
    EXPECT_EQ(QVX_MSG_BUFFER_Compact(&buf.b), c.reclaimed) << c.name;
    // Below half the read position stays at 11, so the checks for moved data do not apply.
    if (c.reclaimed == 0) continue;
    EXPECT_EQ(buf.b.read_pos, 8) << c.name;
    // The scan position goes back as far as the data does: past half it moves from 15 to 12.
    EXPECT_EQ(buf.b.scan_pos, scan_before - c.reclaimed) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.b.data) + 8, size_t(buf.b.write_pos - 8)), c.left)
        << c.name;
  }
}

}  // namespace
