// The view-tune records: mode names both ways, top-view keys, the reading rules of every
// record's JSON form, the reorder table and the reset values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "view/qvsvm_view_tune.h"
#include "view_test_support.h"

namespace {

using json = ojson;

// Turns the exceptions of both steps into false, so malformed text and a broken reading rule look
// the same to the caller. FromJson writes straight into *r, so after false the record may be
// partly changed.
template <class Record>
bool reads(const std::string& text, Record* r) {
  try {
    FromJson(json::parse(text), r);
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

TEST(ViewTuneRecords, ModeNamesBothWays) {
  struct Case {
    int32_t id;
    const char* name;
  };
  // Ids 0 to 53 have names. 54 is the first past the end, and the two negative ids check that the
  // lower bound is tested before the id is used as an index.
  for (const Case& c : std::vector<Case>{{0, "V2D_WIDEFRONT"},
                                         {11, "V2D_MAX"},
                                         {44, "V3D_TOP_WIDE"},
                                         {47, "V2D_TRAILER_LEFT"},
                                         {53, "V3D_WIDEREAR"},
                                         {54, "UNKNOWN_VIEW_MODE"},
                                         {-1, "UNKNOWN_VIEW_MODE"},
                                         {INT32_MIN, "UNKNOWN_VIEW_MODE"}})
    EXPECT_EQ(ViewModeName(c.id), c.name) << c.id;
  // The match is exact: letter case counts and blanks or line ends are not trimmed. The
  // placeholder name is no mode either, so an unknown id does not come back from its own name.
  for (const char* text : {"UNKNOWN_VIEW_MODE", "v2d_front", "V2D_FRONT ", " V2D_FRONT", "", "V2D_FRONT\n"})
    EXPECT_EQ(ViewModeId(text), -1) << '"' << text << '"';
  // The length 11 is nine characters of V2D_FRONT, the zero byte and the X. It must be given,
  // since a string built from the bare literal would stop at the zero byte.
  EXPECT_EQ(ViewModeId(std::string("V2D_FRONT\0X", 11)), -1) << "the whole text, not up to a zero byte";
  // That each id comes back also shows that no two modes share a name.
  for (int32_t i = 0; i < 54; ++i) EXPECT_EQ(ViewModeId(ViewModeName(i)), i);
}

TEST(ViewTuneRecords, TopViewKeys) {
  struct Case {
    int32_t mode, key;
  };
  // 44, 46, 47 and 48 keep a key of their own and the other rows share key 1, including -1 and 54,
  // which are not modes. The neighbours 43, 45 and 49 pin the edges, so a range test from 44 to 48
  // would fail on 45.
  for (const Case& c : std::vector<Case>{{-1, 1},
                                         {0, 1},
                                         {1, 1},
                                         {12, 1},
                                         {43, 1},
                                         {44, 44},
                                         {45, 1},
                                         {46, 46},
                                         {47, 47},
                                         {48, 48},
                                         {49, 1},
                                         {53, 1},
                                         {54, 1}})
    EXPECT_EQ(TopViewKey(c.mode), c.key) << c.mode;
}

// One row per reading rule: the record, the text, whether it reads.
TEST(ViewTuneRecords, ReadingRules) {
  // Valid in itself and shared by the top view rows, so a row that fails does so because of the
  // one member it changes.
  const std::string ortho = R"("ortho": {"left": -1, "top": 1, "right": 1, "bottom": -1})";
  struct Case {
    const char* what;
    // The lambdas capture the records below by reference and do not run until the loop at the end.
    // Rows of one kind share a record, so their order matters for the values checked after the
    // loop.
    std::function<bool()> read;
    bool ok;
  };
  TopViewParams top;
  ModelParams model;
  View2DParams v2d;
  BlendAreaParams blend;
  GuideLineParams guide;
  View3DParams v3d;
  View2DTune tune;
  // Fifteen good numbers, one short of a full matrix, so the count alone makes its row fail.
  const std::string mat15 = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]";
  const std::string adjust =
      R"({"enable": true, "aspect": false, "translate": {"x": 0, "y": 0}, "scale": {"x": 1, "y": 1}, "rotate": 0})";
  const std::vector<Case> cases = {
      {"top view whole",
       [&] {
         return reads(R"({"enable": true, "preserve_aspect_ratio": false, "rotate_origin": "Rear",
                          "rotate_angle": 90, )" +
                          ortho + "}",
                      &top);
       },
       true},
      {"top view without preserve_aspect_ratio",
       [&] {
         // Members have no fallback on reading: leaving one out fails the record even though
         // TopViewParams has a default for it.
         return reads(R"({"enable": true, "rotate_origin": "Rear", "rotate_angle": 90, )" + ortho + "}",
                      &top);
       },
       false},
      {"top view number for bool",
       [&] {
         // The rule is one-way: a number is refused where a boolean is expected, but a boolean is
         // accepted where a number is expected, as a later row shows.
         return reads(
             R"({"enable": 1, "preserve_aspect_ratio": false, "rotate_origin": "", "rotate_angle": 0, )" +
                 ortho + "}",
             &top);
       },
       false},
      {"top view origin a number",
       [&] {
         return reads(
             R"({"enable": true, "preserve_aspect_ratio": false, "rotate_origin": 3, "rotate_angle": 0, )" +
                 ortho + "}",
             &top);
       },
       false},
      {"top view ortho not an object",
       [&] {
         // The four sides are looked up by name, so an array with four numbers in the right order
         // does not do.
         return reads(
             R"({"enable": true, "preserve_aspect_ratio": false, "rotate_origin": "", "rotate_angle": 0,
                          "ortho": [1, 2, 3, 4]})",
             &top);
       },
       false},
      {"top view bool for number",
       [&] {
         // true reads as 1. This is the last top view row that succeeds, and the row after it
         // fails without touching the angle, so the 1 can still be checked after the loop.
         return reads(
             R"({"enable": true, "preserve_aspect_ratio": false, "rotate_origin": "", "rotate_angle": true, )" +
                 ortho + "}",
             &top);
       },
       true},
      {"top view not an object", [&] { return reads("[1]", &top); }, false},
      {"model number for bool",
       [&] {
         return reads(R"({"enable": 1, "preserve_aspect_ratio": false, "translate": {"x": 0, "y": 0, "z": 0},
                          "scale": {"x": 1, "y": 1, "z": 1}})",
                      &model);
       },
       false},
      {"model translate without z",
       [&] {
         return reads(R"({"enable": true, "preserve_aspect_ratio": false, "translate": {"x": 0, "y": 0},
                          "scale": {"x": 1, "y": 1, "z": 1}})",
                      &model);
       },
       false},
      {"2D rotate true",
       [&] {
         // Leaves rotate at 1. The later rows on this record carry rotate 0 but fail at an earlier
         // member, so they do not overwrite it.
         return reads(R"({"enable": true, "aspect": false, "translate": {"x": 0, "y": 0},
                                               "scale": {"x": 1, "y": 1}, "rotate": true})",
                      &v2d);
       },
       true},
      {"2D number for bool",
       [&] {
         return reads(R"({"enable": 0, "aspect": false, "translate": {"x": 0, "y": 0},
                                                   "scale": {"x": 1, "y": 1}, "rotate": 0})",
                      &v2d);
       },
       false},
      {"2D text for number",
       [&] {
         // Text is not converted, even when it spells a number.
         return reads(R"({"enable": true, "aspect": false, "translate": {"x": "0", "y": 0},
                                                   "scale": {"x": 1, "y": 1}, "rotate": 0})",
                      &v2d);
       },
       false},
      {"blend number for bool",
       [&] {
         return reads(
             R"({"enable": 1, "front_view_angle": 1, "front_blend_angle": 1, "rear_view_angle": 1, "rear_blend_angle": 1})",
             &blend);
       },
       false},
      {"guide lines number for bool",
       [&] {
         return reads(R"({"enable": 1, "hidden": false, "dpgl_line_width": 1, "distance_line_width": 1,
                          "offsetX": 0, "offsetY": 0, "width": 1, "height": 1})",
                      &guide);
       },
       false},
      {"3D number for bool",
       [&] {
         return reads(R"({"enable": 1, "lookeye_x": 0, "lookeye_y": 0, "lookeye_z": 0, "lookat_x": 0,
                          "lookat_y": 0, "lookat_z": 0, "fov_deg": 40})",
                      &v3d);
       },
       false},
      {"3D without fov",
       [&] {
         // fov_deg is required like the other members; the default is not filled in.
         return reads(R"({"enable": true, "lookeye_x": 0, "lookeye_y": 0, "lookeye_z": 0,
                                               "lookat_x": 0, "lookat_y": 0, "lookat_z": 0})",
                      &v3d);
       },
       false},
      {"matrix of 15",
       [&] { return reads(R"({"projectionMat": )" + mat15 + R"(, "adjust_param": )" + adjust + "}", &tune); },
       false},
      {"matrix of 17",
       [&] {
         // Too many elements are accepted where too few are not: the first 16 are taken and 17 is
         // dropped.
         return reads(R"({"projectionMat": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17], "adjust_param": )" +
                          adjust + "}",
                      &tune);
       },
       true},
      {"2D number beyond the float range",
       [&] {
         // 1e39 parses as a double but exceeds the largest float, about 3.4e38. It is refused
         // instead of becoming infinity, unlike integer members, which are clamped.
         return reads(R"({"enable": true, "aspect": false, "translate": {"x": 1e39, "y": 0},
                                                   "scale": {"x": 1, "y": 1}, "rotate": 0})",
                      &v2d);
       },
       false},
      {"matrix not an array",
       [&] { return reads(R"({"projectionMat": 1, "adjust_param": )" + adjust + "}", &tune); }, false},
  };
  // Runs the rows in table order, which the checks below rely on.
  for (const Case& c : cases) EXPECT_EQ(c.read(), c.ok) << c.what;
  EXPECT_FLOAT_EQ(top.rotate_angle, 1.0f) << "a boolean number reads as 1";
  EXPECT_FLOAT_EQ(v2d.rotate, 1.0f);
  EXPECT_EQ(tune.projection.m[15], 16) << "elements past 16 ignored";
}

