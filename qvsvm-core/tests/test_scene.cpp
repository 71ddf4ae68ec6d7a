// The scene graph without drawing: reference counts, children, surfaces and their index
// ranges, view projections, eye parameters, layouts, the message entry; the curve helpers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "curves.h"
#include "gl_headless.h"
#include "math/tensor.h"
#include "qvsvm_bezier.h"
#include "qvsvm_scene.h"
#include "qvsvm_view2d.h"
#include "svec.h"

namespace {

// A shape that tells when it is destroyed.
struct Tracked : TQVShape {
  // Borrowed from the test, so the flag must outlive the shape; the destructor is the one place
  // that writes it.
  bool* gone;
  Tracked(TQVContainer* parent, bool* flag) : TQVShape(parent), gone(flag) {}
  // The base destructor is virtual, so this runs also when a container or Release deletes the
  // shape through a base pointer.
  ~Tracked() override { *gone = true; }
};

TEST(SceneObjects, ReleaseDeletesBelowTwo) {
  struct Case {
    int extra_refs;
    bool dies_on_first;
  };
  // The cases fit a count that starts at 0 and a Release that deletes while the count is below 2.
  // With no or one extra reference the first call deletes; with two it only takes the count from 2
  // to 1, and the second call deletes.
  for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
    bool gone = false;
    auto* s = new Tracked(nullptr, &gone);
    for (int i = 0; i < c.extra_refs; ++i) s->IncRefCnt();
    s->Release();
    EXPECT_EQ(gone, c.dies_on_first) << c.extra_refs;
    // Only the case with two extra references gets here; in the others s already points to a
    // deleted object and must not be touched.
    if (!gone) {
      s->Release();
      EXPECT_TRUE(gone);
    }
  }
}

TEST(SceneObjects, ContainerReleasesItsChildren) {
  bool a = false, b = false, kept = false;
  // On the heap because Release deletes it.
  auto* root = new TQVContainer;
  auto* inner = new TQVContainer(root);
  new Tracked(root, &a);
  new Tracked(inner, &b);
  auto* extra = new Tracked(root, &kept);
  // Two references are needed to survive the parent: the count of 2 falls to 1 when root lets go
  // of its children, and the Release at the end of the test then finds it below 2. With a single
  // one the shape would die together with root.
  extra->IncRefCnt();
  extra->IncRefCnt();
  // Only direct children count: inner, the shape behind a, and extra. The shape behind b belongs
  // to inner.
  EXPECT_EQ(root->GetShapeCount(), 3);
  EXPECT_EQ(inner->parent, root);
  root->Release();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_FALSE(kept);  // it held references of its own
  // root is deleted by now, so the survivor must not keep pointing at it.
  extra->parent = nullptr;
  extra->Release();
  EXPECT_TRUE(kept);
}

// Wraps the text so that the call picks the Shape overload that takes a name, not the one that
// takes an index.
UString name_of(const char* text) { return UString(text); }

TEST(SceneObjects, ShapeByIndexAndName) {
  TQVContainer root;
  TQVShape* made[4];
  const char* names[4] = {"front", "rear", "front", "left"};
  for (int i = 0; i < 4; ++i) {
    made[i] = new TQVShape(&root);
    made[i]->name = ustr_from_strn(names[i], USTR_ZTERM);
  }
  struct Case {
    int index;
    TQVShape* expect;
  };
  // Negative indices count from the end, so with four children -1 is the last and -4 the first.
  // Valid indices run from -4 to 3; 4 and -5 are the first ones outside and give null instead of
  // wrapping round.
  for (const Case& c : {Case{0, made[0]}, Case{3, made[3]}, Case{-1, made[3]}, Case{-4, made[0]},
                        Case{4, nullptr}, Case{-5, nullptr}, Case{100, nullptr}})
    EXPECT_EQ(root.Shape(c.index), c.expect) << c.index;
  EXPECT_EQ(root.Shape(name_of("front")), made[2]);  // the last of that name
  EXPECT_EQ(root.Shape(name_of("rear")), made[1]);
  EXPECT_EQ(root.Shape(name_of("right")), nullptr);
}

