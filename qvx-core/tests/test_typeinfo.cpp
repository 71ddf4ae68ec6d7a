/*
 * Checks how parsed JSON is stored into plain C records through descriptor tables that give each
 * member's name, type tag, size, offset and optional short key. The usual path is JSON text, then
 * a var_t tree, then var_obj_read with a descriptor, after which both the returned count and the
 * record's fields are compared. Records are filled with a known pattern or zeros beforehand, so a
 * member that should stay untouched can be told from one that was written. Later tests walk the
 * descriptors themselves, compare the typeinfo and rtti tables, and try single-value conversion
 * and the element copy and move helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "chars.h"
#include "image/qvx_image.h"
#include "json.h"
#include "qvx_types.h"
#include "typeinfo.h"

namespace {

// Owns the parsed tree for the length of a scope. Copying is deleted because two copies would both
// pass the same tree to var_free.
struct Tree {
  var_t v = VAR_NULL;
  explicit Tree(const char* json) : v(var_json_(json, USTR_ZTERM, false)) {}
  ~Tree() { var_free(&v); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

// Packs four characters with the first in the lowest byte: "NV12" gives 0x3231564E, where 0x4E is
// 'N'. Since four characters are read, shorter codes must be given with their blanks, as in "Y8
// ".
uint32_t cc(const char* s) { return fourcc_strn_(s, 4); }

// A small family of records in the way other libraries describe theirs: a header as the base
// part (itself with a base), nested vectors of qvx-core's descriptors, an array of records
// whose used length lives in the record, and a fixed array of scalars.
struct Stamp {
  uint32_t version;
  uint16_t revision;
};
struct Header {
  uint32_t kind;
  Stamp stamp;  // base of the header
};
struct Marker {
  int32_t id;
  tag_vec3_f32 position;
};
// The used field is the live length of markers, while gains has no length field and is always four
// long. The head member is not listed in kLayout; it is reached only through the base link of
// kLayoutType.
struct Layout {
  Header head;  // base part
  uint8_t used;
  Marker markers[3];
  float gains[4];
  tag_size2_i16 size;
};

// One function serves as getter and setter. TYPEINFO_GET_COUNT returns the stored length and
// changes nothing; another n is capped at the array's three slots, stored in used and returned, so
// the caller learns how many elements it may fill. For four markers it stores and returns 3.
uint64_t layout_markers(void* record, uint64_t n) {
  Layout* l = static_cast<Layout*>(record);
  if (n == TYPEINFO_GET_COUNT) return l->used;
  l->used = uint8_t(n < 3 ? n : 3);
  return l->used;
}
// Returns the address of the base part, because the offsets in kStamp count from the start of
// Stamp and not from the start of Header. layout_head does the same for Header inside Layout.
void* header_stamp(void* record) { return &static_cast<Header*>(record)->stamp; }
void* layout_head(void* record) { return &static_cast<Layout*>(record)->head; }

// Fields not set here, such as conv, stay zero from the value initialization. A count of 0 stands
// for a single value, and a null key leaves the member reachable by its name alone. The offset is
// narrowed to 16 bits, so records described this way must stay below 32 KiB.
typeinfo_member_t member(const char* name, uint8_t tag, uint8_t size, size_t offset, const char* key,
                         const typeinfo_t* nested = nullptr, uint64_t count = 0,
                         typeinfo_count_accessor_t accessor = nullptr) {
  typeinfo_member_t m{};
  m.name = name;
  m.tag = tag;
  m.elem_size = size;
  m.offset = int16_t(offset);
  m.count = count;
  m.nested = nested;
  m.count_accessor = accessor;
  m.json_key = key;
  return m;
}

const typeinfo_member_t kStamp[] = {
    member("version", VAR_TAG_U32, 4, offsetof(Stamp, version), "v"),
    member("revision", VAR_TAG_U16, 2, offsetof(Stamp, revision), nullptr),
};
// The member count is written by hand and must match the length of the array beside it. The last
// two fields are the base descriptor and its accessor, both null here because Stamp ends the
// chain.
const typeinfo_t kStampType = {"Stamp", sizeof(Stamp), 2, kStamp, nullptr, nullptr};
const typeinfo_member_t kHeader[] = {member("kind", VAR_TAG_U32, 4, offsetof(Header, kind), "k")};
const typeinfo_t kHeaderType = {"Header", sizeof(Header), 1, kHeader, &kStampType, header_stamp};
const typeinfo_member_t kMarker[] = {
    member("id", VAR_TAG_I32, 4, offsetof(Marker, id), nullptr),
    member("position", VAR_TAG_OBJ, sizeof(tag_vec3_f32), offsetof(Marker, position), "p",
           &vec3_f32_typeinfo),
};
const typeinfo_t kMarkerType = {"Marker", sizeof(Marker), 2, kMarker, nullptr, nullptr};
// The order matters twice. Array input is matched to members by position, and used comes before
// markers, so a value read into used is replaced when the markers' accessor stores the real
// length.
const typeinfo_member_t kLayout[] = {
    member("used", VAR_TAG_U8, 1, offsetof(Layout, used), nullptr),
    member("markers", VAR_TAG_OBJ, sizeof(Marker), offsetof(Layout, markers), "m", &kMarkerType, 3,
           layout_markers),
    member("gains", VAR_TAG_F32, 4, offsetof(Layout, gains), "g", nullptr, 4),
    member("size", VAR_TAG_OBJ, 4, offsetof(Layout, size), "sz", &size2_i16_typeinfo),
};
const typeinfo_t kLayoutType = {"Layout", sizeof(Layout), 4, kLayout, &kHeaderType, layout_head};

}  // namespace

TEST(Typeinfo, VectorsAndSizesByPositionAndKey) {
  struct Case {
    const char* json;
    uint64_t answer;
    tag_vec3_f32 expect;
  } vec[] = {
      {"[1, 2, 3]", 3, {1, 2, 3}},
      {"[1, 2]", 2, {1, 2, -9}},                 // z untouched
      {"[1, 2, 3, 4]", 3, {1, 2, 3}},            // only three members
      {"{y: 5, 'z': '7.5'}", 2, {-9, 5, 7.5f}},  // a number as text converts
      {"[1, {}, 3]", 2, {1, -9, 3}},             // a value that does not convert is skipped
      {"42", 0, {-9, -9, -9}},
      {"null", 0, {-9, -9, -9}},
  };
  for (const Case& c : vec) {
    Tree t(c.json);
    // The value -9 appears in no input, so a component still holding it was not written. The
    // answer counts converted components, which is why "[1, {}, 3]" gives 2 with y still at -9.
    tag_vec3_f32 v{-9, -9, -9};
    EXPECT_EQ(var_obj_read(&v, &t.v, &vec3_f32_typeinfo), c.answer) << c.json;
    EXPECT_EQ(v.x, c.expect.x) << c.json;
    EXPECT_EQ(v.y, c.expect.y) << c.json;
    EXPECT_EQ(v.z, c.expect.z) << c.json;
  }

  struct SizeCase {
    const char* json;
    int16_t w, h;
  } sizes[] = {
      {"{w: 640, h: 480}", 640, 480},
      {"{width: 640, height: 480}", 640, 480},
      {"{width: 1, w: 2, h: 3, height: 4}", 2, 3},  // the short key wins
      {"{width: '640', h: 0x10}", 640, 16},
  };
  for (const SizeCase& c : sizes) {
    Tree t(c.json);
    tag_size2_i16 s{-1, -1};
    EXPECT_EQ(var_obj_read(&s, &t.v, &size2_i16_typeinfo), 2u) << c.json;
    EXPECT_EQ(s.width, c.w) << c.json;
    EXPECT_EQ(s.height, c.h) << c.json;
  }

  // Keys are searched from the first member on.
  var_t obj = VAR_NULL;
  // The same key is added twice with different values. The read must take 1, and the answer is 1
  // because nothing matches the height.
  var_obj_addu(&obj, ustr_from_strn("w", 1), var_i32_(1));
  var_obj_addu(&obj, ustr_from_strn("w", 1), var_i32_(2));
  tag_size2_i16 s{0, 0};
  EXPECT_EQ(var_obj_read(&s, &obj, &size2_i16_typeinfo), 1u);
  EXPECT_EQ(s.width, 1);
  var_free(&obj);

  Tree r("{left: -1, top: 2, right: 30000, bottom: '4'}");
  tag_rect_i16 ri{};
  EXPECT_EQ(var_obj_read(&ri, &r.v, &rect_i16_typeinfo), 4u);
  EXPECT_EQ(ri.left, -1);
  EXPECT_EQ(ri.right, 30000);
  EXPECT_EQ(ri.bottom, 4);
  Tree u("[255, 1, 2, 3]");
  tag_vec4_u8 c4{};
  EXPECT_EQ(var_obj_read(&c4, &u.v, &vec4_u8_typeinfo), 4u);
  EXPECT_EQ(c4.x, 255);
  EXPECT_EQ(c4.w, 3);
}

TEST(Typeinfo, ImageRecordWithPlanes) {
  Tree t(
      "{pf: 'NV12', bsz: 460800, pc: 2, pl: ["
      "{sz: {w: 640, h: 480}, d: [1, 640], o: 0},"
      "{sz: [320, 240], d: {x: 2, y: 640}, o: 307200},"
      "{o: 1}, {o: 2}, {o: 3}, {o: 4}]}");
  QVX_IMAGE img;
  std::memset(&img, 0, sizeof img);
  // The flags and codec are set before the read and have no entry in the descriptor, so they must
  // come through unchanged.
  img.flags = QVX_IMAGE_OWNS_BUFFER;
  img.codec = QVX_CODEC_RAW;
  // The code is stored through the converter and does not count; nested records do not
  // count either: bsz and pc are what the answer holds.
  EXPECT_EQ(var_obj_read(&img, &t.v, &QVX_IMAGE_typeinfo), 2u);
  EXPECT_EQ(img.pixel_format, cc("NV12"));
  EXPECT_EQ(img.pixel_format, 0x3231564Eu);
  EXPECT_EQ(img.buffer_size, 460800u);
  EXPECT_EQ(img.plane_count, 4);  // six planes given, four read
  EXPECT_EQ(img.flags, QVX_IMAGE_OWNS_BUFFER);
  EXPECT_EQ(img.codec, QVX_CODEC_RAW);
  EXPECT_EQ(img.planes[0].size.width, 640);
  EXPECT_EQ(img.planes[0].size.height, 480);
  EXPECT_EQ(img.planes[0].stride.x, 1);
  EXPECT_EQ(img.planes[0].stride.y, 640);
  EXPECT_EQ(img.planes[1].size.width, 320);
  EXPECT_EQ(img.planes[1].stride.x, 2);
  // The plane offset from the JSON is stored as a plain number in the pointer field. It is only
  // compared here and must not be dereferenced.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(img.planes[1].data), 307200u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(img.planes[3].data), 2u);  // the fifth and sixth are dropped

  // "pc" alone fills only the one-byte count: the flags beside it stay.
  Tree pc("{pc: 0x8003}");
  QVX_IMAGE small;
  std::memset(&small, 0, sizeof small);
  EXPECT_EQ(var_obj_read(&small, &pc.v, &QVX_IMAGE_typeinfo), 1u);
  // Only the low byte of 0x8003 is kept, which is 3; a two-byte store would have spilled 0x80 into
  // the neighbouring byte.
  EXPECT_EQ(small.plane_count, 3);
  EXPECT_EQ(small.flags, 0);

  // A text code shorter than four characters is blank padded.
  Tree y("{pf: 'Y8', pl: []}");
  QVX_IMAGE g;
  std::memset(&g, 0, sizeof g);
  // Starts at 2 so that the empty "pl" array is seen to store a length of 0 instead of leaving the
  // old one.
  g.plane_count = 2;
  var_obj_read(&g, &y.v, &QVX_IMAGE_typeinfo);
  EXPECT_EQ(g.pixel_format, cc("Y8  "));
  EXPECT_EQ(g.plane_count, 0);
}

TEST(Typeinfo, NestedRecordsArraysOfRecordsAndBaseParts) {
  Tree t(
      "{k: 7, v: 3, revision: 9, used: 99,"
      " m: [{id: 1, p: [1, 2, 3]}, {id: 2, position: {x: 4}}, [3, [5, 6, 7]], {id: 4}],"
      " g: [0.5, 1.5, '2.5', 3.5, 4.5, 5.5], sz: {w: 10, h: 20}, extra: 1}");
  Layout l;
  std::memset(&l, 0xEE, sizeof l);
  uint64_t answer = var_obj_read(&l, &t.v, &kLayoutType);
  // kind, version, revision (base parts), used and four gains; the markers and the size
  // are nested records, which add nothing.
  EXPECT_EQ(answer, 3u + 1u + 4u);
  // The base parts take their values from the same flat object as the record itself: "k" and "v"
  // match by short key, and revision by name since it has none.
  EXPECT_EQ(l.head.kind, 7u);
  EXPECT_EQ(l.head.stamp.version, 3u);
  EXPECT_EQ(l.head.stamp.revision, 9);
  EXPECT_EQ(l.used, 3);  // the array of four markers is capped by the accessor
  EXPECT_EQ(l.markers[0].id, 1);
  EXPECT_EQ(l.markers[0].position.z, 3.0f);
  EXPECT_EQ(l.markers[1].id, 2);
  EXPECT_EQ(l.markers[1].position.x, 4.0f);
  // The fill pattern is compared as raw bytes, showing that an object giving only x leaves y
  // alone.
  float untouched;
  std::memset(&untouched, 0xEE, 4);
  EXPECT_EQ(std::memcmp(&l.markers[1].position.y, &untouched, 4), 0);
  // The third marker came as "[3, [5, 6, 7]]", so id and position are matched by place, and y is
  // the second inner value, 6.
  EXPECT_EQ(l.markers[2].id, 3);
  EXPECT_EQ(l.markers[2].position.y, 6.0f);
  EXPECT_EQ(l.gains[0], 0.5f);
  EXPECT_EQ(l.gains[2], 2.5f);
  EXPECT_EQ(l.gains[3], 3.5f);  // a fixed array takes no more than its count
  EXPECT_EQ(l.size.width, 10);
  EXPECT_EQ(l.size.height, 20);

  // By position only the record's own members take part.
  Tree pos("[2, [[5, [1, 1, 1]]], [9]]");
  Layout p;
  std::memset(&p, 0, sizeof p);
  EXPECT_EQ(var_obj_read(&p, &pos.v, &kLayoutType), 2u);  // used and one gain
  EXPECT_EQ(p.used, 1);  // "used" read 2, then the markers' accessor stored 1
  EXPECT_EQ(p.markers[0].id, 5);
  EXPECT_EQ(p.gains[0], 9.0f);
  EXPECT_EQ(p.head.kind, 0u);

  // Nothing to read from: the record is left alone.
  Tree none("{unknown: 1}");
  Layout n;
  std::memset(&n, 0x5A, sizeof n);
  Layout copy = n;
  EXPECT_EQ(var_obj_read(&n, &none.v, &kLayoutType), 0u);
  // The comparison covers used as well, so the markers' accessor must not run when the key is
  // absent; it would have overwritten the 0x5A there.
  EXPECT_EQ(std::memcmp(&n, &copy, sizeof n), 0);
  EXPECT_EQ(var_obj_read(&n, nullptr, &kLayoutType), 0u);
  EXPECT_EQ(var_obj_read(nullptr, &none.v, &kLayoutType), 0u);
}

TEST(Typeinfo, MemberIterationFollowsBaseChain) {
  typeinfo_iterator_t it;
  EXPECT_EQ(refl_get_member_iterator(&it, &kLayoutType), &it);
  std::string names;
  while (const typeinfo_member_t* m = refl_next_member(&it)) names += std::string(m->name) + ",";
  // A record's own members come first, followed by those of each base in turn, from Layout through
  // Header to Stamp.
  EXPECT_EQ(names, "used,markers,gains,size,kind,version,revision,");
  EXPECT_EQ(refl_next_member(&it), nullptr);

  refl_get_member_iterator(&it, &QVX_IMAGE_typeinfo);
  names.clear();
  while (const typeinfo_member_t* m = refl_next_member(&it))
    names += std::string(m->name) + ":" + (m->json_key ? m->json_key : "") + ",";
  EXPECT_EQ(names, "pixel_format:pf,buffer_size:bsz,plane_count:pc,planes:pl,");
  // A null descriptor yields an iterator that is already at its end.
  refl_get_member_iterator(&it, nullptr);
  EXPECT_EQ(refl_next_member(&it), nullptr);
}

TEST(Typeinfo, DescriptorTablesOfTheCore) {
  // A tag of 0 marks a record with mixed member types and skips the tag check below.
  struct Desc {
    const typeinfo_t* t;
    uint32_t size, members;
    uint8_t tag;
  } table[] = {
      {&size2_i16_typeinfo, 4, 2, VAR_TAG_I16}, {&size2_i32_typeinfo, 8, 2, VAR_TAG_I32},
      {&vec2_i16_typeinfo, 4, 2, VAR_TAG_I16},  {&vec2_i32_typeinfo, 8, 2, VAR_TAG_I32},
      {&vec2_f32_typeinfo, 8, 2, VAR_TAG_F32},  {&vec3_f32_typeinfo, 12, 3, VAR_TAG_F32},
      {&vec4_f32_typeinfo, 16, 4, VAR_TAG_F32}, {&vec4_u8_typeinfo, 4, 4, VAR_TAG_U8},
      {&rect_i16_typeinfo, 8, 4, VAR_TAG_I16},  {&rect_f32_typeinfo, 16, 4, VAR_TAG_F32},
      {&QVX_PXL_PLANE_typeinfo, 36, 3, 0},      {&QVX_IMAGE_typeinfo, 168, 4, 0},
  };
  for (const Desc& d : table) {
    SCOPED_TRACE(d.t->name);
    EXPECT_EQ(d.t->size, d.size);
    EXPECT_EQ(d.t->member_count, d.members);
    uint32_t end = 0;
    for (uint32_t i = 0; i < d.t->member_count; ++i) {
      const typeinfo_member_t& m = d.t->members[i];
      if (d.tag) {
        EXPECT_EQ(m.tag, d.tag);
      }
      // Finds the furthest byte a member reaches, counting a single value as one element. For the
      // image, planes at offset 24 with four of 36 bytes end at 168, exactly the record's size.
      end = std::max<uint32_t>(end, uint32_t(m.offset) + m.elem_size * uint32_t(m.count ? m.count : 1));
    }
    EXPECT_LE(end, d.size) << "a member reaches past the record";
  }
  EXPECT_STREQ(size2_i16_typeinfo.members[0].json_key, "w");
  EXPECT_EQ(QVX_IMAGE_typeinfo.members[0].conv, &fourcc_strconv);
  EXPECT_EQ(QVX_IMAGE_typeinfo.members[3].nested, &QVX_PXL_PLANE_typeinfo);
  EXPECT_EQ(QVX_PXL_PLANE_typeinfo.members[0].nested, &size2_i16_typeinfo);
  EXPECT_EQ(QVX_PXL_PLANE_typeinfo.members[2].tag, 27);
  EXPECT_EQ(QVX_PXL_PLANE_typeinfo.members[2].offset, 12);
  // The rtti tables hold the member offset in the upper 16 bits of offset_hi, hence the shift.
  EXPECT_EQ(QVX_IMAGE_rtti.members[3].offset_hi >> 16, 24u);
  EXPECT_EQ(QVX_IMAGE_rtti.members[2].offset_hi >> 16, 12u);
  EXPECT_EQ(QVX_PXL_PLANE_rtti.members[3].type, &intptr_t_rtti);
  EXPECT_EQ(vec3_f32_rtti.flag, 1);
  EXPECT_EQ(QVX_IMAGE_rtti.flag, 0);

  // The rtti plane accessor follows the same rule as the typeinfo one.
  QVX_IMAGE img{};
  img.plane_count = 2;
  rtti_count_accessor_t acc = QVX_IMAGE_rtti.members[3].array->count_accessor;
  EXPECT_EQ(acc(&img, 0, TYPEINFO_GET_COUNT), 2u);
  // Asking for 9 stores and returns the limit of 4, whereas the query before it left the count at
  // 2.
  EXPECT_EQ(acc(&img, 0, 9), 4u);
  EXPECT_EQ(img.plane_count, 4);
}

TEST(Typeinfo, ScalarConversionThroughRtti) {
  uint32_t code = 0;
  var_t rgba = var_str_("RGBA", 1);
  // An answer of 0 does not prove that the output is untouched: text goes through the converter
  // and is stored without being counted, while the number 5 below counts as 1.
  EXPECT_EQ(var_to_struct(&rgba, &code, &fourcc_t_rtti), 0u);  // written, but no number
  EXPECT_EQ(code, cc("RGBA"));
  var_t five = var_i32_(5);
  EXPECT_EQ(var_to_struct(&five, &code, &fourcc_t_rtti), 1u);
  EXPECT_EQ(code, 5u);
  QVX_IMAGE img{};
  EXPECT_EQ(var_to_struct(&five, &img, &QVX_IMAGE_rtti), 0u);
  EXPECT_EQ(var_to_struct(&five, &img, &vec3_f32_rtti), 0u);

  // The cases fix the conversion rules: -3.9 is cut towards zero to -3, 70000 keeps its low 16
  // bits and becomes 4464, and 2 to the power 63, too large for a signed 64-bit integer, must
  // still reach u64 whole. An empty object converts to nothing and leaves the 0xAB fill.
  struct Case {
    var_t v;
    const rtti_t* type;
    uint64_t answer;
    uint64_t bits;  // the output's bytes
    uint32_t width;
  } cases[] = {
      {var_str_("true", 0), &bool_rtti, 1, 1, 1},
      {var_f64_(-3.9), &int_rtti, 1, uint32_t(-3), 4},
      {var_i32_(70000), &i16_t_rtti, 1, uint16_t(70000), 2},
      {var_i32_(-1), &u8_t_rtti, 1, 0xFF, 1},
      {var_str_("2.5", 0), &f32_t_rtti, 1, 0x40200000u, 4},
      {var_f64_(9223372036854775808.0), &u64_t_rtti, 1, 1ull << 63, 8},
      {VAR_EMPTY_OBJ, &i32_t_rtti, 0, 0xABABABAB, 4},
  };
  for (const Case& c : cases) {
    uint64_t out = 0;
    std::memset(&out, 0xAB, c.width);
    EXPECT_EQ(var_to_struct(&c.v, &out, c.type), c.answer) << c.type->name;
    // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. For width 2 the
    // mask is 0xFFFF; taking the low bits as the bytes written relies on little-endian order.
    uint64_t mask = c.width == 8 ? ~0ull : (1ull << (8 * c.width)) - 1;
    EXPECT_EQ(out & mask, c.bits & mask) << c.type->name;
  }
  var_free(&rgba);
}

TEST(Typeinfo, ElementCopyAndMove) {
  int32_t a[6] = {1, 2, 3, 4, 5, 6};
  int32_t b[6] = {};
  EXPECT_EQ(default_copy_elem_func(b, a, 3, 4), b);
  EXPECT_EQ(b[2], 3);
  EXPECT_EQ(b[3], 0);
  // Source and target overlap by four elements. A plain forward copy would spread the first 1
  // through the array; a correct move gives 1, 1, 2, 3, 4, 5.
  EXPECT_EQ(default_move_elem_func(a + 1, a, 5, 4), a + 1);  // overlapping
  EXPECT_EQ(a[1], 1);
  EXPECT_EQ(a[5], 5);
  // With a count of 0 the null source is accepted and the target is still returned.
  EXPECT_EQ(default_copy_elem_func(b, nullptr, 0, 4), b);
}
