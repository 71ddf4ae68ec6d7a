// The view-tune file: the written document byte for byte and through python3's json, what a
// core with nothing tuned leaves, the version rules, skipped names, the layers' presence by
// their image files, bad files, and a save read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "view/qvsvm_view_tune.h"
#include "view_test_support.h"

namespace {

using qvsvm_test::FileExists;
using qvsvm_test::ReadFile;
using qvsvm_test::WriteFile;

// BareViewCore supplies core and the directory root; this fixture keeps one tune file in it.
// core->tune lives on between loads within a test, so a test can chain loads and see what a later
// one clears, keeps or overwrites.
struct ViewTuneFile : qvsvm_test::BareViewCore {
  // SaveViewTune is given just the directory and picks the file name itself, so this name has to
  // match the one it writes, as well as the one load passes to LoadViewTune.
  std::string path() const { return root + "/qvsvm_view_tune.qvt"; }
  // Goes through a real file, so directory handling and image lookup take part. Nothing is
  // returned: a test judges a load by what core->tune holds afterwards.
  void load(const std::string& text) {
    WriteFile(path(), text);
    LoadViewTune(core, root.c_str(), "qvsvm_view_tune.qvt");
  }
  // Every member of the file set, one entry per table.
  void populate() {
    // A reference, so the lines below that go through core->tune change the same object as those
    // that go through t.
    ViewTuneData& t = core->tune;
    t.consumer = "Fleet";
    TopViewParams& top = t.top_views[1];
    top.enable = true;
    top.rotate_origin = "Front";
    top.rotate_angle = 90;
    // The index order is left, top, right, bottom. 7000.5 has an exact float form and so is
    // written with short digits, unlike the 0.3f ratio further down.
    top.ortho[0] = -3000, top.ortho[1] = 7000.5f, top.ortho[2] = 3000, top.ortho[3] = -2000;
    // Indexing creates the entry under 44, so the map holds two top views while the golden array
    // has one: the save goes by enable, not by whether an entry exists.
    t.top_views[44].enable = false;  // not written
    t.model.enable = true;
    t.model.translate[1] = 120;
    t.model.scale[0] = 1.5f;
    View2DTune& v2d = t.views_2d[8];
    // Each element holds its own index, so a transposed, shifted or shortened matrix would show up
    // in the golden text.
    for (int i = 0; i < 16; ++i) v2d.projection.m[i] = (float)i;
    v2d.adjust.enable = true;
    v2d.adjust.rotate = 10;
    // In order: enable, front view, front blend, rear view, rear blend. The four angles differ so
    // that two swapped members cannot go unnoticed.
    t.blend = {true, 45, 30, 55, 25};
    GuideLineParams& g = t.guide_line;
    // The leading 1 and 0 are enable and hidden, which the file shows as true and false; the other
    // six are written as floats.
    g = {1, 0, 70, 30, 10, -20, 2000, 3000};
    View3DParams& v3d = t.views_3d[12];
    v3d = {true, {1, 2, 3}, {4, 5, 6}, 40};
    // Presence decides whether CustomVehicleLayer is written at all, and enable is the value
    // written. Present but disabled therefore gives false in the file instead of leaving the
    // member out.
    t.custom_vehicle_present = true;
    t.custom_vehicle_enable = false;
    core->tune.custom_top_views[47].present = true;
    core->tune.custom_top_views[47].enable = true;
    core->tune.custom_top_views[1].enable = true;  // not present: not written
    // The role is kept outside core->tune and has its own setter. It must be set here, because the
    // two split members are written only together with a role.
    SetVehicleRole("Tractor");
    t.trailer_split = true;
    t.trailer_split_ratio = 0.3f;
    // Replaces the whole default table, so the golden file shows one list with one element. A
    // table equal to the default would not be written.
    t.reorder = {{"normal", {{2, false}}}};
  }
};

// Compared byte for byte, so member order, the four-space indent and the lack of a final line end
// all count. Floats carry a decimal part even when whole (90.0), while the blend angles are
// integers (45). The ratio's long digits are 0.3f widened to double.
constexpr const char* kGolden = R"({
    "version": 6,
    "Consumer": "Fleet",
    "top_view_params": [
        {
            "view_mode": "V2D_FRONT",
            "param": {
                "enable": true,
                "preserve_aspect_ratio": false,
                "rotate_origin": "Front",
                "rotate_angle": 90.0,
                "ortho": {
                    "left": -3000.0,
                    "top": 7000.5,
                    "right": 3000.0,
                    "bottom": -2000.0
                }
            }
        }
    ],
    "model_params": {
        "enable": true,
        "preserve_aspect_ratio": false,
        "translate": {
            "x": 0.0,
            "y": 120.0,
            "z": 0.0
        },
        "scale": {
            "x": 1.5,
            "y": 1.0,
            "z": 1.0
        }
    },
    "2dview_params": [
        {
            "view_mode": "V2D_REAR",
            "param": {
                "projectionMat": [
                    0.0,
                    1.0,
                    2.0,
                    3.0,
                    4.0,
                    5.0,
                    6.0,
                    7.0,
                    8.0,
                    9.0,
                    10.0,
                    11.0,
                    12.0,
                    13.0,
                    14.0,
                    15.0
                ],
                "adjust_param": {
                    "enable": true,
                    "aspect": false,
                    "translate": {
                        "x": 0.0,
                        "y": 0.0
                    },
                    "scale": {
                        "x": 1.0,
                        "y": 1.0
                    },
                    "rotate": 10.0
                }
            }
        }
    ],
    "blend_area": {
        "enable": true,
        "front_view_angle": 45,
        "front_blend_angle": 30,
        "rear_view_angle": 55,
        "rear_blend_angle": 25
    },
    "guide_line": {
        "enable": true,
        "hidden": false,
        "dpgl_line_width": 70.0,
        "distance_line_width": 30.0,
        "offsetX": 10.0,
        "offsetY": -20.0,
        "width": 2000.0,
        "height": 3000.0
    },
    "3dview_params": [
        {
            "view_mode": "V3D_WIDEVIEW",
            "param": {
                "enable": true,
                "lookeye_x": 1.0,
                "lookeye_y": 2.0,
                "lookeye_z": 3.0,
                "lookat_x": 4.0,
                "lookat_y": 5.0,
                "lookat_z": 6.0,
                "fov_deg": 40.0
            }
        }
    ],
    "CustomVehicleLayer": false,
    "CustomTopViewLayer": [
        {
            "view_mode": "V2D_TRAILER_LEFT",
            "enable": true
        }
    ],
    "VehicleRole": "Tractor",
    "TrailerViewSplitEnabled": true,
    "TrailerViewSplitRatio": 0.30000001192092896,
    "reorders": {
        "normal": [
            {
                "reorder_type": 2,
                "enable": false
            }
        ]
    }
})";

