// Whole streams and files decoded to UTF-8 strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "stream.h"
#include "svec.h"
#include "ustr.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The length comes from svec_size, not from a search for the terminator, so a stray NUL inside the
// decoded text fails the comparison instead of cutting it short.
std::string str(const void* s) { return std::string(static_cast<const char*>(s), svec_size(s)); }

struct TextCase {
  const char* name;
  Bytes in;
  std::string out;  // empty: null string and 0
};

// The UTF-32 LE mark begins with the UTF-16 LE mark FF FE, so the longer mark has to win. The
// surrogate units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
// Without a mark, valid UTF-8 is kept, while 41 E9 42 is not valid UTF-8 and its E9 is read as
// U+00E9, giving C3 A9. That expected string is split before "B" because the hex escape would
// otherwise take the B as another digit.
const TextCase kText[] = {
    {"UTF-16 LE mark", {0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}, "AB"},
    {"UTF-16 BE mark", {0xFE, 0xFF, 0x00, 0x41, 0x00, 0xE9}, "A\xC3\xA9"},
    {"UTF-16 surrogate pair", {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
    {"UTF-16 unpaired high surrogate", {0xFF, 0xFE, 0x3D, 0xD8, 0x41, 0x00}, ""},
    {"UTF-16 odd trailing byte dropped", {0xFF, 0xFE, 0x41, 0x00, 0x42}, "A"},
    {"UTF-32 LE mark",
     {0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0xF6, 0x01, 0x00},
     "A\xF0\x9F\x98\x80"},
    {"UTF-32 BE mark", {0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x20, 0xAC}, "\xE2\x82\xAC"},
    {"UTF-8 mark", {0xEF, 0xBB, 0xBF, 0x68, 0x69}, "hi"},
    {"UTF-8 mark only", {0xEF, 0xBB, 0xBF}, ""},
    {"UTF-16 mark only", {0xFF, 0xFE}, ""},
    {"UTF-32 mark only", {0x00, 0x00, 0xFE, 0xFF}, ""},
    {"plain ASCII", {'p', 'l', 'a', 'i', 'n'}, "plain"},
    {"one byte", {'x'}, "x"},
    {"UTF-8 without mark", {0x41, 0xC3, 0xA9}, "A\xC3\xA9"},
    {"ANSI without mark",
     {0x41, 0xE9, 0x42},
     "A\xC3\xA9"
     "B"},
    {"ANSI lone FF", {0xFF}, "\xC3\xBF"},
};

TEST(UstrReadStream, DecodesByMark) {
  for (const auto& c : kText) {
    SCOPED_TRACE(c.name);
    void* mem = svec_from_array(c.in.data(), c.in.size(), 1);
    QVX_STREAM st;
    stream_open_memory(&st, &mem);
    st.ops->seek(st.ctx, 1, 0);  // the whole stream counts, not the rest after the position
    // Starting from a non-empty string shows that the result replaces the old text rather than
    // being appended, and that an empty result clears the handle.
    ustr s = ustr_from_strn("previous", USTR_ZTERM);
    EXPECT_EQ(ustr_read_stream(&s, &st), c.out.size());
    if (c.out.empty()) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(str(s), c.out);
      // svec_length is the index just behind the last character, where the terminator must stand.
      EXPECT_EQ(s[svec_length(s)], '\0');
    }
    svec_free(&s);
    // The stream was opened on the address of mem, so it is closed before that array is freed.
    st.ops->close(st.ctx);
    svec_free(&mem);
  }
}

// A stream without any bytes keeps the old string, unlike one that holds only a mark, which sets
// it to null. Both answer 0, so the count alone does not tell the two apart.
TEST(UstrReadStream, NothingToReadLeavesTheString) {
  QVX_STREAM st;
  stream_open_memory(&st, nullptr);
  ustr s = ustr_from_strn("kept", USTR_ZTERM);
  EXPECT_EQ(ustr_read_stream(&s, &st), 0u);
  EXPECT_EQ(str(s), "kept");
  EXPECT_EQ(ustr_read_stream(&s, nullptr), 0u);
  EXPECT_EQ(ustr_read_stream(nullptr, &st), 0u);
  EXPECT_EQ(str(s), "kept");
  svec_free(&s);
  st.ops->close(st.ctx);
}

// A foreign stream over a memory stream that answers every read with at most `piece` bytes and,
// when `sized` is false, cannot seek or tell.
struct Foreign {
  QVX_STREAM inner{};
  void* mem = nullptr;
  uint64_t piece;
  bool sized;
  // The context is the address of this object, so a Foreign has to stay where it was built: a
  // copied stream would still call back into the original.
  QVX_STREAM s{};
  static int seek(void* c, int64_t o, int w) {
    auto* f = static_cast<Foreign*>(c);
    return f->sized ? f->inner.ops->seek(f->inner.ctx, o, w) : -1;
  }
  // A short answer here does not mean the end of the data. With a piece of 3, large requests on 10
  // bytes are answered with 3, 3, 3 and 1.
  static uint64_t read(void* c, void* b, uint64_t n) {
    auto* f = static_cast<Foreign*>(c);
    return f->inner.ops->read(f->inner.ctx, b, n < f->piece ? n : f->piece);
  }
  static int64_t tell(void* c) {
    auto* f = static_cast<Foreign*>(c);
    return f->sized ? f->inner.ops->tell(f->inner.ctx) : -1;
  }
  // Closing the outer stream releases nothing, because the destructor closes the inner one.
  static int close(void*) { return 0; }
  static constexpr QVX_STREAM_OPS ops = {seek, read, nullptr, nullptr, tell, close};
  Foreign(const Bytes& b, uint64_t piece_, bool sized_) : piece(piece_), sized(sized_), s{&ops, this} {
    mem = svec_from_array(b.data(), b.size(), 1);
    stream_open_memory(&inner, &mem);
  }
  ~Foreign() {
    inner.ops->close(inner.ctx);
    svec_free(&mem);
  }
};

// Pieces of 3 split the UTF-16 input as FF FE 41, 00 42 00, 43 00, so code units straddle reads
// and must be joined before decoding. In the last case the piece exceeds the input, which leaves
// the failing seek and tell as the only obstacle; the old string is then dropped.
TEST(UstrReadStream, ForeignStreams) {
  const Bytes marked = {0xEF, 0xBB, 0xBF, 'p', 'i', 'e', 'c', 'e', 's', '!'};
  const Bytes utf16 = {0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00};
  const struct {
    const char* name;
    Bytes in;
    uint64_t piece;
    bool sized;
    std::string out;  // empty: null string and 0
  } cases[] = {
      {"one byte at a time", marked, 1, true, "pieces!"},
      {"three at a time", marked, 3, true, "pieces!"},
      {"UTF-16 in odd pieces", utf16, 3, true, "ABC"},
      {"size unknown", marked, 64, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Foreign f(c.in, c.piece, c.sized);
    ustr s = ustr_from_strn("previous", USTR_ZTERM);
    EXPECT_EQ(ustr_read_stream(&s, &f.s), c.out.size());
    if (c.out.empty()) {
      EXPECT_EQ(s, nullptr);
    } else {
      EXPECT_EQ(str(s), c.out);
    }
    svec_free(&s);
  }
}

TEST(UstrFromFile, ReadsWholeFiles) {
  // The process id keeps test runs that share a temporary directory from using each other's files.
  const std::string dir = testing::TempDir() + "qvx_text_" + std::to_string(::getpid()) + "_";
  const struct {
    const char* name;
    Bytes content;
    bool create;
    std::string out;
  } cases[] = {
      {"missing", {}, false, ""},
      {"empty", {}, true, ""},
      {"marked", {0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}, true, "AB"},
      {"plain", {'a', '\n', 'b'}, true, "a\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name + ".txt";
    if (c.create) {
      FILE* f = fopen(path.c_str(), "wb");
      ASSERT_TRUE(f);
      // The data pointer of an empty vector may be null, so the empty file is made by opening and
      // closing alone.
      if (!c.content.empty()) fwrite(c.content.data(), 1, c.content.size(), f);
      fclose(f);
    }
    ustr s = ustr_from_file(path.c_str());
    if (c.out.empty()) {
      EXPECT_EQ(s, nullptr);
    } else {
      EXPECT_EQ(str(s), c.out);
    }
    svec_free(&s);
    remove(path.c_str());
  }
  EXPECT_EQ(ustr_from_file(nullptr), nullptr);
}

}  // namespace
