// Array records (byte for byte the framework's svec records), script values from a real
// Duktape heap, and the one-float files.
#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <duktape.h>
#include <string>
#include <vector>

#include "qvx/qvx_var.h"
#include "stream.h"
#include "svec.h"
#include "test_dir.h"

using namespace qv;

namespace {

// A memory stream over its own byte svec.
struct MemStream {
  // The stream is opened on the address of this pointer and fills it through that address, which
  // is how content() sees what was written. A copied MemStream would keep a stream tied to the
  // first object's pointer and free the svec a second time, so objects of this type stay where
  // they were made.
  void* bytes = nullptr;
  QVX_STREAM s{};
  MemStream() { stream_open_memory(&s, &bytes); }
  // Fills the stream through its own write and then rewinds; without the seek the first read would
  // start behind the last byte.
  explicit MemStream(const std::vector<uint8_t>& content) : MemStream() {
    s.ops->write(s.ctx, content.data(), content.size());
    s.ops->seek(s.ctx, 0, 0);
  }
  // The stream goes first, while the svec it works on still exists.
  ~MemStream() {
    s.ops->close(s.ctx);
    svec_free(&bytes);
  }
  // Returns a copy, so it can be compared or fed to a second MemStream whatever happens to this
  // one. With nothing written the length is 0 and the vector comes out empty.
  std::vector<uint8_t> content() const {
    const auto* p = static_cast<const uint8_t*>(bytes);
    return std::vector<uint8_t>(p, p + svec_length(bytes));
  }
};

// Builds an rcm array the caller must release with rcm_free. An empty vector gives null, which is
// how an rcm array without elements is represented.
template <class T>
T* rcm_of(const std::vector<T>& v) {
  T* a = nullptr;
  if (v.empty()) return a;
  std::memcpy(rcm_resize(&a, int32_t(v.size()), sizeof(T)), v.data(), v.size() * sizeof(T));
  return a;
}

// A null array is a valid record of one byte, and reading it back reports 0 appended bytes, not
// the -1 of a refused record. The target array is not even allocated.
TEST(RcmRecords, EmptyRecordIsTheByteZero) {
  MemStream out;
  EXPECT_EQ(rcm_save_to_stream(nullptr, &out.s), 1u);
  EXPECT_EQ(out.content(), std::vector<uint8_t>{0});
  MemStream in(out.content());
  int32_t* a = nullptr;
  EXPECT_EQ(rcm_append_from_stream(&a, &in.s), 0);
  EXPECT_EQ(a, nullptr);
}

// Raw (incompressible) and LZ4 (repetitive) payloads, written by one layer and read by the
// other: the records are the same bytes.
TEST(RcmRecords, ByteCompatibleWithSvecRecords) {
  // 300 words of generator output are 1200 bytes without repeats for LZ4 to find; 3000 equal words
  // are 12000 bytes that shrink to very little. Between them both payload forms get written.
  std::vector<uint32_t> random(300), repeated(3000, 0x01020304u);
  uint32_t x = 12345;
  for (auto& r : random) r = x = x * 1664525u + 1013904223u;
  for (const auto* values : {&random, &repeated}) {
    uint32_t* a = rcm_of(*values);
    MemStream ours;
    const uint64_t written = rcm_save_to_stream(a, &ours.s);
    // The save result counts the whole record, header included, while the append results below
    // count payload bytes only.
    EXPECT_EQ(written, ours.content().size());
    void* v = svec_alloc(values->size(), 4);
    std::memcpy(v, values->data(), values->size() * 4);
    MemStream theirs;
    svec_save_to_stream(v, &theirs.s, true);
    EXPECT_EQ(ours.content(), theirs.content());
    // Both counts, 300 and 3000, take two bytes in the variable-length form, so byte 2 is the size
    // field. For 4-byte elements it is 8 when the payload is raw and 9 when it is LZ4.
    EXPECT_EQ((ours.content()[2] & 1) == 1, values == &repeated);  // the LZ4 flag
    // svec reads ours, we read svec's
    MemStream in1(ours.content()), in2(theirs.content());
    void* back = nullptr;
    // The result is the decoded size: 12000 for the repeated values, however few bytes the record
    // holds.
    EXPECT_EQ(svec_append_from_stream(&back, &in1.s), values->size() * 4);
    EXPECT_EQ(std::memcmp(back, values->data(), values->size() * 4), 0);
    // Two elements are already there, so the record has to land behind them and must not replace
    // them.
    uint32_t* mine = rcm_of(std::vector<uint32_t>{7, 8});
    EXPECT_EQ(rcm_append_from_stream(&mine, &in2.s), int64_t(values->size() * 4));  // appends
    ASSERT_EQ(rcm_length(mine), int32_t(values->size() + 2));
    EXPECT_EQ(mine[1], 8u);
    EXPECT_EQ(std::memcmp(mine + 2, values->data(), values->size() * 4), 0);
    rcm_free(&mine);
    svec_free(&back);
    svec_free(&v);
    rcm_free(&a);
  }
}

// The size field carries element size x 2 in 16 bits: a wider element would be written as a
// different size, so it is refused with nothing written.
TEST(RcmRecords, ElementTooWideForTheRecordWritesNothing) {
  // 40000 x 2 is 80000, above the 65535 that 16 bits can hold. Cut to 16 bits it would be 14464,
  // and a reader would take the elements to be 7232 bytes wide.
  void* a = nullptr;
  ASSERT_NE(rcm_resize(&a, 2, 40000), nullptr);
  std::memset(a, 0x11, 80000);
  MemStream out;
  EXPECT_EQ(rcm_save_to_stream(a, &out.s), 0u);
  EXPECT_TRUE(out.content().empty());
  rcm_free(&a);
}

// Each case reads a damaged record into a 2-byte array that already holds 1, 2, 3. A refusal has
// to return -1 and also undo whatever was done to the array, so length and last element are
// checked after the call.
TEST(RcmRecords, BadRecordsLeaveTheArrayAlone) {
  std::vector<uint8_t> good;
  {
    // 500 equal values compress well, so this record is an LZ4 one and can serve as the base for
    // the shortened case.
    std::vector<uint16_t> values(500, 0x4242);
    uint16_t* a = rcm_of(values);
    MemStream out;
    rcm_save_to_stream(a, &out.s);
    good = out.content();
    rcm_free(&a);
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Dropping the last three bytes leaves the header as it was, so the record still promises a
  // longer compressed block than follows.
  std::vector<uint8_t> cut = good;
  cut.resize(cut.size() - 3);
  // In the hand-made LZ4 records the size field 5 is 2 x 2 plus the LZ4 flag, and the byte after
  // it is the compressed length. In the one that decodes short, ten elements of 2 bytes need 20
  // bytes, but the block holds a single literal.
  const Case cases[] = {
      {"size 0", {3, 0, 1, 2, 3}},
      {"raw payload cut short", {10, 8, 1, 2, 3}},         // 10 x 4 bytes claimed
      {"count beyond the stream", {0xC0, 0xFF, 0xFF, 8}},  // ~4M x 4 bytes, none there
      {"element size differs", {1, 2, 9}},                 // size 1 into a 2-byte array
      {"lz4 cut short", cut},
      {"lz4 corrupt", {10, 5, 3, 0xF0, 0x00, 0x00}},  // literal run past the block
      {"lz4 decodes short", {10, 5, 2, 0x10, 0x41}},  // one byte, not 20
      {"size field cut", {5}},
  };
  for (const Case& c : cases) {
    // A new array for every case keeps damage done by one record from showing up under the name of
    // the next.
    uint16_t* a = rcm_of(std::vector<uint16_t>{1, 2, 3});
    MemStream in(c.bytes);
    EXPECT_EQ(rcm_append_from_stream(&a, &in.s), -1) << c.what;
    ASSERT_EQ(rcm_length(a), 3) << c.what;
    EXPECT_EQ(a[2], 3) << c.what;
    rcm_free(&a);
  }
}

// A stream that cannot tell its size or seek (a pipe, say): records read the same, and a
// forged count is refused once the bytes run out, with the array as it was.
TEST(RcmRecords, StreamsWithoutASize) {
  std::vector<uint32_t> random(300), repeated(3000, 0x01020304u);
  uint32_t x = 99;
  for (auto& r : random) r = x = x * 1664525u + 1013904223u;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const std::vector<uint32_t>* values;  // null: refused
  };
  // The first two rows get their bytes in the loop, from a real save; the refused ones are written
  // out by hand because no save would produce them.
  std::vector<Case> cases = {
      {"raw", {}, &random},
      {"lz4", {}, &repeated},
      {"raw count beyond the stream", {0xE0, 0xFF, 0xFF, 0xFF, 8, 1, 2, 3}, nullptr},  // ~536M x 4
      {"lz4 length beyond the stream", {0xC0, 0xFF, 0xFF, 9, 0xC0, 0xFF, 0xFF, 0x10}, nullptr},
  };
  for (Case& c : cases) {
    if (c.values) {
      uint32_t* a = rcm_of(*c.values);
      MemStream out;
      rcm_save_to_stream(a, &out.s);
      c.bytes = out.content();
      rcm_free(&a);
    }
    MemStream in(c.bytes);
    // The table is copied before seek and tell are cleared, so the table that other memory streams
    // point to keeps them. The pipe borrows the context of in, which stays its owner and closes
    // it.
    QVX_STREAM_OPS ops = *in.s.ops;
    ops.seek = nullptr;
    ops.tell = nullptr;
    QVX_STREAM pipe{&ops, in.s.ctx};
    // One element is in place beforehand, so the same array shows both an append behind it and an
    // untouched state after a refusal.
    uint32_t* a = rcm_of(std::vector<uint32_t>{5});
    const int64_t got = rcm_append_from_stream(&a, &pipe);
    if (c.values) {
      EXPECT_EQ(got, int64_t(c.values->size() * 4)) << c.what;
      ASSERT_EQ(rcm_length(a), int32_t(c.values->size() + 1)) << c.what;
      EXPECT_EQ(std::memcmp(a + 1, c.values->data(), c.values->size() * 4), 0) << c.what;
    } else {
      EXPECT_EQ(got, -1) << c.what;
      ASSERT_EQ(rcm_length(a), 1) << c.what;
      EXPECT_EQ(a[0], 5u) << c.what;
    }
    rcm_free(&a);
  }
}

// A reader fetches one byte, learns from it how many more belong to the number, and only then
// reads those. The values include both sides of the step from 127 to 128 and the largest 64-bit
// number.
TEST(RcmRecords, Varilength) {
  for (uint64_t v : {0ull, 1ull, 127ull, 128ull, 16383ull, 1ull << 40, ~0ull}) {
    MemStream out;
    EXPECT_GT(rcm_stream_write_varilength(&out.s, v), 0u);
    const auto bytes = out.content();
    EXPECT_EQ(size_t(rcm_varilength_trailbytes(bytes[0])) + 1, bytes.size()) << v;
    EXPECT_EQ(rcm_decode_varilength(bytes.data()), v);
  }
}

// --- script values ---

struct Heap {
  // Text converted from this heap is borrowed from it, so a Heap has to be declared before the
  // values read from it and outlive their last use.
  duk_context* ctx = duk_create_heap_default();
  ~Heap() { duk_destroy_heap(ctx); }
  void run(const char* code) {
    // The evaluation leaves exactly one entry on the value stack, a result or the error; popping
    // it keeps the stack level that the tests check.
    ASSERT_EQ(duk_peval_string(ctx, code), 0) << duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
  }
};

// Maps a value without text to an empty string, so a failed lookup shows up as a mismatch and not
// as a null pointer given to std::string.
std::string text(qv_var_t v) { return var_as_cstr(v) ? var_as_cstr(v) : ""; }

TEST(ScriptValues, ConfigurationObject) {
  Heap h;
  h.run(
      "svm={name:'Grüße', n:2.5, yes:true, no:false, nil:null, undef:undefined,"
      " list:[1,'two',{k:3}], nested:{deep:{x:-1}}, fake:{length:2, a:7}, nan:0/0}");
  // The conversion works on the script's value stack and has to leave it at the height it found.
  const duk_idx_t top = duk_get_top(h.ctx);
  qv_var_t v = var_from_duk(h.ctx, "svm");
  EXPECT_EQ(duk_get_top(h.ctx), top);
  ASSERT_EQ(var_get_type(v), QV_TYPE_OBJ);
  EXPECT_EQ(var_get_type(*var_at_rawpath(&v, "name", -1)), QV_TYPE_TEXT);  // borrowed
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the final e would become part of the 9F escape.
  EXPECT_EQ(text(*var_at_rawpath(&v, "name", -1)),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  EXPECT_EQ(var_as_f64(*var_at_rawpath(&v, "n", -1), nullptr), 2.5);
  EXPECT_EQ(*var_at_rawpath(&v, "yes", -1), QV_TRUE);
  EXPECT_EQ(*var_at_rawpath(&v, "no", -1), QV_FALSE);
  EXPECT_EQ(*var_at_rawpath(&v, "nil", -1), 0u);  // null and undefined as 0.0
  EXPECT_EQ(*var_at_rawpath(&v, "undef", -1), 0u);
  ASSERT_EQ(var_get_type(*var_at_rawpath(&v, "list", -1)), QV_TYPE_ARR);
  EXPECT_EQ(var_as_f64(*var_at_rawpath(&v, "list[0]", -1), nullptr), 1.0);
  EXPECT_EQ(text(*var_at_rawpath(&v, "list[1]", -1)), "two");
  EXPECT_EQ(var_as_f64(*var_at_rawpath(&v, "list[2].k", -1), nullptr), 3.0);
  EXPECT_EQ(var_as_f64(*var_at_rawpath(&v, "nested.deep.x", -1), nullptr), -1.0);
  // an object with "length" is an array: its property values in order, names dropped
  qv_var_t fake = *var_at_rawpath(&v, "fake", -1);
  ASSERT_EQ(var_get_type(fake), QV_TYPE_ARR);
  // The two elements are the value of length itself, 2, and that of a, 7. The number given in
  // length does not set the count.
  EXPECT_EQ(rcm_length(var_get_arr(fake)), 2);
  const qv_var_t nan = *var_at_rawpath(&v, "nan", -1);
  EXPECT_EQ(var_get_type(nan), QV_TYPE_F64);
  // The words are compared as integers here; as doubles a NaN would be unequal even to itself.
  EXPECT_EQ(nan, QV_NAN);
  // the borrowed strings stay valid while the heap lives
  duk_gc(h.ctx, 0);
  EXPECT_EQ(text(*var_at_rawpath(&v, "list[1]", -1)), "two");
  var_release(&v);
}

// Only nested objects turn into arrays because of a length property. Numbers and borrowed text own
// no memory, so they are used without a release, and an unknown name reads just like undefined.
TEST(ScriptValues, OutermostStaysAnObjectAndScalars) {
  Heap h;
  h.run("a={length:1, b:2}; n=4; s='x'; u=undefined;");
  qv_var_t a = var_from_duk(h.ctx, "a");
  EXPECT_EQ(var_get_type(a), QV_TYPE_OBJ);
  EXPECT_EQ(var_as_f64(*var_at_rawpath(&a, "b", -1), nullptr), 2.0);
  var_release(&a);
  EXPECT_EQ(var_as_f64(var_from_duk(h.ctx, "n"), nullptr), 4.0);
  EXPECT_EQ(text(var_from_duk(h.ctx, "s")), "x");
  EXPECT_EQ(var_from_duk(h.ctx, "u"), 0u);
  EXPECT_EQ(var_from_duk(h.ctx, "missing"), 0u);
  EXPECT_EQ(duk_get_top(h.ctx), 0);
}

// The conversion holds 99 open containers, the outermost included, whatever the space the
// caller left on the script's value stack.
TEST(ScriptValues, NestingUpToTheContainerStack) {
  Heap h;
  for (int containers : {60, 99, 100}) {
    // The object d is container 1 and the loop adds one less than the wanted number: for 99 it
    // runs from 1 to 98. The path below therefore repeats "c." 98 times before the final v.
    const std::string code =
        "d={}; var o=d; for (var i=1;i<" + std::to_string(containers) + ";i++){o.c={}; o=o.c;} o.v=5;";
    h.run(code.c_str());
    qv_var_t v = var_from_duk(h.ctx, "d");
    std::string path;
    for (int i = 1; i < containers; ++i) path += "c.";
    path += "v";
    if (containers <= 99) {
      EXPECT_EQ(var_get_error(v), nullptr) << containers;
      EXPECT_EQ(var_as_f64(var_find_dotted(v, path.c_str(), -1), nullptr), 5.0) << containers;
    } else {
      ASSERT_NE(var_get_error(v), nullptr) << containers;
      EXPECT_STREQ(var_get_error(v)->message, "Script value nested too deeply");
    }
    EXPECT_EQ(duk_get_top(h.ctx), 0);
    var_release(&v);
  }
}

// Three ways to fail in the middle of a conversion: 151 nested objects, a cycle that has no end,
// and a getter that throws. All give error -303, and the heap must still convert a good value
// afterwards.
TEST(ScriptValues, TooDeepAndThrowingValuesFailCleanly) {
  Heap h;
  h.run(
      "deep={}; var o=deep; for (var i=0;i<150;i++){o.c={}; o=o.c;} ok={};"
      "cyc={}; cyc.self=cyc; bad={get x(){throw new Error('no');}};");
  duk_push_int(h.ctx, 42);  // the caller's stack stays as it was
  for (const char* name : {"deep", "cyc", "bad"}) {
    qv_var_t v = var_from_duk(h.ctx, name);
    // The error block belongs to v, so it is read before v is released.
    const qv_error_block* e = var_get_error(v);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->code, -303);
    EXPECT_EQ(duk_get_top(h.ctx), 1) << name;
    EXPECT_EQ(duk_get_int(h.ctx, -1), 42);
    var_release(&v);
  }
  qv_var_t ok = var_from_duk(h.ctx, "ok");
  EXPECT_EQ(ok, QV_EMPTY_OBJ);
}

// --- float files ---

TEST(FloatFiles, MissingShortAndRoundTrip) {
  const std::string dir = qvx_test::test_path("float_files");
  // Removes what an earlier run left, so the checks below see only files made here.
  std::remove((dir + "/v").c_str());
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/v";
  float f = 7.0f;
  // The two failures differ: a missing file sets the value to 1.0, a file that is too short leaves
  // it alone. The 7.0 put in before each call makes the difference visible.
  EXPECT_FALSE(read_float_file((dir + "/missing").c_str(), &f));
  EXPECT_EQ(f, 1.0f);
  FILE* two = std::fopen(path.c_str(), "wb");
  std::fwrite("ab", 1, 2, two);
  std::fclose(two);
  f = 7.0f;
  EXPECT_FALSE(read_float_file(path.c_str(), &f));
  EXPECT_EQ(f, 7.0f);
  // 0.625 is 5/8, exact in binary, so the value read back can be compared with ==.
  EXPECT_TRUE(write_float_file(path.c_str(), 0.625f));
  EXPECT_TRUE(read_float_file(path.c_str(), &f));
  EXPECT_EQ(f, 0.625f);
  FILE* in = std::fopen(path.c_str(), "rb");
  unsigned char b[8];
  // Eight bytes are asked for and four arrive, so the file holds the bare float with nothing
  // before or behind it.
  EXPECT_EQ(std::fread(b, 1, 8, in), 4u);
  std::fclose(in);
  const float want = 0.625f;
  EXPECT_EQ(std::memcmp(b, &want, 4), 0);
  // a write that cannot happen keeps the old value
  EXPECT_FALSE(write_float_file((dir + "/no/such/dir/v").c_str(), 2.0f));
  EXPECT_TRUE(read_float_file(path.c_str(), &f));
  EXPECT_EQ(f, 0.625f);
}

}  // namespace