TEST_F(ViewTuneFile, FullyPopulatedSaveIsTheGoldenFile) {
  populate();
  ASSERT_TRUE(SaveViewTune(core, root.c_str()));
  EXPECT_EQ(ReadFile(path()), kGolden);
}

// python3's json reads the file to the values set (f32 widened: 0.3 is 0.30000001192092896).
TEST_F(ViewTuneFile, Python3ReadsTheValuesSet) {
  populate();
  ASSERT_TRUE(SaveViewTune(core, root.c_str()));
  const std::string script = root + "/read.py";
  // f32 packs a number into four bytes and back, giving the same rounding as a C++ float. The
  // isinstance check is needed because 55 == 55.0 holds in Python. list(d) gives the keys in file
  // order, so the last assert pins the order of the members.
  WriteFile(script,
            "import json, struct, sys\n"
            "d = json.load(open(sys.argv[1]))\n"
            "f32 = lambda x: struct.unpack('f', struct.pack('f', x))[0]\n"
            "assert d['version'] == 6\n"
            "assert d['Consumer'] == 'Fleet'\n"
            "assert d['TrailerViewSplitRatio'] == f32(0.3) and d['TrailerViewSplitRatio'] != 0.3\n"
            "assert d['top_view_params'][0]['param']['ortho']['top'] == 7000.5\n"
            "assert d['2dview_params'][0]['param']['projectionMat'] == [float(i) for i in range(16)]\n"
            "assert d['blend_area']['rear_view_angle'] == 55 and "
            "isinstance(d['blend_area']['rear_view_angle'], int)\n"
            "assert d['3dview_params'][0]['param']['fov_deg'] == 40.0\n"
            "assert d['CustomVehicleLayer'] is False\n"
            "assert d['reorders'] == {'normal': [{'reorder_type': 2, 'enable': False}]}\n"
            "assert list(d) == ['version', 'Consumer', 'top_view_params', 'model_params', '2dview_params',\n"
            "    'blend_area', 'guide_line', '3dview_params', 'CustomVehicleLayer', 'CustomTopViewLayer',\n"
            "    'VehicleRole', 'TrailerViewSplitEnabled', 'TrailerViewSplitRatio', 'reorders']\n");
  // A failed assert ends python3 with a non-zero status, which is how a wrong value reaches this
  // test. The quotes keep a path with spaces in one piece.
  EXPECT_EQ(qvsvm_test::Shell("python3 '" + script + "' '" + path() + "'"), 0);
}