TEST(ViewTuneRecords, IntegersTruncateTowardZero) {
  struct Case {
    const char* value;
    int32_t read;
  };
  // The fraction is cut, so -45.9 gives -45 and not -46. Values outside the int32 range are
  // clamped. The last row is the largest unsigned 64-bit integer, which would become -1 if it were
  // merely cast.
  for (const Case& c : std::vector<Case>{{"45.9", 45},
                                         {"-45.9", -45},
                                         {"true", 1},
                                         {"1e20", INT32_MAX},
                                         {"-1e20", INT32_MIN},
                                         {"18446744073709551615", INT32_MAX}}) {
    // A fresh record for each row, so no value of an earlier row can pass for this one.
    BlendAreaParams b;
    const std::string text = std::string(R"({"enable": true, "front_view_angle": )") + c.value +
                             R"(, "front_blend_angle": 1, "rear_view_angle": 1, "rear_blend_angle": 1})";
    ASSERT_TRUE(reads(text, &b)) << c.value;
    EXPECT_EQ(b.front_view_angle, c.read) << c.value;
  }
}

// Read in place, a record keeps what it read before the failing member, and its old rest.
TEST(ViewTuneRecords, InPlaceReadKeepsTheOldScale) {
  ModelParams m;
  // None of these equals the default scale of 1, so a record that was reset on failure would be
  // noticed.
  m.scale[0] = 2, m.scale[1] = 3, m.scale[2] = 4;
  // The text has no scale. enable and translate are read first and stay in the record; the read
  // then fails at scale and leaves the old 2, 3, 4 standing.
  EXPECT_FALSE(reads(
      R"({"enable": true, "preserve_aspect_ratio": false, "translate": {"x": 5, "y": 6, "z": 7}})", &m));
  EXPECT_TRUE(m.enable);
  EXPECT_EQ(m.translate[0], 5);
  EXPECT_EQ(m.translate[2], 7);
  EXPECT_EQ(m.scale[0], 2);
  EXPECT_EQ(m.scale[2], 4);
  // the whole-text read leaves the record as it was
  ModelParams whole;
  // The same text through ReadWhole: the members that could be read do not reach the record
  // either, so a caller gets the whole record or no change.
  EXPECT_FALSE(ReadWhole(
      R"({"enable": true, "preserve_aspect_ratio": false, "translate": {"x": 5, "y": 6, "z": 7}})", &whole));
  EXPECT_FALSE(whole.enable);
  EXPECT_EQ(whole.translate[0], 0);
}

