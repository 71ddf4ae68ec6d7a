// Memory and file streams, stream_copy and stream_printf.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "stream.h"
#include "svec.h"

namespace {

// The process id in the name keeps test processes that run side by side from using the same file.
std::string temp_path(const std::string& name) {
  return testing::TempDir() + "qvx_stream_" + std::to_string(::getpid()) + "_" + name;
}

// The length is passed explicitly, so zero bytes inside the array are kept instead of ending the
// string. The tests call it on arrays of one-byte elements.
std::string as_string(const void* v) { return std::string(static_cast<const char*>(v), svec_size(v)); }

enum class Kind { memory, file };

// One stream of either kind over the same initial bytes.
class BothKinds : public testing::TestWithParam<Kind> {
 protected:
  // Returns void because googletest allows ASSERT_* only in functions that return void.
  void open(const std::string& init) {
    if (GetParam() == Kind::memory) {
      // With empty init, mem stays null, so the first write has to create the array.
      if (!init.empty()) mem = svec_from_array(init.data(), init.size(), 1);
      // The stream gets the address of mem, not the array, because a write may put a different
      // array into the variable.
      s = new_memory_stream(&mem);
    } else {
      // Gives each file-backed test in this process its own file: kinds1.bin, then kinds2.bin.
      static int serial = 0;
      path = temp_path("kinds" + std::to_string(++serial) + ".bin");
      FILE* f = fopen(path.c_str(), "wb");
      ASSERT_TRUE(f);
      fwrite(init.data(), 1, init.size(), f);
      fclose(f);
      // Mode "r+b" reads and writes without truncating, but needs an existing file. That is why
      // the file is created first, even for empty init.
      s = new_file_stream(path.c_str(), "r+b");
    }
    ASSERT_TRUE(s);
  }
  void TearDown() override {
    // The stream goes first, while the variable and the file it works on still exist. If open
    // failed, s is null, which delete_stream accepts.
    delete_stream(s);
    svec_free(&mem);
    if (!path.empty()) remove(path.c_str());
  }
  int seek(int64_t offset, int whence) { return s->ops->seek(s->ctx, offset, whence); }
  int64_t tell() { return s->ops->tell(s->ctx); }

