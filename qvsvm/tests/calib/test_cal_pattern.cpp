// The calibration input readers (number lists, camera parameters, the Ox4 pattern entries),
// the Ox4 pattern calibration with its corner matching, and the image-to-floor inversion.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_cal_record.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "qvsvm_operator_settings.h"
#include "sample.h"
#include "scene.h"
#include "scene_test_support.h"

namespace {

using qvsvm_test::SizedDevice;

// Declare it before changing a setting: the copy is taken at construction and written back on
// leaving the scope, also when a failed ASSERT returns early.
struct OperatorGuard {
  OperatorSettings saved = Operator();
  ~OperatorGuard() { Operator() = saved; }
};

// The member "v" of the text "{v: <json>}"; null json: an absent value.
struct Value {
  // v is looked up inside root, so only root is released, and v must not be used after this object
  // is gone.
  qv::qv_var_t root = qv::QV_UNDEFINED;
  qv::qv_var_t v = qv::QV_UNDEFINED;
  // The wrapping lets a bare number or text be parsed as a member: "7" becomes "{v: 7}". With null
  // nothing is parsed and v stays undefined, which is how the readers see an absent key.
  explicit Value(const char* json) {
    if (!json) return;
    root = qv::var_parse_json(("{v: " + std::string(json) + "}").c_str(), -1);
    v = qv::var_find_dotted(root, "v", -1);
  }
  ~Value() { qv::var_release(&root); }
};

// The length is kept with the list itself, so the plain pointer is enough to copy it.
std::vector<float> floats(const float* list) { return std::vector<float>(list, list + qv::rcm_length(list)); }

// An empty vector gives a null pointer, the state of a list not yet made. The caller frees the
// result with rcm_free.
float* make_list(const std::vector<float>& v) {
  float* list = nullptr;
  if (v.empty()) return list;
  list = static_cast<float*>(qv::rcm_data(qv::rcm_alloc((int32_t)v.size(), sizeof(float))));
  memcpy(list, v.data(), v.size() * sizeof(float));
  return list;
}

// Compares bit for bit, so even a change in the last digit of pose, lens or scale counts. The
// derived view matrix is not compared.
bool same_camera(const TQVCamera& a, const TQVCamera& b) {
  return memcmp(&a.pos, &b.pos, sizeof a.pos) == 0 && memcmp(&a.lens, &b.lens, sizeof a.lens) == 0 &&
         memcmp(&a.scale, &b.scale, sizeof a.scale) == 0;
}

// Images one floor point, at height 0, through the camera's present view. After a change of pose,
// Update() must have run or the old view answers.
vec2_f32 project(const TQVCamera& camera, vec2_f32 floor) {
  const float phy[3] = {floor.x, floor.y, 0};
  vec2_f32 out;
  camera.MapPhyToStdCoord(&out.x, sizeof out, phy, sizeof phy, 1, 3);
  return out;
}

// --- value readers ---

TEST(CalValueReaders, FloatListReadsArraysAndSingleNumbers) {
  // The result counts the elements read, without the padding: [3, 1, 2] with a minimum of 5 gives
  // 3, and since the two zeros are added before sorting they come first. An unreadable element of
  // an array still takes a place, as 0. A value that is no list and no number keeps the old
  // content even without append, and min_count zeros are added behind it: 'abc' with a minimum of
  // 2 turns 9 into 9, 0, 0. A single number is not padded.
  struct Case {
    const char* value;  // null: absent
    int32_t min_count;
    bool append, sort;
    std::vector<float> before, after;
    int32_t read;
  } cases[] = {
      {"[3, 1, 2]", 5, false, true, {}, {0, 0, 1, 2, 3}, 3},
      {"[3, 1, 2]", 0, false, false, {9}, {3, 1, 2}, 3},
      {"[1]", 3, false, false, {9}, {1, 0, 0}, 1},
      {"[1, 2]", 0, true, false, {9}, {9, 1, 2}, 2},
      {"[2, 1]", 0, true, true, {5}, {1, 2, 5}, 2},
      {"[1, 'x', 3]", 0, false, false, {}, {1, 0, 3}, 3},
      {"[]", 2, false, false, {9}, {0, 0}, 0},
      {"7", 3, false, false, {9}, {7}, 1},
      {"'2.5'", 0, true, true, {9}, {9, 2.5f}, 1},
      {"'abc'", 2, false, false, {9}, {9, 0, 0}, 0},
      {"{a: 1}", 0, false, false, {9}, {9}, 0},
      {nullptr, 1, false, false, {9}, {9, 0}, 0},
      {"true", 0, false, false, {9}, {9}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    Value v(c.value);
    float* list = make_list(c.before);
    // The list goes in by address because the call may have to make it: the first case starts from
    // a null pointer.
    EXPECT_EQ(cal_read_float_list(&list, v.v, c.min_count, c.append, c.sort), c.read);
    EXPECT_EQ(floats(list), c.after);
    qv::rcm_free(&list);
  }
}

TEST(CalValueReaders, NumbersAndVectorsLeaveTheirTargetWhenMalformed) {
  // A value is taken whole or not at all: [1, 'abc'] does not even store the 1. Components missing
  // from a good value become 0, while slots past n stay: [1] with n = 3 gives 1, 0, 0, 9. Text
  // counts when it reads as a finite number, so 'nan' is refused, as is 1e300, which no float can
  // hold.
  struct Case {
    const char* value;
    int32_t n;
    bool ok;
    std::vector<float> after;  // from 9, 9, 9, 9
  } cases[] = {
      {"[1, 2]", 2, true, {1, 2, 9, 9}},
      {"[1]", 3, true, {1, 0, 0, 9}},
      {"[1, 2, 3, 4, 5]", 4, true, {1, 2, 3, 4}},
      {"5", 2, true, {5, 0, 9, 9}},
      {"'640'", 2, true, {640, 0, 9, 9}},
      {"{x: 1, y: '2'}", 3, true, {1, 2, 0, 9}},
      {"[]", 2, false, {9, 9, 9, 9}},
      {"'abc'", 2, false, {9, 9, 9, 9}},
      {"[1, 'abc']", 2, false, {9, 9, 9, 9}},
      {"[1, [2]]", 2, false, {9, 9, 9, 9}},
      {"{a: 1}", 2, false, {9, 9, 9, 9}},
      {"{x: []}", 2, false, {9, 9, 9, 9}},
      {"true", 1, false, {9, 9, 9, 9}},
      {"null", 1, false, {9, 9, 9, 9}},
      {"'nan'", 1, false, {9, 9, 9, 9}},
      {"1e300", 1, false, {9, 9, 9, 9}},
      {nullptr, 2, false, {9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    Value v(c.value);
    // Four slots whatever n is, so that a write past n would show as a lost 9.
    std::vector<float> out = {9, 9, 9, 9};
    EXPECT_EQ(cal_read_floats(v.v, out.data(), c.n), c.ok);
    EXPECT_EQ(out, c.after);
  }
}

TEST(CalValueReaders, NearestPointTakesTheFirstOfEqualMinima) {
  const vec2_f32 pts[] = {{0, 0}, {10, 0}, {3, 4}, {-3, 4}, {1, 1}};
  // d2 is the squared distance. From (0, 5) the points (3, 4) and (-3, 4) both give 9 + 1 = 10,
  // and (1, 1) gives 1 + 16 = 17, so index 2 wins.
  struct Case {
    vec2_f32 at;
    int32_t count, index;
    float d2;
  } cases[] = {
      {{0, 5}, 5, 2, 10},         // (3, 4) and (-3, 4) tie: the first
      {{9, 0}, 5, 1, 1},          // a later point strictly nearer
      {{1, 1}, 5, 4, 0},          // exactly on the last one
      {{1, 1}, 4, 0, 2},          // the points past count do not count
      {{100, 100}, 1, 0, 20000},  // one point
      {{0, 0}, 0, 0, INFINITY},   // none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y << " of " << c.count);
    // No squared distance is negative, so a -1 left over would show that the call did not write
    // it; with a count of 0 it must write infinity.
    float d2 = -1;
    EXPECT_EQ(cal_nearest_point(c.at, pts, c.count, &d2), c.index);
    EXPECT_EQ(d2, c.d2);
    // The distance is optional; passing null must not change the index.
    EXPECT_EQ(cal_nearest_point(c.at, pts, c.count, nullptr), c.index);
  }
  // Without points the answer is index 0, the same as for a hit on the first point, so a caller
  // has to check its points itself or look at the distance.
  EXPECT_EQ(cal_nearest_point({1, 1}, nullptr, 3, nullptr), 0);
}

// --- camera parameters ---

// A core holding the configuration and one posed camera listed under a name.
struct CameraCore {
  // Declared before the core so that it is destroyed after it: the camera keeps a pointer to this
  // device.
  SizedDevice dev{1280, 800};
  TQVSVM core;
  TQVCamera* camera = new TQVCamera;
  // A null json leaves the core without a configuration; a null name leaves the camera out of the
  // core's list. pose is the index of the sample camera whose pose it gets.
  CameraCore(const char* json, const char* name = "front", int pose = 0) {
    if (json) core.root = qv::var_parse_json(json, -1);
    qvsvm_sample::PoseCamera(camera, pose, &dev.device);
    if (name) qv::rcm_named_add(&core.cameras, name, camera);
  }
  ~CameraCore() {
    // A listed camera belongs to the core's list; one that was never listed has to be deleted
    // here. The members are still alive in the destructor's body, so the list can be asked.
    if (qv::rcm_length(core.cameras) == 0) delete camera;
  }
};

// The parameters a configuration can set. The field of view is not among them and is checked apart
// in the camera type test.
struct CameraWant {
  vec4_f32 crv;
  vec2_f32 center, scale;
  vec3_f32 coord;
  float yaw, pitch, roll;
};

// The sample's front camera as PoseCamera sets it.
CameraWant posed_front() {
  const qvsvm_sample::SampleCamera& c = qvsvm_sample::kCameras[0];
  return {c.crv, c.center, {1, 1}, c.pos.coord, c.pos.yaw, c.pos.pitch, c.pos.roll};
}

// Exact comparison is right here, since the values are read or copied and not computed.
void expect_camera(const TQVCamera& cam, const CameraWant& w) {
  EXPECT_EQ(cam.lens.crv.x, w.crv.x);
  EXPECT_EQ(cam.lens.crv.y, w.crv.y);
  EXPECT_EQ(cam.lens.crv.z, w.crv.z);
  EXPECT_EQ(cam.lens.crv.w, w.crv.w);
  EXPECT_EQ(cam.lens.center.x, w.center.x);
  EXPECT_EQ(cam.lens.center.y, w.center.y);
  EXPECT_EQ(cam.scale.x, w.scale.x);
  EXPECT_EQ(cam.scale.y, w.scale.y);
  EXPECT_EQ(cam.pos.coord.x, w.coord.x);
  EXPECT_EQ(cam.pos.coord.y, w.coord.y);
  EXPECT_EQ(cam.pos.coord.z, w.coord.z);
  EXPECT_EQ(cam.pos.yaw, w.yaw);
  EXPECT_EQ(cam.pos.pitch, w.pitch);
  EXPECT_EQ(cam.pos.roll, w.roll);
}

// Without camera types (Smart finds none) the configured keys apply, each to its parameters;
// absent and malformed keys leave theirs.
TEST(CalCameraParams, ConfiguredKeysApplyEachToItsParameters) {
  // The starting state. A case names only the fields it expects to change and takes the others
  // from here, which proves that a key does not touch its neighbours. A short curve of one number
  // clears the other three, whereas an array with one bad element, like the scale [1, 'x'],
  // changes nothing. For an angle even the array [1] is refused.
  const CameraWant f = posed_front();
  struct Case {
    const char* what;
    const char* json;
    CameraWant want;
  } cases[] = {
      {"a one-number curve clears the rest",
       "{camera: {front: {lens: {crv: [-1.5]}}}}",
       {{-1.5f, 0, 0, 0}, f.center, f.scale, f.coord, f.yaw, f.pitch, f.roll}},
      {"a single number as the centre",
       "{camera: {front: {lens: {center: 640}}}}",
       {f.crv, {640, 0}, f.scale, f.coord, f.yaw, f.pitch, f.roll}},
      {"every key, as arrays, numbers and text",
       "{camera: {front: {lens: {crv: [320, -10, 2, -0.5], center: [641.5, '399']}, scale: [1.01, 0.99],"
       " pos: {coord: [10, 4400, 700], yaw: 1.5, pitch: '-36', roll: 0.25}}}}",
       {{320, -10, 2, -0.5f}, {641.5f, 399}, {1.01f, 0.99f}, {10, 4400, 700}, 1.5f, -36, 0.25f}},
      {"the configuration's record form",
       "{camera: {front: {lens: {crv: {x: 300, y: -9, z: 2, w: -0.25}, center: {x: 630, y: 410}},"
       " scale: {x: 1, y: 1.02}, pos: {coord: {x: 5, y: 4550, z: 640}}}}}",
       {{300, -9, 2, -0.25f}, {630, 410}, {1, 1.02f}, {5, 4550, 640}, f.yaw, f.pitch, f.roll}},
      {"malformed values stay out",
       "{camera: {front: {lens: {crv: 'abc', center: []}, scale: [1, 'x'],"
       " pos: {coord: {q: 1}, yaw: [1], pitch: {}, roll: true}}}}",
       f},
      {"absent angles stay",
       "{camera: {front: {pos: {coord: [1, 2, 3]}}}}",
       {f.crv, f.center, f.scale, {1, 2, 3}, f.yaw, f.pitch, f.roll}},
      {"another camera's keys", "{camera: {rear: {pos: {yaw: 10}}}}", f},
      {"camera is no object", "{camera: [{front: {pos: {yaw: 10}}}]}", f},
      {"no camera object", "{other: {front: {pos: {yaw: 10}}}}", f},
      {"no configuration", nullptr, f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraCore cc(c.json);
    qvx_test::LogCapture log;
    cal_load_camera_params(cc.camera);
    expect_camera(*cc.camera, c.want);
    // The missing camera type is the only thing reported: malformed and absent keys add no line of
    // their own.
    EXPECT_EQ(log.size(), 1u) << log.dump();
    EXPECT_TRUE(log.contains_text('!', "no camera type read for front")) << log.dump();
    // the camera was updated: its view is the one its parameters give
    TQVCamera fresh;
    // A second camera gets the same inputs and is updated by hand. Equal matrices show that the
    // loader ran Update() after its last change; otherwise the view would still be that of the old
    // pose.
    fresh.device = &cc.dev.device;
    fresh.area = cc.camera->area;
    fresh.pos = cc.camera->pos, fresh.lens = cc.camera->lens, fresh.scale = cc.camera->scale;
    fresh.Update();
    EXPECT_EQ(memcmp(fresh.view.m, cc.camera->view.m, sizeof fresh.view.m), 0);
  }
}

TEST(CalCameraParams, UnlistedCameraOrNoCoreChangesNothing) {
  const char* json = "{camera: {front: {pos: {yaw: 10}}}}";
  {
    // The configuration does hold keys for "front", but this camera is in no list and so has no
    // name to look them up by. That is passed over without a log line.
    CameraCore cc(json, nullptr);
    qvx_test::LogCapture log;
    cal_load_camera_params(cc.camera);
    expect_camera(*cc.camera, posed_front());
    EXPECT_EQ(log.size(), 0u) << log.dump();
  }
  // The calls below get just a camera, so a core could only be found globally. The block above has
  // ended the life of its core, and this makes sure that none is left to be found.
  ASSERT_EQ(g_core.load(), nullptr);
  SizedDevice dev(1280, 800);
  TQVCamera camera;
  qvsvm_sample::PoseCamera(&camera, 0, &dev.device);
  cal_load_camera_params(&camera);
  // A null camera has to be accepted too.
  cal_load_camera_params(nullptr);
  expect_camera(camera, posed_front());
}

// The type's values replace pose, lens and scale; the front camera stands at the vehicle's
// front end.
TEST(CalCameraParams, CameraTypeValuesPlaceTheFrontCameraAtTheVehicleLength) {
  // The initialiser runs pose (place, yaw, pitch, roll), lens (centre, field of view, an array,
  // curve), then scale. Its y of 3000 differs from the vehicle length of 4800 set below, so the
  // result tells which of the two was used.
  const CalCameraTypeValues type = {
      {{12, 3000, 800}, 2, -40, 1}, {{600, 380}, 185, {0, 0, 1, 0}, {310, -8, 2, -0.3f}}, {1.05f, 0.95f}};
  struct Case {
    const char* name;
    float y;
  } cases[] = {{"front", 4800}, {"rear", 3000}, {nullptr, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(not listed)");
    CameraCore cc(nullptr, c.name);
    cc.core.vehicle->length = 4800;
    cal_apply_camera_type(cc.camera, type);
    // Only y varies: 4800 for the camera listed as "front", the type's own 3000 for the rear one
    // and for one without a name.
    expect_camera(*cc.camera, {type.lens.crv, type.lens.center, type.scale, {12, c.y, 800}, 2, -40, 1});
    EXPECT_EQ(cc.camera->lens.fov, 185);
  }
}

// --- the pattern entries ---

struct PatternWant {
  bool has_marks;
  std::vector<vec2_f32> marks;  // empty: not checked
  // Unlike marks, an empty list here is checked: it means that no such point may come out. The
  // same holds for clips.
  std::vector<vec2_f32> checkers;
  std::vector<vec2_f32> clips;
};

void expect_points(const std::vector<vec2_f32>& got, const std::vector<vec2_f32>& want, const char* what) {
  // A wrong count ends this helper before the loop could index past the shorter list; the calling
  // test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-3) << what << " " << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-3) << what << " " << i;
  }
}

TEST(CalOx4Pattern, EntriesPlaceMarksCheckersAndClips) {
  OperatorGuard guard;
  // Fixes the front anchor's y, so that the 'fr' cases can be worked out: an origin at y = 300
  // becomes 300 + 4950 = 5250.
  Operator().anchor_fr[1] = 4950;
  // In a frame at (10, 20) with x_axis (0, 1) the point (100, 0) lands on (10, 120) and (0, 100)
  // on (-90, 20). In a checker grid x runs fastest. Marks run from their origin along +x, then
  // towards -y: size 10 x 10 at (100, 0) gives (100, 0), (110, 0), (110, -10), (100, -10). What
  // carries over to a later entry is the origin as written, before the anchor's shift: 100 + 4950
  // = 5050 in both anchored entries, not 10000 in the second.
  struct Case {
    const char* what;
    const char* entries;
    PatternWant want;
  } cases[] = {
      {"x_axis [0, 1] turns the frame by 90 degrees",
       "[{coord: {origin: [10, 20], x_axis: [0, 1]}, checkers: [{x: [100, 0], y: [0, 100]}]}]",
       {false, {}, {{10, 120}, {10, 20}, {-90, 120}, {-90, 20}}, {}}},
      {"anchor fr shifts the origin",
       "[{coord: {anchor: 'fr', origin: [-500, 300]}, marks: {}}]",
       {true, {{-500, 5250}, {-240, 5250}, {-240, 4990}, {-500, 4990}}, {}, {}}},
      {"anchor bk shifts the origin",
       "[{coord: {anchor: 'bk', origin: [100, 0]}, marks: {size: [10, 10]}}]",
       {true, {{100, -560}, {110, -560}, {110, -570}, {100, -570}}, {}, {}}},
      {"another anchor shifts nothing",
       "[{coord: {anchor: 'up', origin: [100, 0]}, marks: {size: [10, 10]}}]",
       {true, {{100, 0}, {110, 0}, {110, -10}, {100, -10}}, {}, {}}},
      {"exclusions take out the pairs in both lists",
       "[{checkers: [{x: [0, 200, 400], y: [0, 200], ex_x: [200], ex_y: [0]}]}]",
       {false, {}, {{0, 0}, {400, 0}, {0, 200}, {200, 200}, {400, 200}}, {}}},
      {"marks of a 300 square",
       "[{marks: {size: [300, 300], origin: [0, 0]}}]",
       {true, {{0, 0}, {300, 0}, {300, -300}, {0, -300}}, {}, {}}},
      {"marks in a turned frame",
       "[{coord: {origin: [1000, 2000], x_axis: [0, 1]}, marks: {size: [200, 100], origin: [100, 50]}}]",
       {true, {{950, 2100}, {950, 2300}, {1050, 2300}, {1050, 2100}}, {}, {}}},
      {"the last entry with marks wins",
       "[{marks: {size: [10, 10]}}, {coord: {origin: [5, 5]}, marks: {size: [20, 20]}}, {}]",
       {true, {{5, 5}, {25, 5}, {25, -15}, {5, -15}}, {}, {}}},
      {"a clip point goes through the frame",
       "[{coord: {origin: [10, 0]}, marks: {clip: [100, 200]}}, {marks: {clip: 'no'}}]",
       {true, {}, {}, {{110, 200}}}},
      {"origin, axis, mark size and checker lists carry over",
       "[{coord: {origin: [0, 1000], x_axis: [0, 1]}, marks: {size: [50, 50]}, checkers: [{x: [10], y: "
       "[0]}]},"
       " {coord: {}, marks: {origin: [1, 0]}, checkers: [{y: [5]}]}]",
       {true, {{0, 1001}, {0, 1051}, {50, 1051}, {50, 1001}}, {{0, 1010}, {-5, 1010}}, {}}},
      {"a malformed origin keeps the previous one",
       "[{coord: {origin: [7, 8]}}, {coord: {origin: 'x'}, marks: {size: [1, 1]}}]",
       {true, {{7, 8}, {8, 8}, {8, 7}, {7, 7}}, {}, {}}},
      {"an anchored entry without origin is shifted once",
       "[{coord: {anchor: 'fr', origin: [0, 100]}, marks: {size: [1, 1]}},"
       " {coord: {anchor: 'fr'}, marks: {size: [1, 1]}}]",
       {true, {{0, 5050}, {1, 5050}, {1, 5049}, {0, 5049}}, {}, {}}},
      {"an unanchored entry after an anchored one is not shifted",
       "[{coord: {anchor: 'fr', origin: [0, 100]}}, {coord: {}, marks: {size: [1, 1]}}]",
       {true, {{0, 100}, {1, 100}, {1, 99}, {0, 99}}, {}, {}}},
      {"an entry without coord lies in the vehicle frame, and so does the next",
       "[{coord: {origin: [1000, 0], x_axis: [0, 1]}}, {}, {coord: {}, marks: {size: [1, 1]}}]",
       {true, {{0, 0}, {1, 0}, {1, -1}, {0, -1}}, {}, {}}},
      {"points past the float range are left out",
       "[{coord: {origin: [3e38, 0]}, marks: {clip: [3e38, 0]}, checkers: [{x: [3e38, 0], y: [0]}]}]",
       {true, {}, {{3e38f, 0}}, {}}},
      {"no entries", "{a: 1}", {false, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Value v(c.entries);
    const CalOx4Pattern p = cal_read_ox4_pattern(v.v);
    EXPECT_EQ(p.has_marks, c.want.has_marks);
    if (!c.want.marks.empty())
      expect_points(std::vector<vec2_f32>(p.marks, p.marks + 4), c.want.marks, "marks");
    expect_points(p.checkers, c.want.checkers, "checkers");
    expect_points(p.clips, c.want.clips, "clips");
  }
}

TEST(CalOx4Pattern, CheckerPointsStopAtTheLimit) {
  // 50 x 50 points per grid, the lists carried into every later entry
  std::string xs = "[0";
  // The x values are 0 to 49 and serve as the y values as well, so a grid has 2500 points and the
  // four entries together offer 10000.
  for (int i = 1; i < 50; ++i) xs += "," + std::to_string(i);
  xs += "]";
  std::string entries = "[{checkers: [{x: " + xs + ", y: " + xs + "}]}";
  // An empty checker object reuses the previous lists, so each of these entries repeats the whole
  // grid.
  for (int i = 0; i < 3; ++i) entries += ", {checkers: [{}]}";
  entries += "]";
  Value v(entries.c_str());
  qvx_test::LogCapture log;
  const CalOx4Pattern p = cal_read_ox4_pattern(v.v);
  // Entries are still counted after the points have reached their limit.
  EXPECT_EQ(p.entries, 4);
  ASSERT_EQ((int32_t)p.checkers.size(), kCalMaxCheckerPoints);
  // One message for the cut, although more than one entry runs into the limit.
  EXPECT_EQ(log.size(), 1u) << log.dump();
  // the second entry's grid repeats the first, cut where the pattern is full
  EXPECT_EQ(p.checkers[2500].x, 0);
  // Index 2500 is the first point after a full grid, so it starts again at (0, 0).
  EXPECT_EQ(p.checkers[2500].y, 0);
  // The last index is the limit less 1, and the second grid starts at 2500, which gives the column
  // of the last point. For a limit of 2503 the last index would be 2502, the third point of its
  // row, and x = 2.
  EXPECT_EQ(p.checkers.back().x, (float)((kCalMaxCheckerPoints - 2501) % 50));
}

TEST(CalOx4Pattern, FinalFitNeedsMoreThanEightyPercent) {
  // The comparison is strict: 4 of 5 and 16 of 20 are exactly 80 % and fall short, 17 of 20 is 85
  // % and passes. Without checkers there is nothing to fit, so 0 of 0 is refused as well.
  struct Case {
    int32_t accepted, checkers;
    bool final_fit;
  } cases[] = {{16, 20, false}, {17, 20, true}, {20, 20, true}, {4, 5, false},
               {5, 5, true},    {0, 0, false},  {1, 1, true},   {0, 1, false}};
  for (const Case& c : cases)
    EXPECT_EQ(cal_pattern_takes_final_fit(c.accepted, c.checkers), c.final_fit)
        << c.accepted << "/" << c.checkers;
}

// --- the pattern calibration ---

constexpr const char* kFrontPattern =
    "{cal_panel: {Ox4: {front: [{coord: {origin: [-1200, 7000]}, marks: {size: [2400, 1600]}},"
    " {checkers: [{x: [-800, -400, 0, 400, 800], y: [5600, 6000, 6400, 6800]}]}]}}}";

// Finds the true image position of the checker point nearest the projection, for the points
// marked present, a tenth of a pixel off so that no fit is exact.
struct TruthFinder {
  // truth and present share the index of the pattern's checker points, so index 7 means the same
  // point in all three lists.
  std::vector<vec2_f32> truth;
  std::vector<bool> present;
  // Written on each call, refused points included, so a test can replay the order in which the
  // calibration walked the pattern.
  std::vector<int32_t> asked, orders;
};

// Stands in for the corner finder; context is the TruthFinder handed to cal_load_pattern_with.
// present must have an entry for each truth point before the calibration runs.
bool find_truth(void* context, const TQVCamera*, vec2_f32 projected, int32_t order, vec2_f32* found) {
  auto* f = static_cast<TruthFinder*>(context);
  float d2 = 0;
  const int32_t k = cal_nearest_point(projected, f->truth.data(), (int32_t)f->truth.size(), &d2);
  f->asked.push_back(k);
  f->orders.push_back(order);
  // Also refuses when the projection is more than 5 pixels (25 squared) from the nearest true
  // corner, so a camera that has drifted away gets no help.
  if (!f->present[(size_t)k] || d2 > 25) return false;
  // The sign alternates with the index, so that the errors do not add up to a plain shift a camera
  // could follow: point 7 is moved by (0.1, -0.1), point 12 by (-0.1, 0.1).
  const float e = k % 2 ? 0.1f : -0.1f;
  *found = {f->truth[(size_t)k].x + e, f->truth[(size_t)k].y - e};
  return true;
}

// The front camera of the sample, its Ox4 pattern, and the camera started off its pose.
struct PatternFixture {
  // First member, so it saves the settings before the constructor's body changes curve_mode and
  // restores them after everything else is gone.
  OperatorGuard guard;
  CameraCore cc{kFrontPattern};
  TQVCamera truth;
  CalOx4Pattern pattern;
  vec2_f32 marks[4];
  TruthFinder finder;
  PatternFixture() {
    Operator().curve_mode = 2;
    qvsvm_sample::PoseCamera(&truth, 0, &cc.dev.device);
    // Read from the same configuration that the calibration will read itself, so the indices here
    // agree with the order of its checker points. The grid is 5 x 4 with x fastest: index 7 is row
    // 1, column 2, the point (0, 6000).
    pattern = cal_read_ox4_pattern(qv::var_find_dotted(cc.core.root, "cal_panel.Ox4.front", -1));
    // The marks and the true corners are both imaged by the unshifted camera, so the fit has a
    // pose to come back to.
    for (int i = 0; i < 4; ++i) marks[i] = project(truth, pattern.marks[i]);
    for (const vec2_f32& p : pattern.checkers) finder.truth.push_back(project(truth, p));
    MARKER_INFO m[2] = {};
    m[0].pos_phy = {0, 6000, 0}, m[1].pos_phy = {500, 6500, 0};
    // Made as an rcm list because the camera's cal_info is one and its length is read from the
    // list. The first test finds these two markers again as the record's points.
    cc.camera->cal_info = static_cast<MARKER_INFO*>(qv::rcm_data(qv::rcm_alloc(2, sizeof(MARKER_INFO))));
    memcpy(cc.camera->cal_info, m, sizeof m);
    // Only the camera under calibration is moved, by 1 degree in yaw and pitch and by 30 in x.
    // Update() makes its projections follow the new pose.
    cc.camera->pos.yaw += 1, cc.camera->pos.pitch -= 1, cc.camera->pos.coord.x += 30;
    cc.camera->Update();
  }
};

// Of 20 checker points, 16 accepted are not enough for the final fit (20 x 80 / 100 = 16);
// 17 are. Either way the camera ends at its last accepted state, near the truth.
TEST(CalOx4Calibration, AcceptedCornersDecideTheFinalFit) {
  struct Case {
    int32_t present;
    bool final_fit;
  } cases[] = {{16, false}, {17, true}, {20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.present);
    PatternFixture f;
    ASSERT_EQ(f.pattern.checkers.size(), 20u);
    // Marks the first points in grid order as present: with 16 the first three rows and one point
    // of the last can be found.
    for (size_t i = 0; i < 20; ++i) f.finder.present.push_back((int32_t)i < c.present);
    const float e = cal_load_pattern_with(f.cc.camera, f.marks, find_truth, &f.finder);
    if (c.final_fit) {
      // The corners found are 0.1 pixel off in alternating directions, so a final fit must leave
      // some error. An answer of 0 therefore means that no final fit was made.
      EXPECT_GT(e, 0);
      EXPECT_LT(e, 0.5f);
    } else {
      EXPECT_EQ(e, 0);
    }
    // The calibration may narrow the mask of free parameters while it runs; whichever way it ends,
    // the default must be back for the next user of the global.
    EXPECT_EQ(cal_param_mask, CAL_MASK_DEFAULT);
    for (size_t i = 0; i < 20; ++i) {
      const vec2_f32 p = project(*f.cc.camera, f.pattern.checkers[i]);
      // Holds for the absent corners as well: the camera has to be right over the whole pattern,
      // not just where it was fitted.
      EXPECT_NEAR(p.x, f.finder.truth[i].x, 0.5) << i;
      EXPECT_NEAR(p.y, f.finder.truth[i].y, 0.5) << i;
    }

    // the display list: the marks in their colours, the projected checkers, the accepted ones
    const CAL_V0* record = f.cc.camera->cal_record;
    ASSERT_NE(record, nullptr);
    // Three groups follow one another: 4 marks, all 20 projected checkers, then the accepted
    // corners. With 16 accepted that makes 40 entries, and the index ranges below rely on this
    // order.
    ASSERT_EQ(qv::rcm_length(record->display), 4 + 20 + c.present);
    const uint32_t mark_colours[4] = {0xFF0000FF, 0xFF0080FF, 0xFF00FFFF, 0xFF00FF00};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(record->display[i].colour, mark_colours[i]);
      EXPECT_EQ(record->display[i].x, f.marks[i].x);
      EXPECT_EQ(record->display[i].y, f.marks[i].y);
    }
    for (int i = 4; i < 24; ++i) EXPECT_EQ(record->display[i].colour, 0xFF408040u) << i;
    for (int i = 24; i < 24 + c.present; ++i) EXPECT_EQ(record->display[i].colour, 0xFF00FF00u) << i;
    // the record's points rebuilt once, through the calibrated camera
    ASSERT_EQ(qv::rcm_length(record->points), 2);
    const vec2_f32 p0 = project(*f.cc.camera, {0, 6000});
    // Exact equality is meant: it holds only if the record was filled after the camera's last
    // change. The floor point is that of the fixture's first marker.
    EXPECT_EQ(record->points[0].img.x, p0.x);
    EXPECT_EQ(record->points[0].img.y, p0.y);
  }
}

// The walk starts at the point nearest the marks' centroid (0, 6200): (0, 6000), number 7 of
// the grid, ties going to the earlier point; after each acceptance it starts there again.
TEST(CalOx4Calibration, MatchingStartsNearestTheMarksAndRestartsAfterEachAcceptance) {
  PatternFixture f;
  f.finder.present.assign(20, false);
  f.finder.present[7] = f.finder.present[12] = true;  // (0, 6000) and (0, 6400)
  cal_load_pattern_with(f.cc.camera, f.marks, find_truth, &f.finder);
  // Guards the fixed indices below.
  ASSERT_GE(f.finder.asked.size(), 3u);
  EXPECT_EQ(f.finder.asked[0], 7);
  EXPECT_EQ(f.finder.orders[0], 0);
  // (0, 6000) and (0, 6400) both lie 200 from the centroid. The first is accepted and out of the
  // running, so the new walk begins with the second.
  EXPECT_EQ(f.finder.asked[1], 12) << "the other point at 200 mm";
  EXPECT_EQ(f.finder.orders[1], 1);
  // after the second acceptance a last walk over the 18 others, in order
  ASSERT_EQ(f.finder.asked.size(), 2u + 18u);
  // The order number does not start again with a new walk; in the last one it goes on from 2 to
  // 19.
  for (size_t k = 2; k < f.finder.asked.size(); ++k) EXPECT_EQ(f.finder.orders[k], (int32_t)k) << k;
}

TEST(CalOx4Calibration, MissingOrUnusableInputAnswersZeroAndChangesNothing) {
  // Usable marks, so that in the cases using them only the configuration or the listing can be the
  // reason for the refusal.
  const vec2_f32 good[4] = {{400, 500}, {800, 500}, {800, 600}, {400, 600}};
  const vec2_f32 nan_mark[4] = {{400, 500}, {NAN, 500}, {800, 600}, {400, 600}};
  struct Case {
    const char* what;
    const char* json;
    const char* name;
    const vec2_f32* marks;
  } cases[] = {
      {"no configuration", nullptr, "front", good},
      {"no cal_panel", "{other: {Ox4: {front: [{marks: {}}]}}}", "front", good},
      {"Ox4 no object", "{cal_panel: {Ox4: [{marks: {}}]}}", "front", good},
      {"no member for the camera", "{cal_panel: {Ox4: {rear: [{marks: {}}]}}}", "front", good},
      {"camera not listed", "{cal_panel: {Ox4: {front: [{marks: {}}]}}}", nullptr, good},
      {"no entries", "{cal_panel: {Ox4: {front: []}}}", "front", good},
      {"entries no array", "{cal_panel: {Ox4: {front: {marks: {}}}}}", "front", good},
      {"entries without marks",
       "{cal_panel: {Ox4: {front: [{checkers: [{x: [0], y: [6000]}]}, {marks: 5}]}}}", "front", good},
      {"a mark not finite", "{cal_panel: {Ox4: {front: [{marks: {clip: [9000, 9000]}}]}}}", "front",
       nan_mark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraCore cc(c.json, c.name);
    TQVCamera before;
    qvsvm_sample::PoseCamera(&before, 0, &cc.dev.device);
    // The last case carries a clip point at (9000, 9000). An unchanged rectangle shows that the
    // marks are checked before clip points take effect.
    const rect_f32 clip = cc.core.vehicle->cliprect;
    qvx_test::LogCapture log;
    EXPECT_EQ(cal_load_pattern(cc.camera, "Ox4", c.marks), 0);
    EXPECT_TRUE(same_camera(*cc.camera, before));
    EXPECT_EQ(memcmp(&clip, &cc.core.vehicle->cliprect, sizeof clip), 0);
    // The record is made only once the input has passed the checks, so a refusal must not leave an
    // empty one behind.
    EXPECT_EQ(cc.camera->cal_record, nullptr) << "no record made";
    EXPECT_EQ(cal_param_mask, CAL_MASK_DEFAULT);
    EXPECT_EQ(log.size(), 1u) << log.dump();
  }
}

// Accepts no corner and ignores its context, so null may be passed for it. What remains of the
// calibration is the fit to the four marks and the clip points.
bool find_nothing(void*, const TQVCamera*, vec2_f32, int32_t, vec2_f32*) { return false; }

// Clip points outside the clip rectangle move its edges out to them (without scene views the
// surfaces are not rebuilt, which needs GL).
TEST(CalOx4Calibration, ClipPointsGrowTheClipRectangle) {
  struct Case {
    const char* clips;
    // Order is left, top, right, bottom with y pointing forward, so top is the larger value. The
    // point (1500, 9000) moves right from 930 to 1500 and top from 4850 to 9000; a point inside
    // moves nothing, so the rectangle only grows.
    rect_f32 want;  // from (-930, 4850, 930, -330)
  } cases[] = {
      {"{marks: {clip: [0, 4000]}}", {-930, 4850, 930, -330}},
      {"{marks: {clip: [1500, 9000]}}", {-930, 9000, 1500, -330}},
      {"{marks: {clip: [-2000, 0]}}, {marks: {clip: [0, -1000]}}", {-2000, 4850, 930, -1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clips);
    // The clips text may hold several entries separated by commas; they become elements of one
    // array.
    const std::string json = std::string("{cal_panel: {Ox4: {front: [") + c.clips + "]}}}";
    CameraCore cc(json.c_str());
    cc.core.vehicle->cliprect = {-930, 4850, 930, -330};
    // Any four finite marks serve here: they are needed to get past the input check to the clip
    // points.
    const vec2_f32 marks[4] = {{600, 500}, {700, 500}, {700, 600}, {600, 600}};
    cal_load_pattern_with(cc.camera, marks, find_nothing, nullptr);
    const rect_f32& r = cc.core.vehicle->cliprect;
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
}

// Marks no camera can reach give no fit: the camera stays at its saved state.
TEST(CalOx4Calibration, MarksWithoutAFitLeaveTheCamera) {
  CameraCore cc("{cal_panel: {Ox4: {front: [{marks: {}}, {checkers: [{x: [0], y: [6000]}]}]}}}");
  TQVCamera before;
  qvsvm_sample::PoseCamera(&before, 0, &cc.dev.device);
  // Large but finite, so they pass the check that stops NaN and the fit is really tried. The
  // camera then has to be put back, not merely left alone.
  const vec2_f32 marks[4] = {{1e20f, 1e20f}, {-1e20f, 1e20f}, {1e20f, -1e20f}, {-1e20f, -1e20f}};
  qvx_test::LogCapture log;
  EXPECT_EQ(cal_load_pattern_with(cc.camera, marks, find_nothing, nullptr), 0);
  EXPECT_TRUE(same_camera(*cc.camera, before));
  EXPECT_EQ(cal_param_mask, CAL_MASK_DEFAULT);
  EXPECT_TRUE(log.contains('!', "the four marks gave no fit")) << log.dump();
}

// A rendered checkerboard in front of the camera: the default finder refines the projections
// on the picture, and the FAST corners replace the record's corner list.
TEST(CalOx4Calibration, RenderedBoardCalibratesTheCamera) {
  OperatorGuard guard;
  Operator().curve_mode = 2;
  qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
  // Six by four squares of 300 from (-900, 5300) put the inner corners at x = -600 to 600 and y =
  // 5600, 5900 and 6200. These are the 5 x 3 = 15 checker points listed in the configuration
  // below.
  floor.boards = {{-900, 5300, 0, 300, 6, 4, {20, 20, 20}, {235, 235, 235}}};
  // The floor's other shapes are removed so that their corners cannot be taken for the board's.
  floor.rects.clear(), floor.circles.clear();
  const char* json =
      "{cal_panel: {Ox4: {front: [{coord: {origin: [-1200, 7000]}, marks: {size: [2400, 1600]}},"
      " {checkers: [{x: [-600, -300, 0, 300, 600], y: [5600, 5900, 6200]}]}]}}}";
  CameraCore cc(json);
  TQVCamera truth;
  qvsvm_sample::PoseCamera(&truth, 0, &cc.dev.device);
  QVX_IMAGE image = qvx_scene::size_only_image(1280, 800);
  qvx_scene::Scene scene;
  qvx_scene::RenderOptions one_sample;
  one_sample.supersample = 1;
  ASSERT_TRUE(qvx_scene::render(qvsvm_sample::SceneCameraOf(truth, &image), floor, &scene, one_sample));
  // The device's image will point into this buffer, so it has to stay alive until the calibration
  // is done.
  const std::vector<uint8_t> gray = scene.gray();
  cc.dev.device.image.pixel_format = 'N' | 'V' << 8 | '1' << 16 | '2' << 24;
  // Only the brightness plane is supplied, one byte per pixel and 1280 per row.
  cc.dev.device.image.planes[0] = {{1280, 800}, 1280, const_cast<uint8_t*>(gray.data())};
  vec2_f32 marks[4];
  // The pattern's marks worked out by hand: from the origin (-1200, 7000), 2400 along x and 1600
  // back in y, to 7000 - 1600 = 5400.
  const vec2_f32 mark_floor[4] = {{-1200, 7000}, {1200, 7000}, {1200, 5400}, {-1200, 5400}};
  for (int i = 0; i < 4; ++i) marks[i] = project(truth, mark_floor[i]);
  // Moved off only after the picture and the marks were made from the true pose.
  cc.camera->pos.yaw += 0.5f, cc.camera->pos.pitch -= 0.5f;
  cc.camera->Update();

  const float e = cal_load_pattern(cc.camera, "Ox4", marks);
  EXPECT_GT(e, 0);
  EXPECT_LT(e, 0.5f);
  const CAL_V0* record = cc.camera->cal_record;
  ASSERT_NE(record, nullptr);
  EXPECT_GT(qv::rcm_length(record->corners), 15) << "the board's corners";
  // Of 15 checkers, 15 * 80 / 100 = 12 would not be enough, so at least 13 accepted corners must
  // follow the 4 marks and 15 projections. That agrees with the non-zero error expected above.
  EXPECT_GT(qv::rcm_length(record->display), 4 + 15 + 12) << "more than 12 of 15 accepted";
  // The middle inner corner of the board.
  const vec2_f32 p = project(*cc.camera, {0, 5900});
  const vec2_f32 t = project(truth, {0, 5900});
  EXPECT_NEAR(p.x, t.x, 0.5);
  EXPECT_NEAR(p.y, t.y, 0.5);
}

// --- image to floor ---

// Floor points each sample camera sees, their images solved back to the floor from starts
// well off, several points in one call over records of three floats.
TEST(CalImageToGround, SolvesTheFloorPointUnderEachImagePoint) {
  struct Point {
    // start is where the solver begins; some starts are hundreds of millimetres off, and one is
    // already the answer.
    vec2_f32 floor, start;
  };
  struct Case {
    int camera;
    std::vector<Point> points;
  } cases[] = {
      {0, {{{0, 6000}, {300, 5800}}, {{-1000, 5500}, {0, 0}}, {{800, 7000}, {700, 7100}}}},
      {1, {{{0, -1000}, {200, -700}}, {{-800, -600}, {-800, -600}}}},
      {2, {{{-2500, 2700}, {-2000, 2000}}, {{-2000, 1500}, {-1500, 2000}}}},
      {3, {{{2500, 2700}, {2000, 3000}}, {{2000, 4000}, {1500, 3500}}}},
  };
  SizedDevice dev(1280, 800);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "camera " << c.camera);
    TQVCamera camera;
    qvsvm_sample::PoseCamera(&camera, c.camera, &dev.device);
    std::vector<std::array<float, 3>> records;
    std::vector<vec2_f32> ground;
    for (const Point& p : c.points) {
      const vec2_f32 image = project(camera, p.floor);
      // Makes sure the sample point is really in the picture, so that a failure below points at
      // the solver.
      ASSERT_TRUE(image.x > 0 && image.x < 1280 && image.y > 0 && image.y < 800);
      // The third float is filler. A solver that stepped by two floats instead of the given record
      // size would take -7 for a coordinate.
      records.push_back({image.x, image.y, -7});
      // ground is both input and output: it holds the starts now and the solutions after the call.
      ground.push_back(p.start);
    }
    ground.push_back({-1, -1});  // past count: stays
    cal_image_to_ground(&camera, ground.data(), records.data(), sizeof records[0], (int32_t)records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const vec2_f32 back = project(camera, ground[i]);
      // The solution is judged in the picture first, to a tenth of a pixel. On the floor the
      // limits below are wider, because far from the camera a small step in the image covers many
      // millimetres.
      EXPECT_LT(std::hypot(back.x - records[i][0], back.y - records[i][1]), 0.1) << i;
      EXPECT_NEAR(ground[i].x, c.points[i].floor.x, 20) << i;
      EXPECT_NEAR(ground[i].y, c.points[i].floor.y, 20) << i;
    }
    EXPECT_EQ(ground.back().x, -1);
    EXPECT_EQ(ground.back().y, -1);
  }
}

}  // namespace