TEST_F(ViewTuneFile, NothingTunedDeletesTheFile) {
  // An old file is put in place first, so that its removal can be seen; removing it counts as a
  // successful save.
  WriteFile(path(), "{\"version\": 6, \"Consumer\": \"old\"}");
  EXPECT_TRUE(SaveViewTune(core, root.c_str()));
  EXPECT_FALSE(FileExists(path()));
  // a disabled entry and a split without a role are nothing tuned either
  core->tune.top_views[1].enable = false;
  // The split flag alone is not content: its members depend on a role, and none is set here.
  core->tune.trailer_split = true;
  EXPECT_TRUE(SaveViewTune(core, root.c_str()));
  EXPECT_FALSE(FileExists(path()));
  core->tune.consumer = "Fleet";
  EXPECT_TRUE(SaveViewTune(core, root.c_str()));
  // One text is enough to bring the file back. The model, blend area, guide lines and default
  // reorder table are at their initial values and leave no trace in it.
  EXPECT_EQ(ReadFile(path()), "{\n    \"version\": 6,\n    \"Consumer\": \"Fleet\"\n}");
}

// A save that cannot be written or serialised keeps the old file whole and answers false.
TEST_F(ViewTuneFile, FailedSaveKeepsTheOldFile) {
  WriteFile(path(), "old");
  // 0xC3 opens a two-byte UTF-8 sequence that is not completed, so the document cannot be
  // serialised. The old content must still be there, which means the file may not be opened for
  // writing before the text is ready.
  core->tune.consumer = "bad \xC3";
  EXPECT_FALSE(SaveViewTune(core, root.c_str()));
  EXPECT_EQ(ReadFile(path()), "old");
  core->tune.consumer = "Fleet";
  // The text is valid again, so this failure comes from the directory, which does not exist.
  EXPECT_FALSE(SaveViewTune(core, (root + "/missing").c_str()));
  EXPECT_EQ(ReadFile(path()), "old");
}

TEST_F(ViewTuneFile, Version1ReadsTheOlderTopViewForm) {
  // Starts with a comma so that it can follow either version member. The entries have no
  // rotate_origin or rotate_angle: version 1 accepts that, version 6 requires both.
  const std::string body = R"(, "top_view_params": [
      {"view_mode": "V2D_FRONT", "param": {"enable": true, "preserve_aspect_ratio": true,
       "ortho": {"left": -1, "top": 2, "right": 3, "bottom": -4}}},
      {"view_mode": "V3D_TOP_WIDE", "param": {"enable": true, "preserve_aspect_ratio": false,
       "ortho": {"left": 0, "top": 0, "right": 0, "bottom": 0}}}],
    "Consumer": "after"})";
  load(R"({"version": 1)" + body);
  EXPECT_EQ(core->tune.loaded_version, 1);
  // V2D_FRONT goes to key 1 and V3D_TOP_WIDE to key 44, so the two entries do not overwrite each
  // other.
  ASSERT_EQ(core->tune.top_views.size(), 2u);
  EXPECT_EQ(core->tune.top_views[1].ortho[3], -4);
  EXPECT_EQ(core->tune.top_views[1].rotate_origin, "");
  EXPECT_EQ(core->tune.consumer, "after");
  load(R"({"version": 6)" + body);
  // The version is stored before the top views are read, so it shows 6 although the load then
  // fails.
  EXPECT_EQ(core->tune.loaded_version, 6);
  EXPECT_TRUE(core->tune.top_views.empty()) << "the full form fails at the first element";
  EXPECT_EQ(core->tune.consumer, "after") << "members before the failing one stay";
  EXPECT_FALSE(core->tune.model.enable);
}

