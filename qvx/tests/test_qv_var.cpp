/*
 * Checks the 64-bit value word, in which a plain double stands for itself and other kinds carry a
 * type tag in the NaN range, with small payloads inline and larger ones on the heap. The first
 * tests build words and convert them to numbers and text. The next ones push values into C
 * records, singly by type code and then through field tables with converters, callbacks, nested
 * records and a base part. The rest covers lookup by key, index and path, and release. Containers
 * take over what is added to them, so a test releases only the root.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qvx/qvx_var.h"

using namespace qv;

namespace {

// Copies the raw bits, without the NaN handling of var_make_f64, so that a failure message can
// show the word as the processor produced it.
qv_var_t word_of(double d) {
  qv_var_t v;
  std::memcpy(&v, &d, 8);
  return v;
}

// Takes the length from the rcm header and not from a terminator, so a copy that counts its
// closing zero or loses a byte compares unequal.
std::string bytes_of(const char* s) { return std::string(s ? s : "", size_t(rcm_length(s))); }

// {"a": {"b": 2, "": 5}, "n": 3, "s": "text"}
qv_var_t sample_object() {
  // The inner object is handed over when it is added to o; releasing o frees both. Its empty key
  // is there for the path test, where "a." has to find 5.
  qv_var_t inner = QV_EMPTY_OBJ;
  var_obj_add(&inner, "b", var_make_u32(2));
  var_obj_add(&inner, "", var_make_u32(5));
  qv_var_t o = QV_EMPTY_OBJ;
  var_obj_add(&o, "a", inner);
  var_obj_add(&o, "n", var_make_f64(3));
  var_obj_add(&o, "s", var_make_str("text", -1));
  return o;
}

}  // namespace

TEST(QvVar, EncodingsDecodeByTheirTag) {
  // These three words own heap blocks. The table below holds copies of the same words, not further
  // references.
  const qv_var_t err = var_make_error(-507, "Syntax error");
  const qv_var_t big = var_make_u64(0x123456789ull);
  const qv_var_t neg = var_make_i64(-5000000000ll);
  // as_int and as_num are also the expected results of a failed conversion, which gives 0. JSON
  // null fails as an integer yet counts as a number, because its word is a NaN double.
  struct Case {
    const char* what;
    qv_var_t word;
    int type;
    bool int_ok;
    int64_t as_int;
    bool num_ok;
    double as_num;
  };
  // Integer conversion drops the fraction, so -2.75 gives -2, and infinities go to the ends of the
  // 64-bit range. A u32 goes through a signed 32-bit step: 0xFFFFFFFF is -1 as an integer but
  // 4294967295 as a double. An error carries the U8 tag and still converts to nothing.
  const Case cases[] = {
      {"undefined", QV_UNDEFINED, QV_TYPE_UNDEF, false, 0, false, 0},
      {"JSON null: a NaN double", QV_NULL, QV_TYPE_F64, false, 0, true, NAN},
      {"true", QV_TRUE, QV_TYPE_BOOL, true, 1, true, 1},
      {"false", QV_FALSE, QV_TYPE_BOOL, true, 0, true, 0},
      {"double", var_make_f64(-2.75), QV_TYPE_F64, true, -2, true, -2.75},
      {"+inf", 0x7FF0000000000000ull, QV_TYPE_F64, true, INT64_MAX, true, INFINITY},
      {"-inf", 0xFFF0000000000000ull, QV_TYPE_F64, true, INT64_MIN, true, -INFINITY},
      {"empty object", QV_EMPTY_OBJ, QV_TYPE_OBJ, false, 0, false, 0},
      {"empty object, sign set", 0xFFF4000000000000ull, QV_TYPE_OBJ, false, 0, false, 0},
      {"empty array", QV_EMPTY_ARR, QV_TYPE_ARR, false, 0, false, 0},
      {"borrowed text", var_make_text("12"), QV_TYPE_TEXT, true, 12, true, 12},
      {"owned string", var_make_str("-7.25", -1), QV_TYPE_STR, true, -7, true, -7.25},
      {"empty owned string", var_make_str("", -1), QV_TYPE_STR, false, 0, false, 0},
      {"float", var_make_f32(1.5f), QV_TYPE_F32, true, 1, true, 1.5},
      {"u8", var_make_tagged(QV_TYPE_U8, 200), QV_TYPE_U8, true, 200, true, 200},
      {"u16", var_make_tagged(QV_TYPE_U16, 65535), QV_TYPE_U16, true, 65535, true, 65535},
      {"u32 above 2^31: signed low word", var_make_u32(0xFFFFFFFFu), QV_TYPE_U32, true, -1, true,
       4294967295.0},
      {"i8", var_make_tagged(QV_TYPE_I8, 0xFF), QV_TYPE_I8, true, -1, true, -1},
      {"i16", var_make_tagged(QV_TYPE_I16, 0x8000), QV_TYPE_I16, true, -32768, true, -32768},
      {"i32", var_make_i32(-40), QV_TYPE_I32, true, -40, true, -40},
      {"boxed u64", big, QV_TYPE_U64, true, 0x123456789ll, true, double(0x123456789ull)},
      {"boxed i64", neg, QV_TYPE_I64, true, -5000000000ll, true, -5e9},
      {"error", err, QV_TYPE_U8, false, 0, false, 0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(var_get_type(k.word), k.type) << k.what;
    // Starts at -1, which is neither answer, so a conversion that forgets to write the flag is
    // noticed.
    int ok = -1;
    EXPECT_EQ(var_as_i64(k.word, &ok), k.as_int) << k.what;
    EXPECT_EQ(ok, k.int_ok ? 1 : 0) << k.what;
    const double d = var_as_f64(k.word, &ok);
    EXPECT_EQ(ok, k.num_ok ? 1 : 0) << k.what;
    // A NaN is unequal to itself, so the expected NaN needs its own check.
    if (std::isnan(k.as_num))
      EXPECT_TRUE(std::isnan(d)) << k.what;
    else
      EXPECT_EQ(d, k.as_num) << k.what;
  }
  // The words are pinned as literals, since equality tests elsewhere compare whole words. The hex
  // digit after 7FF is the tag: 1 for both booleans, which differ in the lowest bit, 4 for objects
  // and 5 for arrays.
  EXPECT_EQ(QV_TRUE, 0x7FF1000000000001ull);
  EXPECT_EQ(QV_FALSE, 0x7FF1000000000000ull);
  EXPECT_EQ(QV_EMPTY_OBJ, 0x7FF4000000000000ull);
  EXPECT_EQ(QV_EMPTY_ARR, 0x7FF5000000000000ull);
  const qv_error_block* e = var_get_error(err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, -507);
  EXPECT_STREQ(e->message, "Syntax error");
  EXPECT_EQ(e->reserved, 0);
  // Errors and small unsigned numbers share a tag, so the type alone does not identify an error;
  // this call has to tell them apart.
  EXPECT_EQ(var_get_error(var_make_tagged(QV_TYPE_U8, 7)), nullptr);
  for (qv_var_t v : {err, big, neg}) var_release(&v);
  // The boxed words and the error were released just above, and the table still holds their old
  // addresses. Only the owned strings are left to free here; releasing all rows would free three
  // blocks twice.
  for (const Case& k : cases) {
    if (k.type == QV_TYPE_STR) {
      qv_var_t v = k.word;
      var_release(&v);
    }
  }
}

TEST(QvVar, NanFromOutsideStaysANumber) {
  // volatile keeps the compiler from working out the division itself, so the NaN really comes from
  // the processor.
  volatile double zero = 0.0;
  const double computed = zero / zero;  // on x86 the word 0xFFF8000000000000
  const double values[] = {computed, std::nan(""), -std::nan(""),
                           std::numeric_limits<double>::signaling_NaN()};
  for (double d : values) {
    // The digit that holds the tag is also part of a NaN's own bits, so var_make_f64 cannot store
    // an incoming NaN as it is. It has to choose a word that reads as F64 and still differs from
    // QV_NULL.
    const qv_var_t v = var_make_f64(d);
    EXPECT_EQ(var_get_type(v), QV_TYPE_F64) << std::hex << word_of(d);
    EXPECT_NE(v, QV_NULL) << "a NaN is not JSON null";
    int ok = 0;
    EXPECT_TRUE(std::isnan(var_as_f64(v, &ok)));
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(std::isnan(var_as_f32(v, nullptr)));
    float f = 0;
    EXPECT_EQ(var_get_f32(&f, v), 1);
    EXPECT_TRUE(std::isnan(f));
  }
  // What a raw NaN word would have been read as:
  EXPECT_EQ(var_get_type(0x7FF8000000000000ull), QV_TYPE_U8);
  // A NaN has no integer value.
  int ok = 1;
  EXPECT_EQ(var_as_i64(var_make_f64(computed), &ok), 0);
  EXPECT_EQ(ok, 0);
  // The two families fail differently: var_as_ calls return 0 and clear the flag, var_get_ calls
  // return 0 as their status and leave the target alone, here at 99.
  int32_t i = 99;
  EXPECT_EQ(var_get_i32(&i, var_make_f64(computed)), 0);
  EXPECT_EQ(i, 99);
}

TEST(QvVar, StringsWithoutANumberConvertWithFailure) {
  struct Case {
    const char* text;
    bool ok;
    int64_t i;
    double d;
  };
  // Leading blanks are skipped and reading stops at the first character that does not fit. For
  // "-3.5e1" the integer reader stops at the point and gives -3, while the double reader takes it
  // all and gives -35. A sign cut off from its digits is no number.
  const Case cases[] = {
      {"abc", false, 0, 0},    {"", false, 0, 0},         {"  42", true, 42, 42},
      {"12abc", true, 12, 12}, {"-3.5e1", true, -3, -35}, {"- 4", false, 0, 0},
  };
  for (const Case& k : cases) {
    // Borrowed and owned text must convert alike. Only the owned one has memory to free, but
    // release accepts both.
    for (qv_var_t v : {var_make_text(k.text), var_make_str(k.text, -1)}) {
      int ok = -1;
      EXPECT_EQ(var_as_i64(v, &ok), k.i) << k.text;
      EXPECT_EQ(ok, k.ok) << k.text;
      EXPECT_EQ(var_as_f64(v, &ok), k.d) << k.text;
      EXPECT_EQ(ok, k.ok) << k.text;
      EXPECT_EQ(var_as_f32(v, &ok), float(k.d)) << k.text;
      EXPECT_EQ(ok, k.ok) << k.text;
      EXPECT_EQ(var_as_f64_def(v, 5.5), k.ok ? k.d : 5.5) << k.text << ": a default stands in";
      var_release(&v);
    }
  }
  // Containers and undefined have no numeric value, so the default comes back; a real number, as
  // in the last of these, wins over it.
  EXPECT_EQ(var_as_f64_def(QV_EMPTY_OBJ, 3.0), 3.0);
  EXPECT_EQ(var_as_f64_def(QV_EMPTY_ARR, 3.0), 3.0);
  EXPECT_EQ(var_as_f64_def(QV_UNDEFINED, 2.0), 2.0) << "a missing key gives the default";
  EXPECT_EQ(var_as_f64_def(var_make_i32(-9), 2.0), -9.0);
  EXPECT_EQ(var_as_cstr(var_make_text("t")), std::string("t"));
  EXPECT_EQ(var_as_cstr(var_make_f64(1)), nullptr);
}

TEST(QvVar, ToFieldByTypeCode) {
  const qv_var_t num = var_make_f64(300.75);
  const qv_var_t neg = var_make_i32(-2);
  const qv_var_t text = var_make_text("17");
  const qv_var_t word = var_make_text("junk");
  struct Case {
    const char* what;
    int code;
    qv_var_t value;
    int result;
    std::vector<uint8_t> stored;  // empty: the field stays untouched
  };
  // Lists the low n bytes of x, lowest first, as a little-endian machine stores them. For 300 in
  // two bytes that is 0x2C, 0x01.
  auto le = [](uint64_t x, int n) {
    std::vector<uint8_t> b;
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(x >> (8 * i)));
    return b;
  };
  float f = 300.75f;
  double d = 300.75;
  std::vector<uint8_t> fb(4), db(8);
  std::memcpy(fb.data(), &f, 4);
  std::memcpy(db.data(), &d, 8);
  // The result counts converted values. Code 0 stores the whole word and still answers 0, so a 0
  // does not prove that the field is unchanged. Narrow fields keep the low bits: 300 in 8 bits is
  // 44, and -2 is 0xFE.
  const Case cases[] = {
      {"0: the word itself", 0, num, 0, le(num, 8)},
      {"1: 32 bits", 1, num, 1, le(300, 4)},
      {"10: 32 bits from text", 10, text, 1, le(17, 4)},
      {"14: negative", 14, neg, 1, le(uint32_t(-2), 4)},
      {"2: nothing", 2, num, 0, {}},
      {"4: nothing", 4, num, 0, {}},
      {"5: 64 bits", 5, neg, 1, le(uint64_t(-2), 8)},
      {"11: 64 bits", 11, num, 1, le(300, 8)},
      {"15: 64 bits", 15, text, 1, le(17, 8)},
      {"6: float", 6, num, 1, fb},
      {"7: double", 7, num, 1, db},
      {"8: 8 bits", 8, num, 1, le(300 & 0xFF, 1)},
      {"12: 8 bits", 12, neg, 1, le(0xFE, 1)},
      {"9: 16 bits", 9, num, 1, le(300, 2)},
      {"13: 16 bits", 13, neg, 1, le(0xFFFE, 2)},
      {"1 from a non-number keeps the default", 1, word, 0, {}},
      {"7 from an object keeps the default", 7, QV_EMPTY_OBJ, 0, {}},
  };
  for (const Case& k : cases) {
    // Wider than the largest store, so that a write past the field's own size hits the 0xAA
    // filling and is caught. When no bytes are expected, all 16 have to keep it.
    uint8_t field[16];
    std::memset(field, 0xAA, sizeof field);
    EXPECT_EQ(var_to_field(field, k.code, k.value, nullptr), k.result) << k.what;
    const size_t n = k.stored.size();
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(field[i], k.stored[i]) << k.what << " byte " << i;
    for (size_t i = n; i < sizeof field; ++i) EXPECT_EQ(field[i], 0xAA) << k.what << " byte " << i;
  }

  // Code 3 copies the text of a string and stores a null text for anything else: a number's
  // payload is never taken for a pointer.
  struct Text {
    qv_var_t value;
    const char* expect;
  };
  // Kept in a variable of its own because it is the one text here that owns memory; it is released
  // once, after the loop.
  qv_var_t owned = var_make_str("owned", -1);
  const Text texts[] = {{var_make_text("cam"), "cam"},   {owned, "owned"},
                        {var_make_text(""), nullptr},    {num, nullptr},
                        {var_make_u32(0x1234), nullptr}, {QV_EMPTY_OBJ, nullptr}};
  for (const Text& k : texts) {
    // An address that can be neither read nor freed: the store has to overwrite the old pointer
    // without looking at it. A field that already owns a string would leak it.
    char* field = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(var_to_field(&field, 3, k.value, nullptr), 0);
    if (k.expect) {
      EXPECT_EQ(bytes_of(field), k.expect);
      EXPECT_NE(field, var_as_cstr(k.value)) << "a copy";
    } else {
      EXPECT_EQ(field, nullptr);
    }
    // The copy belongs to the field and is freed apart from the value it came from.
    rcm_free(&field);
  }
  var_release(&owned);
}

namespace {

struct Plane {
  int32_t w, h;
};
// The name is an rcm copy made by the fill; whoever holds the record frees it.
struct Base {
  int32_t id;
  char* name;
};
// The record under test. It has one member for each way the field table can fill a place:
// converter, plain number, inline array, nested record and an array kept outside the record.
struct Camera {
  Base base;
  uint32_t fourcc;
  float gain;
  int32_t plane_count;
  Plane planes[4];
  Plane main;
  double scale;
  int8_t small;
  int32_t* values;  // rcm array sized by its array callback
  int32_t codes[6];
};

// Packs four characters, the first in the lowest byte. The pointer stops at the terminator, so
// short text is padded with blanks: "UYV" gives 0x55, 0x59, 0x56, 0x20, which is the word
// 0x20565955. Returning 1 makes the field count as converted.
int fourcc_conv(void* field, const char* text, int) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(*text ? *text++ : ' ')) << (8 * i);
  std::memcpy(field, &v, 4);
  return 1;
}
// Refuses everything by returning 0 and writes nothing, so the field must keep its old value and
// add nothing to the count.
int never_conv(void*, const char*, int) { return 0; }

// Tells the filler how many elements to convert and notes the number in the record. Five given
// planes are cut to 4 because planes has no fifth place. The field pointer is left alone, so
// elements go to the inline array.
int plane_slots(void* record, int n, void**) {
  auto* cam = static_cast<Camera*>(record);
  cam->plane_count = n < 4 ? n : 4;
  return cam->plane_count;
}
// The record holds only a pointer here, so the callback makes room for n elements and redirects
// the filler to them through field. Without that the numbers would be written over the pointer
// itself. It needs n of at least 1, as a[0] is written.
int value_slots(void* record, int n, void** field) {
  auto* cam = static_cast<Camera*>(record);
  int32_t* a = static_cast<int32_t*>(rcm_resize(&cam->values, n, 4));
  // Elements whose conversion fails are not written, so they keep the zero set here.
  std::memset(a, 0, size_t(n) * 4);
  a[0] = -1;  // preset, overwritten by a successful conversion
  *field = a;
  return n;
}
// Asks for far more than any test supplies, to show that the filler stops at the number of given
// elements.
int greedy_slots(void*, int, void**) { return 100; }

// A row gives key, type code, element size, offset, element count, a converter or nested table,
// and the array callback. The type codes are the ones var_to_field takes; 14 is a 32-bit number.
const qv_field_t kPlaneFields[] = {
    {"w", 14, 4, offsetof(Plane, w), 1, {}, nullptr},
    {"h", 14, 4, offsetof(Plane, h), 1, {}, nullptr},
};
// The 2 is the number of rows in the field table and has to change along with it, as do the counts
// in the other type tables.
const qv_typeinfo_t kPlaneInfo = {"Plane", sizeof(Plane), 2, kPlaneFields, nullptr, nullptr};

const qv_field_t kBaseFields[] = {
    {"id", 14, 4, offsetof(Base, id), 1, {}, nullptr},
    {"name", 3, 8, offsetof(Base, name), 1, {}, nullptr},
};
const qv_typeinfo_t kBaseInfo = {"Base", sizeof(Base), 2, kBaseFields, nullptr, nullptr};

// Offsets in kBaseFields count from the start of Base, so the filler needs this step from the
// whole record to that part.
void* base_of(void* record) { return &static_cast<Camera*>(record)->base; }

// Code 4 marks a nested record, for which the braces hold its type table. The "absent" row has a
// key that the configuration lacks and points at small with a 4-byte store: were it applied, the
// check of small would fail.
const qv_field_t kCameraFields[] = {
    {"fourcc", 10, 4, offsetof(Camera, fourcc), 1, {.convert = fourcc_conv}, nullptr},
    {"gain", 6, 4, offsetof(Camera, gain), 1, {}, nullptr},
    {"planes", 4, sizeof(Plane), offsetof(Camera, planes), 4, {.nested = &kPlaneInfo}, plane_slots},
    {"main", 4, sizeof(Plane), offsetof(Camera, main), 1, {.nested = &kPlaneInfo}, nullptr},
    {"scale", 7, 8, offsetof(Camera, scale), 1, {.convert = never_conv}, nullptr},
    {"small", 12, 1, offsetof(Camera, small), 1, {}, nullptr},
    {"values", 14, 4, offsetof(Camera, values), 0, {}, value_slots},
    {"codes", 14, 4, offsetof(Camera, codes), 6, {}, greedy_slots},
    {"absent", 14, 4, offsetof(Camera, small), 1, {}, nullptr},
};
const qv_typeinfo_t kCameraInfo = {"TQVCamera", sizeof(Camera), 9, kCameraFields, &kBaseInfo, base_of};

qv_var_t plane(int w, int h) {
  qv_var_t p = QV_EMPTY_OBJ;
  var_obj_add(&p, "w", var_make_u32(uint32_t(w)));
  var_obj_add(&p, "h", var_make_u32(uint32_t(h)));
  return p;
}

// Takes over its items; the caller releases only the array, or nothing if the array is added to
// something else.
qv_var_t array_of(std::initializer_list<qv_var_t> items) {
  qv_var_t a = QV_EMPTY_ARR;
  for (qv_var_t v : items) var_arr_append(&a, v);
  return a;
}

}  // namespace

TEST(QvVar, FillStructWithConverterArraysNestedRecordAndBase) {
  qv_var_t cfg = QV_EMPTY_OBJ;
  var_obj_add(&cfg, "id", var_make_i32(7));
  var_obj_add(&cfg, "name", var_make_str("front", -1));
  var_obj_add(&cfg, "fourcc", var_make_text("UYV"));
  var_obj_add(&cfg, "gain", var_make_text("1.5"));
  var_obj_add(&cfg, "planes",
              array_of({plane(640, 480), plane(320, 240), plane(160, 120), plane(80, 60), plane(1, 1)}));
  var_obj_add(&cfg, "main", plane(1280, 720));
  var_obj_add(&cfg, "scale", var_make_text("2.5"));  // the converter refuses it
  var_obj_add(&cfg, "small", var_make_i32(-3));
  var_obj_add(&cfg, "values",
              array_of({var_make_u32(11), var_make_text("12"), var_make_text("x"), var_make_f64(13.9)}));
  var_obj_add(&cfg, "codes", array_of({var_make_u32(1), var_make_u32(2)}));
  var_obj_add(&cfg, "small", var_make_i32(99));  // a later duplicate: the first one is applied

  // Places that must stay as they are, such as scale and codes[2], get values that no conversion
  // here would produce. planes[3].w gets one that must be replaced by 80.
  Camera cam{};
  cam.scale = 4.0;
  cam.planes[3].w = 1234;
  cam.codes[2] = 77;
  // base: id (1), name (code 3 counts 0); own: fourcc (1), gain (1), scale (0), small (1),
  // values (3 of 4), codes (2 of the 2 given, although the callback asks for 100)
  EXPECT_EQ(var_fill_struct(&cam, cfg, &kCameraInfo), 1 + 0 + 1 + 1 + 0 + 1 + 3 + 2);
  EXPECT_EQ(cam.base.id, 7);
  EXPECT_EQ(bytes_of(cam.base.name), "front");
  EXPECT_EQ(cam.fourcc, 0x20565955u) << "\"UYV \" blank padded";
  EXPECT_EQ(cam.gain, 1.5f);
  EXPECT_EQ(cam.plane_count, 4);
  const Plane want[4] = {{640, 480}, {320, 240}, {160, 120}, {80, 60}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cam.planes[i].w, want[i].w) << i;
    EXPECT_EQ(cam.planes[i].h, want[i].h) << i;
  }
  EXPECT_EQ(cam.main.w, 1280);
  EXPECT_EQ(cam.main.h, 720);
  EXPECT_EQ(cam.scale, 4.0) << "the converter's refusal leaves the field";
  EXPECT_EQ(cam.small, -3);
  ASSERT_EQ(rcm_length(cam.values), 4);
  EXPECT_EQ(cam.values[0], 11);
  EXPECT_EQ(cam.values[1], 12);
  EXPECT_EQ(cam.values[2], 0) << "a failed element keeps what the callback prepared";
  // 13.9 loses its fraction on the way into a 32-bit field.
  EXPECT_EQ(cam.values[3], 13);
  EXPECT_EQ(cam.codes[0], 1);
  EXPECT_EQ(cam.codes[1], 2);
  EXPECT_EQ(cam.codes[2], 77) << "no element beyond the given ones";

  // by position from an array
  Plane p{-1, -1};
  // An array fills the fields in table order. The third item has no field in kPlaneInfo and is
  // ignored, so the result is 2.
  qv_var_t pos = array_of({var_make_u32(5), var_make_text("6"), var_make_u32(7)});
  EXPECT_EQ(var_fill_struct(&p, pos, &kPlaneInfo), 2);
  EXPECT_EQ(p.w, 5);
  EXPECT_EQ(p.h, 6);
  // nothing from values that are no containers
  for (qv_var_t v : {QV_UNDEFINED, var_make_f64(1), QV_TRUE, var_make_text("{}")})
    EXPECT_EQ(var_fill_struct(&p, v, &kPlaneInfo), 0);
  // the base part alone through var_obj_to_fields is not filled
  Camera other{};
  // One less than above, since the id of the base part is not converted. The name stays null as
  // well, so other has only its values to free below.
  EXPECT_EQ(var_obj_to_fields(&other, cfg, &kCameraInfo), 1 + 1 + 0 + 1 + 3 + 2);
  EXPECT_EQ(other.base.id, 0);

  // Both records own the strings and arrays made for them, independent of cfg and of each other.
  rcm_free(&cam.base.name);
  rcm_free(&cam.values);
  rcm_free(&other.values);
  var_release(&pos);
  var_release(&cfg);
  EXPECT_EQ(cfg, 0u) << "a released value reads as 0.0";
}

TEST(QvVar, DottedPathsAndKeyOrder) {
  qv_var_t o = sample_object();
  struct Case {
    const char* path;
    int length;
    qv_var_t expect;
  };
  // An empty step looks for the empty key: "a." finds 5 in the inner object, while ".b" fails
  // because the root has no such key. With length 3, "a.bcd" is read as "a.b". Numbers have no
  // members, so "n.x" is undefined and not an error.
  const Case cases[] = {
      {"a.b", -1, var_make_u32(2)},  {"n", -1, var_make_f64(3)},  {"a.", -1, var_make_u32(5)},
      {"n.x", -1, QV_UNDEFINED},     {"a.b.c", -1, QV_UNDEFINED}, {"missing", -1, QV_UNDEFINED},
      {"a.bcd", 3, var_make_u32(2)}, {"", -1, QV_UNDEFINED},      {".b", -1, QV_UNDEFINED},
  };
  for (const Case& k : cases) EXPECT_EQ(var_find_dotted(o, k.path, k.length), k.expect) << k.path;
  EXPECT_EQ(var_find_dotted(var_make_f64(1), "a", -1), QV_UNDEFINED);

  // duplicates: the index search runs from the last member back
  var_obj_add(&o, "n", var_make_f64(4));
  char* key = nullptr;
  rcm_strdup(&key, "n");
  // With false the caller keeps its key, which is why the same one can be used again in the call
  // further down.
  EXPECT_EQ(var_obj_index_of_key(o, key, false), 3);
  EXPECT_EQ(var_find_dotted(o, "n", -1), var_make_f64(4));
  EXPECT_EQ(*var_obj_find_key(&o, "n", -1), var_make_f64(4));
  EXPECT_EQ(var_obj_index_of_key(o, key, true), 3);  // drops the key
  EXPECT_EQ(var_obj_find_key(&o, "nx", 1), var_obj_find_key(&o, "n", -1));
  EXPECT_EQ(var_obj_find_key(&o, "zz", -1), nullptr);
  EXPECT_EQ(var_obj_find_key(nullptr, "n", -1), nullptr);
  qv_var_t num = var_make_f64(2);
  EXPECT_EQ(var_obj_find_key(&num, "n", -1), nullptr);
  var_release(&o);
}

TEST(QvVar, MemberIndexAndRawPaths) {
  // {"grids": [{"w": 640}, {"w": 320}], "name": "x"}
  qv_var_t g0 = QV_EMPTY_OBJ, g1 = QV_EMPTY_OBJ;
  var_obj_add(&g0, "w", var_make_u32(640));
  var_obj_add(&g1, "w", var_make_u32(320));
  qv_var_t root = QV_EMPTY_OBJ;
  var_obj_add(&root, "grids", array_of({g0, g1}));
  var_obj_add(&root, "name", var_make_str("x", -1));
  // The path checks compare addresses, not values, so these pointers into the tree are taken first
  // and used only while its arrays do not grow.
  qv_var_t* grids = var_obj_find_key(&root, "grids", -1);
  qv_var_t* w0 = var_obj_find_key(var_at_index(grids, 0, false), "w", -1);
  qv_var_t* w1 = var_obj_find_key(var_at_index(grids, 1, false), "w", -1);
  struct Case {
    const char* path;
    qv_var_t* expect;
  };
  // An index may have blanks around it, be written in hex or count from the end: -1 of two grids
  // is grids[1]. After the bracket only a dot or the end may follow, blanks aside. An empty path
  // is the root itself.
  const Case cases[] = {
      {"grids", grids},
      {"grids[0]", var_at_index(grids, 0, false)},
      {"grids[ 0 ]", var_at_index(grids, 0, false)},
      {" \tgrids[1].w", w1},
      {"grids[0].w", w0},
      {"grids[0x1].w", w1},
      {"grids[01] .w", w1},
      {"grids[-1].w", w1},
      {"grids[0]x", nullptr},
      {"grids[0", nullptr},
      {"grids[a]", nullptr},
      {"grids[]", nullptr},
      {"grids[99999999999]", nullptr},
      {"grids[2]", nullptr},
      {"grids.w", nullptr},
      {"nokey", nullptr},
      {"name[0]", nullptr},
      {"", &root},
  };
  for (const Case& k : cases) EXPECT_EQ(var_at_rawpath(&root, k.path, -1), k.expect) << '"' << k.path << '"';
  // The first 10 characters are "grids[1].w"; the rest of the key must not be looked at.
  EXPECT_EQ(var_at_rawpath(&root, "grids[1].wxyz", 10), w1);

  // var_at_index on objects, arrays and with creation
  EXPECT_EQ(var_at_index(&root, -1, false), var_obj_find_key(&root, "name", -1));
  // Counting back past the front stops at the first member, so -9 in an object of two gives index
  // 0.
  EXPECT_EQ(var_at_index(&root, -9, false), grids);
  // Asking for creation does not help with an object, since a new member would have no key.
  EXPECT_EQ(var_at_index(&root, 2, true), nullptr);
  EXPECT_EQ(var_at_index(grids, 2, false), nullptr);
  // Growing to index 4 makes five elements, with the new ones 2 to 4 set to null. The elements may
  // move, so w0 and w1 are not used from here on; grids itself lies in the root and stays valid.
  qv_var_t* made = var_at_index(grids, 4, true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(rcm_length(var_get_arr(*grids)), 5);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(*var_at_index(grids, i, false), QV_NULL) << i;
  // A value that is no container is replaced by a new array when creation is asked for, and its
  // old string has to be freed with it. In the empty array -3 becomes index 0. Without creation,
  // as with m below, nothing changes.
  qv_var_t n = var_make_str("gone", -1);
  qv_var_t* first = var_at_index(&n, -3, true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(var_get_type(n), QV_TYPE_ARR);
  EXPECT_EQ(rcm_length(var_get_arr(n)), 1);
  EXPECT_EQ(*first, QV_NULL);
  qv_var_t m = var_make_f64(1);
  EXPECT_EQ(var_at_index(&m, 0, false), nullptr);
  EXPECT_EQ(m, var_make_f64(1));

  // var_obj_member consumes its key and adds a null member when absent
  qv_var_t v = var_make_f64(8);
  char* key = nullptr;
  rcm_strdup(&key, "k");
  // The number 8 gives way to an object with one member. The key pointer itself goes into that
  // member, so it must not be freed by the caller.
  qv_member* mem = var_obj_member(&v, key);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(var_get_type(v), QV_TYPE_OBJ);
  EXPECT_EQ(mem->value, QV_NULL);
  EXPECT_EQ(mem->key, key);
  mem->value = var_make_u32(1);
  char* again = nullptr;
  rcm_strdup(&again, "k");
  // The second key has the same text but its own block. It is used up by the call although nothing
  // is added, so the test does not free it either.
  EXPECT_EQ(var_obj_member(&v, again), var_get_obj(v)) << "found, not added";
  EXPECT_EQ(rcm_length(var_get_obj(v)), 1);
  char* k2 = nullptr;
  rcm_strdup(&k2, "k");
  EXPECT_EQ(var_members_key_index(var_get_obj(v), k2), 0);
  EXPECT_EQ(var_members_key_index(var_get_obj(v), nullptr), -1);

  var_release(&v);
  var_release(&n);
  var_release(&root);
}

// These two calls accept fewer types than var_as_i64 and var_as_f64: 8-bit and 16-bit words fail
// here although those convert them.
TEST(QvVar, GetI32AndF32) {
  const qv_var_t big = var_make_u64(0x1FFFFFFFFull), neg = var_make_i64(-3);
  struct Case {
    const char* what;
    qv_var_t v;
    int i_ok;
    int32_t i;
    int f_ok;
    float f;
  };
  // Integer text follows C prefixes, float text does not treat a leading zero as octal: "010" is 8
  // and 10.0. "1e99" gives 1, as the integer reader stops at the e, while the float is out of
  // range. A boxed 0x1FFFFFFFF keeps its low 32 bits, which are -1.
  const Case cases[] = {
      {"double", var_make_f64(-2.9), 1, -2, 1, -2.9f},
      {"double too large for 32 bits", var_make_f64(1e20), 0, 0, 1, 1e20f},
      {"bool", QV_TRUE, 1, 1, 1, 1.0f},
      {"decimal text", var_make_text("42"), 1, 42, 1, 42.0f},
      {"hex text", var_make_text("0x10"), 1, 16, 1, 16.0f},
      {"octal text", var_make_text("010"), 1, 8, 1, 10.0f},
      {"32-bit hex word", var_make_text("0xFFFFFFFF"), 1, -1, 1, 4294967295.0f},
      {"text out of range", var_make_text("99999999999999999999"), 0, 0, 1, 1e20f},
      {"float text out of range", var_make_text("1e99"), 1, 1, 0, 0},
      {"not a number", var_make_text("x1"), 0, 0, 0, 0},
      {"empty owned string", var_make_str("", -1), 0, 0, 0, 0},
      {"float", var_make_f32(2.7f), 1, 2, 1, 2.7f},
      {"u32", var_make_u32(0x80000000u), 1, INT32_MIN, 1, 2147483648.0f},
      {"i32", var_make_i32(-5), 1, -5, 1, -5.0f},
      {"boxed u64: low 32 bits", big, 1, -1, 1, float(0x1FFFFFFFFull)},
      {"boxed i64", neg, 1, -3, 1, -3.0f},
      {"u8 fails", var_make_tagged(QV_TYPE_U8, 3), 0, 0, 0, 0},
      {"i16 fails", var_make_tagged(QV_TYPE_I16, 3), 0, 0, 0, 0},
      {"object fails", QV_EMPTY_OBJ, 0, 0, 0, 0},
      {"undefined fails", QV_UNDEFINED, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    // Start values that no row expects, so that a failing call which still writes its target is
    // caught.
    int32_t i = 12345;
    float f = 0.25f;
    EXPECT_EQ(var_get_i32(&i, k.v), k.i_ok) << k.what;
    EXPECT_EQ(i, k.i_ok ? k.i : 12345) << k.what;
    EXPECT_EQ(var_get_f32(&f, k.v), k.f_ok) << k.what;
    EXPECT_EQ(f, k.f_ok ? k.f : 0.25f) << k.what;
  }
  // The table rows are only copies of the two boxed words, so each box is released once, through
  // these variables.
  qv_var_t b = big, n = neg;
  var_release(&b);
  var_release(&n);
}

TEST(QvVar, ReleaseFreesWholeTreesOnce) {
  // Everything a value owns is freed (the leak checker watches), a deep tree does not exhaust
  // the stack, and a block another holder still references is only dropped.
  qv_var_t tree = QV_EMPTY_OBJ;
  var_obj_add(&tree, "s", var_make_str("owned", -1));
  var_obj_add(&tree, "b", var_make_u64(1ull << 60));
  var_obj_add(&tree, "e", var_make_error(-508, "Unexpected token"));
  // Borrowed text sits among owned blocks: release has to pass over it, as freeing a string
  // literal would crash.
  var_obj_add(&tree, "t", var_make_text("borrowed"));
  var_obj_add(&tree, "o", sample_object());
  var_obj_add(&tree, "a", array_of({var_make_i64(-1), var_make_str("x", -1), QV_EMPTY_OBJ}));
  var_release(&tree);
  EXPECT_EQ(tree, 0u);
  qv_var_t undef = QV_UNDEFINED;
  var_release(&undef);
  EXPECT_EQ(undef, 0u);

  // Each round wraps the previous array in a new one, which takes it over. Releasing 200000 levels
  // by recursion would need one stack frame for each.
  qv_var_t deep = QV_EMPTY_ARR;
  for (int i = 0; i < 200000; ++i) {
    qv_var_t outer = QV_EMPTY_ARR;
    var_arr_append(&outer, deep);
    deep = outer;
  }
  var_release(&deep);

  qv_var_t a = array_of({var_make_str("kept", -1)});
  // A second word for the same array needs its own reference. Releasing a then drops one of two,
  // and the array with its string goes only when b is released.
  qv_var_t b = var_make_tagged(QV_TYPE_ARR, uintptr_t(rcm_ref(var_get_arr(a))));
  var_release(&a);
  ASSERT_EQ(rcm_length(var_get_arr(b)), 1);
  EXPECT_STREQ(var_as_cstr(var_get_arr(b)[0]), "kept");
  var_release(&b);
}

// Each statement runs in a child process that has to die with a message matching the pattern, so n
// is unchanged here afterwards. The parentheses are escaped because the pattern is a regular
// expression.
TEST(QvVarDeathTest, ContainerAccessorsCheckTheType) {
  EXPECT_DEATH(var_get_arr(QV_EMPTY_OBJ), "var_get_type\\(array\\) == QV_TYPE_ARR");
  EXPECT_DEATH(var_get_obj(var_make_f64(1)), "var_get_type\\(obj\\) == QV_TYPE_OBJ");
  qv_var_t n = var_make_f64(1);
  EXPECT_DEATH(var_arr_append(&n, QV_TRUE), "QV_TYPE_ARR");
  EXPECT_DEATH(var_obj_add(&n, "k", QV_TRUE), "QV_TYPE_OBJ");
}

namespace {

struct Codes {
  int32_t codes[6];
  int seen;  // the element count the callback was given
};
// The callback gets no argument that could carry the wanted answer, so the test passes it through
// this global and has to set it before each fill.
int g_take = 0;  // what the callback answers
// Leaves the field pointer alone, so the elements go into the record's own codes array.
int take_slots(void* record, int n, void**) {
  static_cast<Codes*>(record)->seen = n;
  return g_take;
}
const qv_field_t kCodeFields[] = {{"codes", 14, 4, offsetof(Codes, codes), 6, {}, take_slots}};
const qv_typeinfo_t kCodesInfo = {"Codes", sizeof(Codes), 1, kCodeFields, nullptr, nullptr};

}  // namespace

// The array callback decides how many of the given elements are converted, never more than given.
TEST(QvVar, ArrayCallbackDecidesHowManyElementsConvert) {
  struct Case {
    int take;
    int converted;
  };
  // The smaller of the answer and the three given elements counts: 50 converts 3, and a negative
  // answer converts none, like 0.
  const Case cases[] = {{2, 2}, {3, 3}, {0, 0}, {-1, 0}, {50, 3}};
  for (const Case& k : cases) {
    qv_var_t cfg = QV_EMPTY_OBJ;
    var_obj_add(&cfg, "codes", array_of({var_make_u32(10), var_make_u32(20), var_make_u32(30)}));
    // The -1 in every place shows which elements were written; behind the converted ones it has to
    // remain.
    Codes rec{{-1, -1, -1, -1, -1, -1}, 0};
    g_take = k.take;
    EXPECT_EQ(var_obj_to_fields(&rec, cfg, &kCodesInfo), k.converted) << "callback answers " << k.take;
    EXPECT_EQ(rec.seen, 3);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(rec.codes[i], i < k.converted ? 10 * (i + 1) : -1)
          << "callback answers " << k.take << ", element " << i;
    var_release(&cfg);
  }
}