TEST(SceneObjects, CopiesOwnTheirMatrixAndStartWithoutChildren) {
  TQVContainer root;
  // Element 12 is the x translation, as matrices are stored column by column. It marks the matrix
  // so that the copies below can be told from a fresh identity.
  root.MutLocalCoord()->m[12] = 5;
  new TQVShape(&root);
  TQVContainer copy(root);
  // A shape holds one parent pointer, so a copied container cannot share the children of its
  // source.
  EXPECT_EQ(copy.GetShapeCount(), 0);
  ASSERT_NE(copy.local, nullptr);
  EXPECT_NE(copy.local, root.local);
  EXPECT_EQ(copy.LocalCoord()->m[12], 5.0f);
  TQVShape plain;
  EXPECT_EQ(plain.LocalCoord()->m[0], 1.0f);  // identity without a matrix
  // Assignment onto a shape without a matrix must give it one of its own. Were the pointer shared,
  // clearing the matrix of plain would take it from copy too, which the last check would show.
  plain = copy;
  EXPECT_NE(plain.local, copy.local);
  plain.ClearLocalCoord();
  EXPECT_EQ(plain.local, nullptr);
  EXPECT_EQ(copy.LocalCoord()->m[12], 5.0f);
}

// --- projection surfaces -------------------------------------------------------------------

struct FourCameras {
  TQVCamera cams[4];
  // The bound of 4 is not enforced, since the parameter is really a pointer: callers must pass at
  // least four names, and further ones are not read.
  explicit FourCameras(const char* const names[4]) {
    for (int i = 0; i < 4; ++i) cams[i].name = ustr_from_strn(names[i], USTR_ZTERM);
  }
};

const char* const kNames[4] = {"front", "rear", "left", "right"};

TEST(SceneSurfaces, CreateProjSurfacesColours) {
  // Declared before the scene and so destroyed after it, because the surfaces keep pointers into
  // this camera array.
  FourCameras four(kNames);
  TQVScene scene;
  // Any refusal must come before the first surface is added, hence the check that the scene is
  // still empty.
  EXPECT_FALSE(scene.CreateProjSurfaces(four.cams, 3));
  EXPECT_EQ(scene.GetShapeCount(), 0);
  ASSERT_TRUE(scene.CreateProjSurfaces(four.cams, 4));
  ASSERT_EQ(scene.GetShapeCount(), 4);
  // Front and rear get a constant colour with all bits set, left and right get zero. The render
  // test reads this as weight 1 for the first two and the alpha of the mesh for the side surfaces,
  // which are drawn later and blended over them.
  const uint32_t expect[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0};
  for (int i = 0; i < 4; ++i) {
    auto* s = dynamic_cast<TQVProjSurface*>(scene.Shape(i));
    ASSERT_NE(s, nullptr);
    uint32_t colour;
    // Copying the four bytes avoids reading the colour through a pointer of another type. All
    // bytes of an expected value are equal, so byte order plays no part.
    memcpy(&colour, &s->color, 4);
    EXPECT_EQ(colour, expect[i]) << kNames[i];
    EXPECT_EQ(s->camera, &four.cams[i]);
    EXPECT_EQ(s->name, four.cams[i].name);  // a shared reference
    // The four surfaces share the buffers of the scene and differ in the index range they draw.
    EXPECT_EQ(s->vertices, &scene.vertices);
    EXPECT_EQ(s->indices, &scene.indices);
  }
}