TEST_F(ViewTuneFile, UnknownNamesAreSkipped) {
  // Id -1 has no name, so the save writes the placeholder name. Reading turns that back into -1
  // and the loader drops the entry, while the entry under 13 makes the round trip.
  core->tune.views_3d[-1] = {true, {1, 1, 1}, {0, 0, 0}, 30};  // stored before any mode was set
  core->tune.views_3d[13] = {true, {2, 2, 2}, {0, 0, 0}, 30};
  ASSERT_TRUE(SaveViewTune(core, root.c_str()));
  EXPECT_NE(ReadFile(path()).find("\"UNKNOWN_VIEW_MODE\""), std::string::npos);
  LoadViewTune(core, root.c_str(), "qvsvm_view_tune.qvt");
  ASSERT_EQ(core->tune.views_3d.size(), 1u);
  EXPECT_EQ(core->tune.views_3d.count(13), 1u);
  // An unknown name skips its own element and does not end the load: V2D_TRAILER, which comes
  // after it, is still read under id 10. Its false enable does not keep it out of the map.
  load(R"({"version": 6, "CustomTopViewLayer": [{"view_mode": "NOPE", "enable": true},
          {"view_mode": "V2D_TRAILER", "enable": false}]})");
  EXPECT_EQ(core->tune.custom_top_views.size(), 1u);
  EXPECT_EQ(core->tune.custom_top_views.count(10), 1u);
}

// The layers' present flags follow their image files in the file's directory.
TEST_F(ViewTuneFile, LayerPresenceByImageFiles) {
  // The image name is a fixed prefix plus the mode name in lower case. V2D_FRONT gets no image, so
  // the two entries below differ in presence alone.
  qvsvm_test::WritePng(root + "/qvsvm_topview_v2d_trailer_left.png", 4, 4);
  const std::string text = R"({"version": 6, "CustomVehicleLayer": true, "CustomTopViewLayer": [
      {"view_mode": "V2D_TRAILER_LEFT", "enable": true}, {"view_mode": "V2D_FRONT", "enable": true}]})";
  load(text);
  EXPECT_TRUE(core->tune.custom_vehicle_enable);
  EXPECT_FALSE(core->tune.custom_vehicle_present) << "no qvsvm_vehicle.png";
  EXPECT_TRUE(core->tune.custom_top_views.at(47).present);
  EXPECT_FALSE(core->tune.custom_top_views.at(1).present);
  EXPECT_TRUE(core->tune.custom_top_views.at(1).enable);
  // The save goes by presence: the V2D_FRONT layer is enabled in memory but has no image, so it is
  // left out of the file, and so is the vehicle layer.
  ASSERT_TRUE(SaveViewTune(core, root.c_str()));
  const std::string saved = ReadFile(path());
  EXPECT_EQ(saved.find("CustomVehicleLayer"), std::string::npos);
  EXPECT_NE(saved.find("V2D_TRAILER_LEFT"), std::string::npos);
  EXPECT_EQ(saved.find("V2D_FRONT"), std::string::npos);
  // Presence is looked up again at each load, so adding the image and loading the same text is
  // enough to turn the flag on.
  qvsvm_test::WritePng(root + "/qvsvm_vehicle.png", 4, 4);
  load(text);
  EXPECT_TRUE(core->tune.custom_vehicle_present);
  // Both layer members are absent from this text, so the values of the load before are cleared,
  // not carried over. The images are still in the directory.
  load(R"({"version": 6})");
  EXPECT_FALSE(core->tune.custom_vehicle_enable);
  EXPECT_TRUE(core->tune.custom_top_views.empty());
}