TEST(ViewTuneRecords, ReorderElements) {
  struct Case {
    const char* text;
    bool ok;
    const char* written;  // the table as it reads back
  };
  // A missing enable means true, but reorder_type is required, and 2.7 is cut to 2. When the key
  // "b" occurs twice, it keeps its first place and takes the last value, so it stays ahead of "a".
  // An outer array is accepted too, with the positions "0" and "1" as list names.
  for (const Case& c : std::vector<Case>{
           {R"({"a": [{"reorder_type": 3}]})", true, R"({"a":[{"reorder_type":3,"enable":true}]})"},
           {R"({"a": [{"enable": false}]})", false, ""},
           {R"({"a": [{"reorder_type": 3, "enable": 0}]})", false, ""},
           {R"({"a": [{"reorder_type": 2.7, "enable": false}]})", true,
            R"({"a":[{"reorder_type":2,"enable":false}]})"},
           {R"({"a": [3]})", false, ""},
           {R"({"b": [], "a": [{"reorder_type": 1}], "b": [{"reorder_type": 2}]})", true,
            R"({"b":[{"reorder_type":2,"enable":true}],"a":[{"reorder_type":1,"enable":true}]})"},
           {R"([[{"reorder_type": 5}], []])", true, R"({"0":[{"reorder_type":5,"enable":true}],"1":[]})"},
           {"{}", true, "{}"},
       }) {
    // Starts from the default table, so the rows that succeed also show that reading replaces the
    // table: {} leaves none of the default lists.
    ReorderTable t = DefaultReorderTable();
    ASSERT_EQ(reads(c.text, &t), c.ok) << c.text;
    // The written form is compared only after a successful read; the rows that fail have no
    // expected text.
    if (c.ok) EXPECT_EQ(ToJson(t).dump(), c.written) << c.text;
  }
}