TEST(SceneSurfaces, RebuildGivesEachCameraItsIndexRange) {
  const char* const names[5] = {"front", "rear", "left", "right", "roof"};
  FourCameras four(names);
  TQVScene scene;
  ASSERT_TRUE(scene.CreateProjSurfaces(four.cams, 4));
  TQVProjSurface* other = scene.NewProjSurface(nullptr);
  // A mark on a surface without a camera, to show that the rebuild does not write to surfaces it
  // has no range for.
  other->index_start = 7;
  VEH_UNIT car{};
  VEH_UNIT_Init(&car, 4700, 1900, 1500, -1000);
  TOPVIEW_PARAMS_V1 params;
  TOPVIEW_PARAMS_V1_InitDefault(&params);
  ASSERT_TRUE(scene.RebuildProjSurfaces(&car, false, &params));
  struct Range {
    const char* name;
    int start, count;
  };
  // Neighbouring ranges overlap by 1488 indices, or 496 triangles, which both cameras draw. Front
  // ends at 6894 and left starts at 5406; left ends at 5406 + 3162 = 8568 and rear starts at 7080;
  // rear ends at 13974 and right starts at 12486. All starts and counts are multiples of 3, so no
  // triangle is cut.
  for (const Range& r : {Range{"front", 0, 6894}, Range{"left", 5406, 3162}, Range{"rear", 7080, 6894},
                         Range{"right", 12486, 3162}}) {
    // Looked up by name, since the scene holds the surfaces as front, rear, left, right while the
    // index buffer runs front, left, rear, right.
    auto* s = dynamic_cast<TQVProjSurface*>(scene.Shape(name_of(r.name)));
    ASSERT_NE(s, nullptr) << r.name;
    EXPECT_EQ(s->index_start, r.start) << r.name;
    EXPECT_EQ(s->index_count, r.count) << r.name;
  }
  EXPECT_EQ(scene.indices.GetLocalLength(), 15648);  // the right range ends with the last index
  EXPECT_EQ(other->index_start, 7);                  // other names are left alone
  // a rebuild starts from empty buffers
  ASSERT_TRUE(scene.RebuildProjSurfaces(&car, false, &params));
  // Appending to the old indices would give 31296 here.
  EXPECT_EQ(scene.indices.GetLocalLength(), 15648);
  VEH_UNIT_Free(&car);
}

// --- views -----------------------------------------------------------------------------------