TEST_F(ViewTuneFile, BadFilesLeaveTheResetState) {
  struct Case {
    const char* what;
    std::string text;
    int32_t version;  // the loaded version afterwards (3 from the load before)
  };
  // Text that does not parse leaves the 3 of the load before. A document that parses but has no
  // version member gives 0, and the array counts as one. A version of the wrong type fails while
  // being read, so 3 stays.
  for (const Case& c : std::vector<Case>{{"not JSON", "{\"version\": 6, ", 3},
                                         {"comments", "{\"version\": 6 /* no */}", 3},
                                         {"trailing comma", "{\"version\": 6,}", 3},
                                         {"an array", "[1, 2]", 0},
                                         {"no version", "{\"Consumer\": \"x\"}", 0},
                                         {"version a text", "{\"version\": \"6\"}", 3},
                                         {"empty", "", 3}}) {
    // A good version 3 load comes before each case, so that the row starts from known non-default
    // values and not from what the previous row left.
    load(
        "{\"version\": 3, \"model_params\": {\"enable\": true, \"preserve_aspect_ratio\": false, "
        "\"translate\": {\"x\": 1, \"y\": 2, \"z\": 3}, \"scale\": {\"x\": 2, \"y\": 2, \"z\": 2}}}");
    ASSERT_EQ(core->tune.model.scale[0], 2);
    core->tune.top_views[1].enable = true;
    load(c.text);
    EXPECT_EQ(core->tune.loaded_version, c.version) << c.what;
    EXPECT_TRUE(core->tune.top_views.empty()) << c.what;
    // 1 is the default scale and 2 was loaded just before. The reset thus takes effect even when
    // the text cannot be parsed at all.
    EXPECT_EQ(core->tune.model.scale[0], 1) << c.what;
    EXPECT_EQ(core->tune.trailer_split_ratio, 0.3f) << c.what;
  }
  // a missing file: reset, version kept
  remove(path().c_str());
  // Set again by hand, so that the false below is the work of this load and not a leftover of the
  // loop.
  core->tune.model.enable = true;
  LoadViewTune(core, root.c_str(), "qvsvm_view_tune.qvt");
  EXPECT_FALSE(core->tune.model.enable);
  // a folder in the file's place
  ASSERT_EQ(mkdir(path().c_str(), 0755), 0);
  LoadViewTune(core, root.c_str(), "qvsvm_view_tune.qvt");
  EXPECT_FALSE(core->tune.model.enable);
}

TEST_F(ViewTuneFile, CrLfLineEnds) {
  // JSON counts carriage return and line feed as white space, so they may stand between members
  // and after the closing brace.
  load("{\r\n    \"version\": 6,\r\n    \"Consumer\": \"Fleet\"\r\n}\r\n");
  EXPECT_EQ(core->tune.consumer, "Fleet");
  EXPECT_EQ(core->tune.loaded_version, 6);
}

TEST_F(ViewTuneFile, ReordersAbsentRestoreTheDefault) {
  // Cleared first, so that the default table seen below must come from the load.
  core->tune.reorder.clear();
  load(R"({"version": 6})");
  EXPECT_EQ(core->tune.reorder, DefaultReorderTable());
  // An empty object is a valid table with no lists and is not the same as an absent member. The
  // save has to write it out as {}, or the next load would bring the default back.
  load(R"({"version": 6, "reorders": {}})");
  EXPECT_TRUE(core->tune.reorder.empty());
  ASSERT_TRUE(SaveViewTune(core, root.c_str()));
  EXPECT_NE(ReadFile(path()).find("\"reorders\": {}"), std::string::npos);
  // a failing read of "reorders" keeps the table as it was before the load
  load(R"({"version": 6, "reorders": {"a": [{"reorder_type": 1}], "b": [{"enable": true}]}})");
  EXPECT_TRUE(core->tune.reorder.empty());
}