  QVX_STREAM* s = nullptr;
  void* mem = nullptr;
  std::string path;
};

// One step of the seek table: go to start, call seek(offset, whence), then expect result as the
// return value and position from tell.
struct SeekCase {
  int64_t start, offset;
  int whence;
  int result;
  int64_t position;
};

TEST_P(BothKinds, SeekFollowsOneConvention) {
  open("abcdefghij");
  // The stream holds ten bytes, and whence 0, 1 and 2 count from the start, the current position
  // and the end. Targets outside 0..10 are clamped and still succeed: 10 - 11 = -1 becomes 0, and
  // 4 + 7 = 11 becomes 10. The INT64 limits would overflow in a plain addition. An unknown whence
  // returns -1 and leaves the position at 4.
  const SeekCase cases[] = {
      {0, 3, 0, 0, 3},         {4, 3, 1, 0, 7},         {4, -2, 1, 0, 2},  {4, 0, 2, 0, 10},
      {4, -1, 2, 0, 9},        {4, -10, 2, 0, 0},       {4, -11, 2, 0, 0}, {4, 1, 2, 0, 10},
      {4, -5, 0, 0, 0},        {4, 20, 0, 0, 10},       {4, 7, 1, 0, 10},  {4, INT64_MAX, 1, 0, 10},
      {4, INT64_MIN, 1, 0, 0}, {4, INT64_MIN, 2, 0, 0}, {4, 0, 3, -1, 4},  {4, 0, -1, -1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.start << " seek(" << c.offset << ", " << c.whence << ")");
    ASSERT_EQ(seek(c.start, 0), 0);
    EXPECT_EQ(seek(c.offset, c.whence), c.result);
    EXPECT_EQ(tell(), c.position);
    char ch = 0;
    // Reading a byte checks that the real position agrees with what tell reports; at position 10
    // there is nothing left to read.
    const uint64_t n = s->ops->read(s->ctx, &ch, 1);
    if (c.position < 10) {
      EXPECT_EQ(n, 1u);
      EXPECT_EQ(ch, "abcdefghij"[c.position]);
    } else {
      EXPECT_EQ(n, 0u);
    }
  }
  // The size query leaves the position where it was.
  ASSERT_EQ(seek(6, 0), 0);
  EXPECT_EQ(stream_get_size(s), 10);
  EXPECT_EQ(tell(), 6);
}

TEST_P(BothKinds, WriteSeekFromEndAndReadTail) {
  open("");
  EXPECT_EQ(s->ops->write(s->ctx, "abc", 3), 3u);
  EXPECT_EQ(seek(-1, 2), 0);
  EXPECT_EQ(tell(), 2);
  char buf[5] = {};
  // Asking for five bytes with one left gives a count of 1, not an error. The next read returns 0,
  // which marks the end.
  EXPECT_EQ(s->ops->read(s->ctx, buf, 5), 1u);
  EXPECT_EQ(buf[0], 'c');
  EXPECT_EQ(s->ops->read(s->ctx, buf, 5), 0u);
  // Overwrite inside, then extend past the end.
  ASSERT_EQ(seek(1, 0), 0);
  // Four bytes from position 1 replace "bc" and add two more, so the size grows from 3 to 5.
  EXPECT_EQ(s->ops->write(s->ctx, "XYZW", 4), 4u);
  EXPECT_EQ(tell(), 5);
  EXPECT_EQ(stream_get_size(s), 5);
  ASSERT_EQ(seek(0, 0), 0);
  // The sixth byte stays zero and terminates the text for the string comparison.
  char all[6] = {};
  EXPECT_EQ(s->ops->read(s->ctx, all, 5), 5u);
  EXPECT_STREQ(all, "aXYZW");
}

TEST_P(BothKinds, PrintfProducesTheText) {
  open("");
  const std::string longer(300, 'q');
  // 300 letters plus "-42" make 303. The size check below shows that no terminating zero is stored
  // in the stream.
  EXPECT_EQ(stream_printf(s, "%s-%d", longer.c_str(), 42), 303);
  EXPECT_EQ(stream_get_size(s), 303);
  ASSERT_EQ(seek(-3, 2), 0);
  char tail[4] = {};
  EXPECT_EQ(s->ops->read(s->ctx, tail, 3), 3u);
  EXPECT_STREQ(tail, "-42");
}

INSTANTIATE_TEST_SUITE_P(Streams, BothKinds, testing::Values(Kind::memory, Kind::file),
                         [](const auto& info) { return info.param == Kind::memory ? "memory" : "file"; });

// Both variables start on one shared array. A write through the stream must give mine its own copy
// of the bytes, while other keeps the old ones.
TEST(MemoryStream, WritesNeverReachOtherHoldersOfASharedArray) {
  const struct {
    int64_t position;
    std::string data;
    std::string expect;
  } cases[] = {
      {0, "XY", "XYcdef"},    // inside the array
      {4, "XYZ", "abcdXYZ"},  // across the end
      {6, "!", "abcdef!"},    // at the end
      {2, "", "abcdef"},      // nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    void* mine = svec_from_array("abcdef", 6, 1);
    void* other = svec_share(mine);
    QVX_STREAM st;
    ASSERT_TRUE(stream_open_memory(&st, &mine));
    ASSERT_EQ(st.ops->seek(st.ctx, c.position, 0), 0);
    EXPECT_EQ(st.ops->write(st.ctx, c.data.data(), c.data.size()), c.data.size());
    EXPECT_EQ(as_string(mine), c.expect);
    EXPECT_EQ(as_string(other), "abcdef");
    EXPECT_STREQ(static_cast<const char*>(mine), c.expect.c_str());  // still terminated
    // The write may have replaced the array, so the stream must report the pointer that mine holds
    // now.
    EXPECT_EQ(memory_stream_get_memory(&st), mine);
    st.ops->close(st.ctx);
    // The bytes stay with the caller's variable after closing.
    EXPECT_EQ(as_string(mine), c.expect);
    svec_free(&mine);
    svec_free(&other);
  }
  // Formatted output is a write as well.
  void* mine = svec_from_array("abc", 3, 1);
  void* other = svec_share(mine);
  QVX_STREAM st;
  stream_open_memory(&st, &mine);
  // No seek comes before this, yet the text lands after "abc": on a memory stream, formatted
  // output is appended.
  EXPECT_EQ(stream_printf(&st, "%d", 42), 2);
  EXPECT_EQ(as_string(mine), "abc42");
  EXPECT_EQ(as_string(other), "abc");
  st.ops->close(st.ctx);
  svec_free(&mine);
  svec_free(&other);
}

TEST(MemoryStream, OwnArrayAndPrintfAppendsAtTheEnd) {
  // Without a caller's variable the array is reached through memory_stream_get_memory, and it is
  // null until something is written.
  QVX_STREAM* s = new_memory_stream(nullptr);
  ASSERT_TRUE(s);
  EXPECT_EQ(memory_stream_get_memory(s), nullptr);
  EXPECT_EQ(s->ops->write(s->ctx, "abcdef", 6), 6u);
  ASSERT_EQ(s->ops->seek(s->ctx, 2, 0), 0);
  EXPECT_EQ(stream_printf(s, "<%d>", 7), 3);
  EXPECT_EQ(as_string(memory_stream_get_memory(s)), "abcdef<7>");
  // The text went to the end, not to position 2, but the position still advances by its length: 2
  // + 3 = 5.
  EXPECT_EQ(s->ops->tell(s->ctx), 5);
  // Writing a piece of the stream's own array into itself, growing it.
  const char* own = static_cast<const char*>(memory_stream_get_memory(s));
  ASSERT_EQ(s->ops->seek(s->ctx, 0, 2), 0);
  // Growing from 9 to 15 bytes may move the array while the source pointer still refers to the old
  // place, so the write must cope with overlapping its own storage.
  EXPECT_EQ(s->ops->write(s->ctx, own, 6), 6u);
  EXPECT_EQ(as_string(memory_stream_get_memory(s)), "abcdef<7>abcdef");
  EXPECT_EQ(delete_stream(s), 0);
  EXPECT_EQ(delete_stream(nullptr), 0);
}

TEST(MemoryStream, ArrayShrunkBehindTheStream) {
  void* v = svec_from_array("abcdef", 6, 1);
  QVX_STREAM st;
  stream_open_memory(&st, &v);
  ASSERT_EQ(st.ops->seek(st.ctx, 5, 0), 0);
  // The length changes without the stream's knowledge, leaving its position at 5 in a two-byte
  // array. A read there finds nothing, and a write fills the gap at 2..4 with zeros.
  svec_set_length(&v, 2, 1);
  char c;
  EXPECT_EQ(st.ops->read(st.ctx, &c, 1), 0u);
  EXPECT_EQ(st.ops->write(st.ctx, "Z", 1), 1u);
  EXPECT_EQ(std::string(static_cast<const char*>(v), svec_size(v)), std::string("ab\0\0\0Z", 6));
  st.ops->close(st.ctx);
  svec_free(&v);
}

TEST(MemoryStream, RefusesArraysOfWiderElements) {
  uint32_t words[2] = {1, 2};
  void* v = svec_from_array(words, 2, 4);
  QVX_STREAM st;
  stream_open_memory(&st, &v);
  EXPECT_EQ(st.ops->write(st.ctx, "abc", 3), 0u);
  EXPECT_LT(stream_printf(&st, "x"), 0);
  EXPECT_TRUE(svec_equals_raw(v, words, 2, 4));
  st.ops->close(st.ctx);
  svec_free(&v);
}

TEST(FileStream, UnopenableFilesAndForeignStreams) {
  const std::string missing = temp_path("no/such/dir/file");
  EXPECT_EQ(new_file_stream(missing.c_str(), "rb"), nullptr);
  QVX_STREAM st;
  // st is uninitialised, so the ctx and ops used below can only come from this failed call.
  EXPECT_EQ(stream_open_file(&st, missing.c_str(), "rb"), nullptr);
  EXPECT_EQ(st.ctx, nullptr);
  // The table of a failed record is harmless.
  char c;
  EXPECT_EQ(st.ops->read(st.ctx, &c, 1), 0u);
  EXPECT_EQ(st.ops->seek(st.ctx, 0, 0), -1);
  EXPECT_EQ(stream_get_size(&st), -1);

  const std::string p = temp_path("foreign.bin");
  QVX_STREAM* f = new_file_stream(p.c_str(), "wb");
  ASSERT_TRUE(f);
  EXPECT_EQ(memory_stream_get_memory(f), nullptr);
  delete_stream(f);
  remove(p.c_str());
}

// Wraps a memory stream and records every read result; the write may be made to fall short.
struct Spy {
  QVX_STREAM inner{};
  std::vector<uint64_t> reads;
  bool short_write = false;
  static uint64_t read(void* c, void* b, uint64_t n) {
    auto* s = static_cast<Spy*>(c);
    uint64_t got = s->inner.ops->read(s->inner.ctx, b, n);
    s->reads.push_back(got);
    return got;
  }
  static uint64_t write(void* c, const void* d, uint64_t n) {
    auto* s = static_cast<Spy*>(c);
    uint64_t put = s->inner.ops->write(s->inner.ctx, d, n);
    // The inner stream has taken all the bytes; only the reported count is one less. A count of 0
    // stays 0, as subtracting would wrap around.
    return s->short_write && put ? put - 1 : put;
  }
  static int seek(void* c, int64_t o, int w) {
    return static_cast<Spy*>(c)->inner.ops->seek(static_cast<Spy*>(c)->inner.ctx, o, w);
  }
  static int64_t tell(void* c) {
    return static_cast<Spy*>(c)->inner.ops->tell(static_cast<Spy*>(c)->inner.ctx);
  }
  // Does nothing, so each test closes the inner stream itself.
  static int close(void*) { return 0; }
};
// The null slot is the formatter, so stream_printf has to go through write instead.
const QVX_STREAM_OPS kSpyOps = {Spy::seek, Spy::read, Spy::write, nullptr, Spy::tell, Spy::close};

TEST(StreamCopy, CopiesInChunksAndStopsOnShortWrite) {
  std::vector<uint8_t> data(200000);
  // i * 7 alone repeats every 256 bytes. The shifted term changes the pattern every 512, so
  // neighbouring 65536-byte chunks differ.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 9));
  void* src_mem = svec_from_array(data.data(), data.size(), 1);

  Spy src;
  stream_open_memory(&src.inner, &src_mem);
  QVX_STREAM srcs{&kSpyOps, &src};
  void* dst_mem = nullptr;
  QVX_STREAM dst;
  stream_open_memory(&dst, &dst_mem);
  EXPECT_EQ(stream_copy(&srcs, &dst), 200000u);
  // Three full chunks make 196608 bytes and leave 3392. That short read does not end the copy; the
  // read of 0 does.
  EXPECT_EQ(src.reads, (std::vector<uint64_t>{65536, 65536, 65536, 3392, 0}));
  EXPECT_TRUE(svec_equals(src_mem, dst_mem));

  // A destination that falls short ends the copy with 0.
  Spy sink;
  sink.short_write = true;
  void* sink_mem = nullptr;
  stream_open_memory(&sink.inner, &sink_mem);
  QVX_STREAM sinks{&kSpyOps, &sink};
  // The first copy left the source at its end, where a second one would have nothing to write.
  src.inner.ops->seek(src.inner.ctx, 0, 0);
  EXPECT_EQ(stream_copy(&srcs, &sinks), 0u);
  // The first chunk arrived whole but was reported as 65535, so no second chunk was sent.
  EXPECT_EQ(svec_size(sink_mem), 65536u);

  src.inner.ops->close(src.inner.ctx);
  dst.ops->close(dst.ctx);
  sink.inner.ops->close(sink.inner.ctx);
  svec_free(&src_mem);
  svec_free(&dst_mem);
  svec_free(&sink_mem);
}

TEST(StreamPrintf, WithoutAFormatterSlotWritesAtThePosition) {
  void* mem = svec_from_array("abcdef", 6, 1);
  Spy spy;
  stream_open_memory(&spy.inner, &mem);
  QVX_STREAM s{&kSpyOps, &spy};
  ASSERT_EQ(s.ops->seek(s.ctx, 2, 0), 0);
  EXPECT_EQ(stream_printf(&s, "x=%d", 5), 3);
  // Through the write slot the text overwrites from position 2, unlike the appending memory
  // stream.
  EXPECT_EQ(as_string(mem), "abx=5f");
  // Empty text returns 0 as a success; failure is negative.
  EXPECT_EQ(stream_printf(&s, "%s", ""), 0);
  EXPECT_EQ(as_string(mem), "abx=5f");
  // A write that falls short is no success.
  spy.short_write = true;
  EXPECT_LT(stream_printf(&s, "%s", "longer text"), 0);
  spy.inner.ops->close(spy.inner.ctx);
  svec_free(&mem);
}

}  // namespace