TEST(SceneViews, LayoutToViewport) {
  struct Case {
    rect_f32 layout;
    float gap;
    tag_rect_i16 expect;
  };
  const tag_rect_i16 display = {0, 0, 800, 480};
  // An edge on the border of the display moves inwards by the whole gap, an inner edge by half of
  // it. For the second case left is 400 + 2 = 402 and right is 800 - 4 = 796. A neighbour ending
  // at 0.5 stops at 398, so the space between the two is again one gap of 4. In the narrow case
  // left would be 402 and right about 400, so that pair collapses to 0 while top and bottom stay.
  const Case cases[] = {
      {{0, 0, 1, 1}, 4, {4, 4, 796, 476}},
      {{0.5f, 0, 1, 0.5f}, 4, {402, 4, 796, 238}},
      {{0, 0, 0.5f, 0.5f}, 4, {4, 4, 398, 238}},
      {{0.5f, 0.5f, 0.5f, 0.5f}, 4, {0, 0, 0, 0}},  // a point collapses in both pairs
      {{0.5f, 0, 0.503f, 1}, 4, {0, 4, 0, 476}},    // narrower than the gap
      {{0, 0, 0, 0}, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const tag_rect_i16 r = get_viewport_from_layout(&c.layout, c.gap, display);
    EXPECT_EQ(r.left, c.expect.left) << c.layout.left << " " << c.layout.right;
    EXPECT_EQ(r.top, c.expect.top);
    EXPECT_EQ(r.right, c.expect.right);
    EXPECT_EQ(r.bottom, c.expect.bottom);
  }
  // a display not at the origin: the display's offset is added
  const rect_f32 whole = {0, 0, 1, 1};
  // The display is given by its edges, not by a size: right is 300 - 2 and bottom 150 - 2.
  const tag_rect_i16 r = get_viewport_from_layout(&whole, 2, tag_rect_i16{100, 50, 300, 150});
  EXPECT_EQ(r.left, 102);
  EXPECT_EQ(r.top, 52);
  EXPECT_EQ(r.right, 298);
  EXPECT_EQ(r.bottom, 148);
}

TEST(SceneViews, UpdateViewportCollapsesOrKeeps) {
  TQVView v;
  // A new view starts with a viewport that is not empty, so the zero width below comes from the
  // update.
  EXPECT_EQ(v.viewport.width, 100);
  v.UpdateViewport(4, {0, 0, 800, 480});  // layout 0, 0, 0, 0
  EXPECT_EQ(v.viewport.x, 0);
  EXPECT_EQ(v.viewport.width, 0);
  EXPECT_EQ(v.viewport.height, 0);
  v.layout = {0.5f, 0, 1, 0.5f};
  v.UpdateViewport(4, {0, 0, 800, 480});
  EXPECT_EQ(v.viewport.x, 402);
  EXPECT_EQ(v.viewport.y, 4);
  // The viewport keeps a size where the layout function returns edges: 796 - 402 = 394, and 238 -
  // 4 = 234 for the height.
  EXPECT_EQ(v.viewport.width, 394);
  EXPECT_EQ(v.viewport.height, 234);
  v.layout = {0.6f, 0, 0.4f, 1};  // inverted: the old viewport stays
  v.UpdateViewport(4, {0, 0, 800, 480});
  EXPECT_EQ(v.viewport.x, 402);
  EXPECT_EQ(v.viewport.width, 394);
}

TEST(SceneViews, EyeParamsRoundTrip) {
  struct Case {
    float d, yaw, pitch;
  };
  // Angles are in degrees. Yaw 180 has to come back as 180 and not as -180, and the negative
  // pitches put the eye on the other side of the centre's level.
  for (const Case c :
       {Case{5000, 30, 45}, Case{1200, -170, -20}, Case{800, 180, 0}, Case{10, 90, 80}, Case{3000, 0, -90}}) {
    TQVView v;
    v.centre = {100, -200, 300, 1};
    v.eye = {0, 0, 0, 1};
    v.SetEyeParams(c.d, c.yaw, c.pitch);
    float d = 0, yaw = 0, pitch = 0;
    v.GetEyeParams(d, yaw, pitch);
    // The tolerance grows with the distance, 5 at 5000 and 0.01 at 10, because float error does
    // too.
    EXPECT_NEAR(d, c.d, 1e-3 * c.d) << c.yaw;
    EXPECT_NEAR(pitch, c.pitch, 0.01) << c.yaw;
    // At a pitch of 90 degrees either way the eye is straight above or below the centre, and no
    // yaw can be recovered from its position.
    if (std::fabs(c.pitch) < 90) {
      EXPECT_NEAR(yaw, c.yaw, 0.01) << c.yaw;
    }
  }
  TQVView same;
  // With the eye on the centre there is no direction to take angles from. The odd start values
  // below show which outputs the call writes.
  same.centre = same.eye = {1, 2, 3, 1};
  float d = -1, yaw = 77, pitch = 66;
  same.GetEyeParams(d, yaw, pitch);
  EXPECT_EQ(d, 0.0f);
  EXPECT_EQ(yaw, 77.0f);  // only the distance is written
  EXPECT_EQ(pitch, 66.0f);
}

// Multiplies a column-major matrix by a column vector, independently of the library's own matrix
// code. It does not divide by w, so checks of a perspective result must do that themselves.
tag_vec4_f32 apply(const tag_mat4_t& m, tag_vec4_f32 p) {
  const float v[4] = {p.x, p.y, p.z, p.w};
  float o[4];
  for (int r = 0; r < 4; ++r)
    o[r] = m.m[r] * v[0] + m.m[4 + r] * v[1] + m.m[8 + r] * v[2] + m.m[12 + r] * v[3];
  return {o[0], o[1], o[2], o[3]};
}

TEST(SceneViews, ProjectionsOfRefresh) {
  TQVView ortho;
  ortho.perspective = 0;
  // Without the look-at and with no model matrix passed, LocalCoord holds the projection alone
  // after Refresh.
  ortho.look_at = 0;
  ortho.ortho = {-100, 50, 300, -150};
  ortho.Refresh(nullptr);
  const tag_mat4_t& m = *ortho.LocalCoord();
  // left/top to (-1, 1), right/bottom to (1, -1)
  tag_vec4_f32 lt = apply(m, {-100, 50, 0, 1}), rb = apply(m, {300, -150, 0, 1});
  EXPECT_NEAR(lt.x, -1, 1e-6);
  EXPECT_NEAR(lt.y, 1, 1e-6);
  EXPECT_NEAR(rb.x, 1, 1e-6);
  EXPECT_NEAR(rb.y, -1, 1e-6);
  // mirrored: x turns about the middle of a rectangle centred on x 0
  ortho.ortho = {-200, 50, 200, -150};
  ortho.mirror = 1;
  ortho.Refresh(nullptr);
  EXPECT_NEAR(apply(*ortho.LocalCoord(), {-200, 50, 0, 1}).x, 1, 1e-6);
  // Unmirrored, x 50 in the range -200 to 200 maps to 0.25; the mirror flips the sign.
  EXPECT_NEAR(apply(*ortho.LocalCoord(), {50, 50, 0, 1}).x, -0.25, 1e-6);

  // perspective through the look-at: the centre lands in the middle, in front of the eye
  TQVView persp;
  persp.viewport = {0, 0, 400, 200};
  persp.fov = 60;
  persp.eye = {0, 0, 5000, 1};
  persp.centre = {1000, 0, 0, 1};
  // The up vector must not be parallel to the line from eye to centre, or the sideways axis of the
  // view is undefined. Here that line runs along (1000, 0, -5000).
  persp.up = {0, 0, 1, 0};
  persp.Refresh(nullptr);
  const tag_vec4_f32 c = apply(*persp.LocalCoord(), persp.centre);
  EXPECT_NEAR(c.x / c.w, 0, 1e-5);
  EXPECT_NEAR(c.y / c.w, 0, 1e-5);
  // A point behind the eye can divide to the middle of the screen as well; only the sign of w
  // tells the two apart.
  EXPECT_GT(c.w, 0);
  // a model matrix comes last
  tag_mat4_t shift = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1000, 0, 0, 1}};
  // The model matrix acts on a point before view and projection do. It moves the origin by 1000 in
  // x onto the view's centre, so the origin must now land in the middle.
  persp.Refresh(&shift);
  const tag_vec4_f32 o = apply(*persp.LocalCoord(), {0, 0, 0, 1});
  EXPECT_NEAR(o.x / o.w, 0, 1e-5);
}