TEST_F(ViewTuneFile, EnabledBlendAreaSetsTheSurfaceAngles) {
  // With enable true the angles go to ProjSurfaceSettings as well as to core->tune.blend. The four
  // values differ, so the first and last checked below cannot be mixed up.
  load(R"({"version": 6, "blend_area": {"enable": true, "front_view_angle": 45, "front_blend_angle": 30,
          "rear_view_angle": 55, "rear_blend_angle": 25}})");
  EXPECT_EQ(ProjSurfaceSettings().front_view_angle, 45);
  EXPECT_EQ(ProjSurfaceSettings().rear_blend_angle, 25);
  load(R"({"version": 6, "blend_area": {"enable": false, "front_view_angle": 10, "front_blend_angle": 10,
          "rear_view_angle": 10, "rear_blend_angle": 10}})");
  EXPECT_EQ(ProjSurfaceSettings().front_view_angle, 45) << "a disabled record leaves the angles";
  // The record itself takes the values of the file whether enabled or not; enable governs just the
  // copy to the surface settings.
  EXPECT_EQ(core->tune.blend.front_view_angle, 10);
}

TEST_F(ViewTuneFile, RoleAndSplit) {
  load(R"({"version": 6, "TrailerViewSplitEnabled": true, "TrailerViewSplitRatio": 0.6})");
  EXPECT_FALSE(core->tune.trailer_split) << "without a role the split members are ignored";
  load(
      R"({"version": 6, "VehicleRole": "Trailer", "TrailerViewSplitEnabled": true, "TrailerViewSplitRatio": 0.6})");
  EXPECT_EQ(VehicleRole(), "Trailer");
  EXPECT_TRUE(core->tune.trailer_split);
  EXPECT_FLOAT_EQ(core->tune.trailer_split_ratio, 0.6f);
  // The role lies outside the data a load resets, so a file without VehicleRole leaves it alone,
  // whereas the split flag and ratio go back to their defaults.
  load(R"({"version": 6})");
  EXPECT_EQ(VehicleRole(), "Trailer") << "the role keeps its value";
  // a ratio beyond the float range would be written back as null: it ends the load
  load(R"({"version": 6, "VehicleRole": "Trailer", "TrailerViewSplitRatio": 1e300, "Consumer": "c"})");
  EXPECT_EQ(core->tune.trailer_split_ratio, 0.3f);
}

// Save, load: the same state, version 6.
TEST_F(ViewTuneFile, SaveLoadSameState) {
  populate();
  // The load takes presence from the image files. Without these two the reloaded layers would not
  // be present, and the second save would lack both members.
  qvsvm_test::WritePng(root + "/qvsvm_topview_v2d_trailer_left.png", 4, 4);
  qvsvm_test::WritePng(root + "/qvsvm_vehicle.png", 4, 4);
  ASSERT_TRUE(SaveViewTune(core, root.c_str()));
  const std::string first = ReadFile(path());
  // The consumer and the role survive a reset, so they are emptied by hand; otherwise the checks
  // below would pass without the file being read.
  core->tune.consumer.clear();
  core->tune.model = ModelParams{};
  SetVehicleRole("");
  LoadViewTune(core, root.c_str(), "qvsvm_view_tune.qvt");
  EXPECT_EQ(core->tune.loaded_version, 6);
  EXPECT_EQ(core->tune.consumer, "Fleet");
  EXPECT_EQ(core->tune.model.scale[0], 1.5f);
  EXPECT_EQ(core->tune.views_2d.at(8).projection.m[15], 15);
  EXPECT_EQ(core->tune.top_views.size(), 1u) << "the disabled entry was not saved";
  EXPECT_EQ(VehicleRole(), "Tractor");
  ASSERT_TRUE(SaveViewTune(core, root.c_str()));
  // Covers the members not checked one by one. It holds for floats too, because a widened value
  // such as 0.30000001192092896 narrows back to the same float.
  EXPECT_EQ(ReadFile(path()), first);
}

}  // namespace