TEST(ViewTuneRecords, DefaultReorderTableInInsertionOrder) {
  // The lists come in the order they were inserted, not sorted by name. Other tests compare tables
  // with DefaultReorderTable() itself, so this text is what pins its content, including which
  // elements start disabled.
  EXPECT_EQ(
      ToJson(DefaultReorderTable()).dump(),
      R"({"normal":[{"reorder_type":0,"enable":true},{"reorder_type":1,"enable":true},)"
      R"({"reorder_type":2,"enable":true},{"reorder_type":3,"enable":true},{"reorder_type":4,"enable":true},)"
      R"({"reorder_type":5,"enable":true}],"rear":[{"reorder_type":1,"enable":true},)"
      R"({"reorder_type":6,"enable":false},{"reorder_type":7,"enable":false}],)"
      R"("right":[{"reorder_type":3,"enable":true},{"reorder_type":8,"enable":false},)"
      R"({"reorder_type":9,"enable":false}],"left":[{"reorder_type":2,"enable":true},)"
      R"({"reorder_type":10,"enable":false},{"reorder_type":11,"enable":false}],)"
      R"("hazard":[{"reorder_type":4,"enable":true},{"reorder_type":12,"enable":false},)"
      R"({"reorder_type":13,"enable":false},{"reorder_type":14,"enable":false}]})");
}

TEST(ViewTuneRecords, WrittenForms) {
  View2DTune t;
  t.projection.m[0] = 1;
  // Element 5 has no exact float form, so it shows that the value is widened to double before it
  // is written.
  t.projection.m[5] = 0.3f;
  const ojson j = ToJson(t);
  // Has to stop the test on failure: j is const, and indexing a const object with a key it does
  // not hold is undefined.
  ASSERT_EQ(j.begin().key(), "projectionMat");
  EXPECT_EQ(j["projectionMat"].size(), 16u);
  // 40 characters end just after the "0." of the sixth element, so the prefix covers the first
  // five in full and the long digits are left to the next check.
  EXPECT_EQ(j.dump().substr(0, 40), R"({"projectionMat":[1.0,0.0,0.0,0.0,0.0,0.)");
  EXPECT_NE(j.dump().find("0.30000001192092896"), std::string::npos);
  EXPECT_EQ(ToJson(ModelParams{}).dump(),
            R"({"enable":false,"preserve_aspect_ratio":false,"translate":{"x":0.0,"y":0.0,"z":0.0},)"
            R"("scale":{"x":1.0,"y":1.0,"z":1.0}})");
  EXPECT_EQ(
      ToJson(View2DParams{}).dump(),
      R"({"enable":false,"aspect":false,"translate":{"x":0.0,"y":0.0},"scale":{"x":1.0,"y":1.0},"rotate":0.0})");
  // The angles are written as integers, without a decimal part, and default to 50 for view and 40
  // for blend.
  EXPECT_EQ(
      ToJson(BlendAreaParams{}).dump(),
      R"({"enable":false,"front_view_angle":50,"front_blend_angle":40,"rear_view_angle":50,"rear_blend_angle":40})");
  TopViewParams bad;
  // The byte 0xFF cannot occur in UTF-8. A plain dump() throws on such a text, while DumpCompact
  // reports it by returning false.
  bad.rotate_origin = "\xff";
  std::string text;
  EXPECT_FALSE(DumpCompact(ToJson(bad), &text)) << "a text that is not UTF-8";
}