TEST(SceneViews, LookAtMatchesItsDefinition) {
  const tag_vec4_f32 eye{1, 2, 3, 1}, centre{4, -2, 0, 1}, up{0, 0, 1, 0};
  tag_mat4_t m;
  mat4_look_at(&m, &eye, &centre, &up);
  const tag_vec4_f32 e = apply(m, eye);
  EXPECT_NEAR(e.x, 0, 1e-5);
  EXPECT_NEAR(e.y, 0, 1e-5);
  EXPECT_NEAR(e.z, 0, 1e-5);
  const tag_vec4_f32 c = apply(m, centre);  // straight ahead along -z
  EXPECT_NEAR(c.x, 0, 1e-5);
  EXPECT_NEAR(c.y, 0, 1e-5);
  // The centre lies (3, -4, -3) from the eye, so its distance is the root of 34, about 5.83.
  EXPECT_NEAR(c.z, -std::sqrt(9.0f + 16 + 9), 1e-4);
  tag_mat4_t a = m, id = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  // The product goes into the first operand, whose address is also the return value. Multiplying
  // by the identity must keep every bit, hence the byte comparison.
  EXPECT_EQ(mat4_mul_in_place(&a, &id), &a);
  EXPECT_EQ(memcmp(&a, &m, sizeof m), 0);
}

TEST(SceneViews, SingleCamViewMatrix) {
  // mode 1 only scales
  tag_mat4_t m = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  SINGLE_CAM_VIEW_DESC d{};
  d.mode = 1;
  d.sx = 2;
  d.sy = 3;
  // Set only to show that mode 1 ignores the translation: x must come out as 2. The mode needs no
  // camera either, so null is passed.
  d.tx = 100;
  BuildSingleCamViewMatrix(&m, nullptr, &d);
  const tag_vec4_f32 p = apply(m, {1, 1, 1, 1});
  EXPECT_FLOAT_EQ(p.x, 2);
  EXPECT_FLOAT_EQ(p.y, 3);
  EXPECT_FLOAT_EQ(p.z, 1);

  // B equal to C: no rotation; A's image lands at (tx, ty)
  QVX_IMAGE img{};
  // Only the size is set; the image has no pixels, as nothing here samples it.
  img.planes[0].size = {1280, 800};
  TQVCamera cam;
  cam.image = &img;
  cam.pos = {2000, 0, 1000};
  cam.pitch = 30;
  cam.Update();
  d = SINGLE_CAM_VIEW_DESC{};
  d.a = {4000, 500, 0};
  d.b = d.c = {5000, 0, 0};
  d.tx = 0.25f;
  d.ty = -0.5f;
  d.dx = 1;
  d.sx = d.sy = 1;
  tag_mat4_t v = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  BuildSingleCamViewMatrix(&v, &cam, &d);
  EXPECT_FLOAT_EQ(v.m[1], 0.0f);  // no rotation
  EXPECT_FLOAT_EQ(v.m[4], 0.0f);
  float in[3] = {4000, 500, 0}, px[2];
  // The strides are in bytes, 8 for two floats out and 12 for three floats in, with one point to
  // map.
  QVX_CAMERA_MapPhyToStdCoord(&cam, px, 8, in, 12, 1, 2);
  // One factor serves both axes so that pixels stay square: x reaches 1 at the right edge, y only
  // 400 * 2 / 1280 = 0.625 at the top. Image y runs downwards, hence H / 2 - y in the conversion.
  const float W = 1280, H = 800, k = 2 / W;
  // A's image point in quad units (x right, y up, one unit half the width)
  const tag_vec4_f32 a = apply(v, {(px[0] - W / 2) * k, (H / 2 - px[1]) * k, 0, 1});
  EXPECT_NEAR(a.x, 0.25, 1e-5);
  EXPECT_NEAR(a.y, -0.5, 1e-5);
}