// Adds nothing to BareViewCore; it gives the tests on a core a suite name of their own.
struct ViewTuneReset : qvsvm_test::BareViewCore {};

TEST_F(ViewTuneReset, ResetValues) {
  // A reference into the core, as is g below, so the checks after the reset read the live data and
  // not a copy. The fields are first moved off their defaults, or a reset that did nothing would
  // pass.
  ViewTuneData& t = core->tune;
  t.top_views[1].enable = true;
  t.views_2d[3].adjust.enable = true;
  t.views_3d[12].enable = true;
  t.model.scale[1] = 5;
  t.trailer_split_ratio = 0.7f;
  t.custom_vehicle_present = t.custom_vehicle_enable = true;
  t.consumer = "kept";
  t.loaded_version = 6;
  t.reorder.clear();
  t.default_3d.fov = 33;
  GuideLineParams& g = t.guide_line;
  g.enable = 1, g.dpgl_line_width = 9, g.offset_x = 12;
  core->tune.custom_top_views[1].enable = true;
  // The surface settings lie outside core->tune, and the reset fills the blend record from them.
  // front_view_angle thus comes out as 45, not the default 50, while the untouched rear blend
  // angle stays 40.
  ProjSurfaceSettings().front_view_angle = 45;  // a tuning's angle stays in the record
  ResetViewTuneData(core);
  EXPECT_TRUE(t.top_views.empty() && t.views_2d.empty() && t.views_3d.empty());
  EXPECT_EQ(t.model.scale[1], 1);
  EXPECT_FALSE(t.blend.enable);
  EXPECT_EQ(t.blend.front_view_angle, 45);
  EXPECT_EQ(t.blend.rear_blend_angle, 40);
  EXPECT_EQ(t.trailer_split_ratio, 0.3f);
  // The float 0.3f widened to double, the same digits a save writes.
  EXPECT_EQ(json((double)t.trailer_split_ratio).dump(), "0.30000001192092896");
  EXPECT_FALSE(t.custom_vehicle_present || t.custom_vehicle_enable);
  EXPECT_TRUE(core->tune.custom_top_views.empty());
  // The guide line record is reset in part: enable goes off and both line widths become -1, while
  // the 12 in offset_x stays.
  EXPECT_FALSE(g.enable);
  EXPECT_EQ(g.dpgl_line_width, -1);
  EXPECT_EQ(g.distance_line_width, -1);
  EXPECT_EQ(g.offset_x, 12) << "offsets and sizes keep their values";
  EXPECT_EQ(t.consumer, "kept");
  // Kept by the reset, which is why a load that fails before reading a version still shows the
  // earlier number.
  EXPECT_EQ(t.loaded_version, 6);
  // The default table that appears after loading a file without "reorders" is therefore put there
  // by the load, not by this reset.
  EXPECT_TRUE(t.reorder.empty()) << "the reorder tables are not reset";
  EXPECT_EQ(t.default_3d.fov, 33);
}

TEST_F(ViewTuneReset, FreshCore) {
  // -1 stands for no mode set yet. A 3D view stored in this state would be filed under -1, which
  // has no name in the file.
  EXPECT_EQ(core->view_mode.load(), -1);
  // The table in use and the stored default start out equal.
  EXPECT_EQ(core->tune.reorder, DefaultReorderTable());
  EXPECT_EQ(core->tune.default_reorder, DefaultReorderTable());
  // 0 is also what a load leaves when the document has no version member.
  EXPECT_EQ(core->tune.loaded_version, 0);
  EXPECT_FALSE(core->frame_rendered.load());
}

}  // namespace