TEST(SceneViews, QuartersOfARectangle) {
  struct Case {
    // Origin and size, not edges.
    float rect[4];
    tag_vec2_f32 p;
    uint8_t expect;
  };
  // The quarter is 0 or 1 for the smaller or larger x, plus 2 for the larger y. Points outside, on
  // a midline or on the left edge give 255. In the rectangle at (800, 480) the midlines are 1200
  // and 720, so (1500, 900) is past both and gives 3.
  const Case cases[] = {
      {{0, 0, 800, 480}, {100, 100}, 0},
      {{0, 0, 800, 480}, {700, 400}, 3},
      {{0, 0, 800, 480}, {400, 100}, 255},  // on the midline
      {{0, 0, 800, 480}, {700, 100}, 1},
      {{0, 0, 800, 480}, {100, 300}, 2},
      {{0, 0, 800, 480}, {0, 100}, 255},
      {{0, 0, 800, 480}, {900, 100}, 255},
      // a rectangle away from the origin: midlines at x + w/2, y + h/2, ends at x + w, y + h
      {{800, 0, 800, 480}, {900, 100}, 0},
      {{800, 0, 800, 480}, {1300, 100}, 1},
      {{800, 480, 800, 480}, {1500, 900}, 3},
      {{800, 480, 800, 480}, {100, 100}, 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isEnterCalibSingView(c.rect, c.p), c.expect) << c.rect[0] << " " << c.p.x << "," << c.p.y;
}

// --- frame buffers and the message entry -------------------------------------------------------

TEST(SceneDisplay, ActiveDisplayHeight) {
  GlHeadless gl;
  ASSERT_TRUE(gl.Open(64, 48)) << gl.error;
  // Differs from the 64 by 48 surface on purpose: with no frame buffer bound, the height must come
  // from this variable and not from the surface.
  svm_display_size = {800, 480};
  EXPECT_EQ(GetActiveDisplayHeight(), 480);
  {
    TGLFrameBufferObject colour_only, with_depth;
    ASSERT_EQ(colour_only.SetSize({40, 30}, 0), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    ASSERT_EQ(with_depth.SetSize({20, 10}, QVX_FBO_DEPTH), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    // another renderbuffer bound meanwhile must not count
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    // The height of 999 would turn up as the answer if the function asked the currently bound
    // renderbuffer instead of the attachment of the bound frame buffer.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 8, 999);
    colour_only.Bind();
    EXPECT_EQ(GetActiveDisplayHeight(), 30);
    with_depth.Bind();
    EXPECT_EQ(GetActiveDisplayHeight(), 10);
    // a frame buffer of the caller's own, with a depth renderbuffer
    GLuint fb = 0, tex = 0, depth = 0;
    glGenFramebuffers(1, &fb);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 12, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 16, 12);
    // The unrelated renderbuffer is bound again, so that the check after the call can tell whether
    // the function left the caller's binding as it was.
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    EXPECT_EQ(GetActiveDisplayHeight(), 12);
    GLint still = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &still);
    EXPECT_EQ((GLuint)still, rb);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(GetActiveDisplayHeight(), 480);
    glDeleteFramebuffers(1, &fb);
    glDeleteTextures(1, &tex);
    GLuint rbs[2] = {rb, depth};
    glDeleteRenderbuffers(2, rbs);
  }
  // This is a global that other tests in the process see, so it goes back to zero.
  svm_display_size = {0, 0};
}

TEST(SceneMessages, RecvMsgQueuesUntilFull) {
  EXPECT_EQ(RecvMsg(nullptr, nullptr), -303);
  int stored = 0, result = 0;
  // the queue keeps one slot free; messages left over are freed when the library unloads
  // a refused message stays the caller's
  for (;;) {
    // A new message for each try, because the queue owns a message once it is accepted. It must
    // come from svec_alloc, as the one refused is given back with svec_free.
    void* msg = svec_alloc(8, 1);
    result = RecvMsg(nullptr, msg);
    if (result != 0) {
      svec_free(&msg);
      break;
    }
    ++stored;
  }
  EXPECT_EQ(result, -500);
  // Holds only if the queue was empty at the start. The test drains nothing, so the queue stays
  // full for whatever runs later in the same process.
  EXPECT_EQ(stored, QVSVM_MSG_QUEUE_CAPACITY - 1);
}

// --- curve helpers ---------------------------------------------------------------------------

TEST(Curves, IntersectionMeetsBothLines) {
  struct Case {
    // One line runs through p in direction a, the other through c in direction d.
    tag_vec2_f32 p, a, c, d;
  };
  const Case cases[] = {
      {{0, 0}, {1, 0}, {5, -3}, {0, 1}},
      {{1, 2}, {3, 1}, {-4, 7}, {1, -2}},
      {{-100, 50}, {0.5f, 0.25f}, {20, -30}, {-1, 3}},
  };
  for (const Case& c : cases) {
    const tag_vec2_f32 m = intersect_2d_parametric_lines(c.p, c.a, c.c, c.d);
    // analytic: solve p + t a = c + s d by Cramer's rule in double
    const double det = (double)c.a.x * -c.d.y - (double)c.a.y * -c.d.x;
    const double bx = c.c.x - c.p.x, by = c.c.y - c.p.y;
    // First case: det is -1, b is (5, -3), so t = -5 / -1 = 5 and the lines meet at (5, 0).
    const double t = (bx * -c.d.y - by * -c.d.x) / det;
    EXPECT_NEAR(m.x, c.p.x + t * c.a.x, 1e-3);
    EXPECT_NEAR(m.y, c.p.y + t * c.a.y, 1e-3);
  }
  // Directions (1, 0) and (2, 0) differ only in length, so the determinant is 0. FLT_MAX in x with
  // 0 in y is how the function reports that there is no meeting point.
  const tag_vec2_f32 parallel = intersect_2d_parametric_lines({0, 0}, {1, 0}, {0, 1}, {2, 0});
  EXPECT_EQ(parallel.x, FLT_MAX);
  EXPECT_EQ(parallel.y, 0.0f);
}

// The de Casteljau triangle of a curve: row 0 the control points, row k its step k at t.
std::vector<float> triangle_of(const std::vector<float>& pts, int dim, float t) {
  // The degree, one less than the number of points.
  const int n = (int)pts.size() / dim - 1;
  std::vector<float> tri = pts, row = pts;
  for (int k = 1; k <= n; ++k) {
    std::vector<float> next;
    // Each row has one point fewer than the row before, and the last is the curve point at t. A
    // cubic gives 4 + 3 + 2 + 1 = 10 points, so 30 floats in 3-D.
    for (int i = 0; i + 1 < (int)row.size() / dim; ++i)
      for (int c = 0; c < dim; ++c)
        next.push_back((1 - t) * row[(size_t)(i * dim + c)] + t * row[(size_t)((i + 1) * dim + c)]);
    tri.insert(tri.end(), next.begin(), next.end());
    row = next;
  }
  return tri;
}

std::vector<float> eval(const std::vector<float>& pts, int dim, float t) {
  TENSOR_DESC desc;
  // One array element is a whole point, so the stride is 4 * dim bytes and the count is floats
  // divided by dim: 12 floats in 3-D make 4 elements of 12 bytes.
  TENSOR_DESC_Init(&desc, (uint32_t)dim * 256u + 13u, (uint16_t)(4 * dim), 1, 0);
  ARRAY1D view;
  ARRAY1D_Init(&view, const_cast<float*>(pts.data()), desc, (uint32_t)(pts.size() / (size_t)dim), 0);
  std::vector<float> out((size_t)dim);
  deCasteljau(out.data(), TENSOR_of(&view), t, nullptr);
  return out;
}

TEST(Curves, SubdividedHalvesEvaluateLikeTheWhole) {
  std::vector<float> left(2 * 2), right(2 * 2);
  // The triangle of a line split at 0.5: row 0 is (0, 0), (2, 2) and row 1 their middle (1, 1).
  // The left half takes the first point of each row, the right half the last ones from the bottom
  // row upwards.
  const float line[6] = {0, 0, 2, 2, 1, 1};
  bezierSubdivide(left.data(), right.data(), 1, 2, line);
  EXPECT_EQ(left, (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(right, (std::vector<float>{1, 1, 2, 2}));

  const std::vector<float> cubic = {0, 0, 0, 1, 3, 2, 4, -1, 1, 5, 0, 2};  // 4 points, 3-D
  const float split = 0.3f;
  const std::vector<float> tri = triangle_of(cubic, 3, split);
  std::vector<float> l(12), r(12);
  bezierSubdivide(l.data(), r.data(), 3, 3, tri.data());
  // The parameter u runs over one half. For a split at 0.3, u = 0.5 is 0.15 of the whole curve on
  // the left and 0.3 + 0.5 * 0.7 = 0.65 on the right. The left half at 1 and the right half at 0
  // both give the split point.
  for (float u : {0.0f, 0.2f, 0.5f, 0.9f, 1.0f}) {
    const std::vector<float> whole_l = eval(cubic, 3, u * split), half_l = eval(l, 3, u);
    const std::vector<float> whole_r = eval(cubic, 3, split + u * (1 - split)), half_r = eval(r, 3, u);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(half_l[(size_t)c], whole_l[(size_t)c], 1e-5) << u;
      EXPECT_NEAR(half_r[(size_t)c], whole_r[(size_t)c], 1e-5) << u;
    }
  }
  // degree 0 copies the point; negative and too high degrees write nothing
  float one[2] = {7, 8}, a[2] = {0, 0}, b[2] = {0, 0};
  bezierSubdivide(a, b, 0, 2, one);
  EXPECT_EQ(a[0], 7.0f);
  EXPECT_EQ(b[1], 8.0f);
  // These buffers hold a single point, so a bad degree has to be refused before anything is read
  // or written.
  float untouched[2] = {-1, -1};
  bezierSubdivide(untouched, untouched, -1, 2, one);
  bezierSubdivide(untouched, untouched, 64, 2, one);
  EXPECT_EQ(untouched[0], -1.0f);
}

}  // namespace
