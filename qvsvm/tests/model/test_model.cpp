// The vehicle model from PLY parts: the three storage formats, face-colour splitting, faces
// the format does not allow, wheel fallbacks, mirroring, the bounding box, the two part sets,
// the outline and the rescaling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "model/qvsvm_model.h"
#include "qvx/qvx_core.h"

using qvsvm_test::FreshDir;
using qvsvm_test::WriteFile;

namespace {

// Builds small PLY files as text, loads them through the model code and checks the vertex and
// index arrays that come out. ply_text turns lists of V and F into a file, ModelFiles writes it
// into a fresh folder, and Mesh releases what a test loaded. VehicleFixture adds a vehicle that
// works on the fixture's own specification, so a change made on one side is seen on the other.
// Content is compared by bytes, while sharing between slots is shown by equal array pointers.
struct V {
  float x, y, z, nx, ny, nz;
};
struct F {
  std::vector<int> idx;
  int r = -1, g = 0, b = 0, a = 255;  // r < 0: the file has no face colours
};

// An ASCII PLY of the vertices and faces; face colours when the first face has them.
std::string ply_text(const std::vector<V>& vs, const std::vector<F>& fs) {
  // The first face decides for the whole file. Every row then carries four colour values, so a
  // list must not mix coloured faces with faces that keep r at -1.
  const bool coloured = !fs.empty() && fs[0].r >= 0;
  std::string s = "ply\nformat ascii 1.0\ncomment test part\nelement vertex " + std::to_string(vs.size()) +
                  "\nproperty float x\nproperty float y\nproperty float z\n"
                  "property float nx\nproperty float ny\nproperty float nz\n"
                  "element face " +
                  std::to_string(fs.size()) + "\nproperty list uchar int vertex_indices\n";
  // The colour properties are declared after the index list because the face rows below write them
  // in that order; a PLY reader takes the values by position.
  if (coloured) s += "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n";
  s += "end_header\n";
  for (const V& v : vs) {
    char line[200];
    // %g keeps six significant digits, enough for the short numbers used here to come back as the
    // floats the tests expect.
    snprintf(line, sizeof line, "%g %g %g %g %g %g\n", v.x, v.y, v.z, v.nx, v.ny, v.nz);
    s += line;
  }
  for (const F& f : fs) {
    // The count is the real list length, so {0, 1, 2} gives "3 0 1 2" and a test can also write a
    // quad or a two-index face.
    s += std::to_string(f.idx.size());
    for (int i : f.idx) s += " " + std::to_string(i);
    if (coloured)
      s += " " + std::to_string(f.r) + " " + std::to_string(f.g) + " " + std::to_string(f.b) + " " +
           std::to_string(f.a);
    s += "\n";
  }
  return s;
}

// A right wheel: one triangle at positive x.
std::string wheel_ply(float x) {
  // All three corners share x, so the first vertex's x alone tells which file a mesh came from and
  // whether it was mirrored. The winding gives a normal along positive x, like the stored ones.
  return ply_text({{x, 0, 0, 1, 0, 0}, {x, 1, 0, 1, 0, 0}, {x, 0, 1, 1, 0, 0}}, {{{0, 1, 2}}});
}

int32_t nv(const QVX_POLY_MODEL& m) { return qv::rcm_length(m.vertices); }
int32_t ni(const QVX_POLY_MODEL& m) { return qv::rcm_length(m.indices); }
// Red goes into the lowest byte, the same layout as rgba below: 200, 10, 10, 255 becomes
// 0xFF0A0AC8 in both.
uint32_t colour(const QVX_POLY_VERTEX& v) {
  return (uint32_t)v.col[0] | (uint32_t)v.col[1] << 8 | (uint32_t)v.col[2] << 16 | (uint32_t)v.col[3] << 24;
}
uint32_t rgba(int r, int g, int b, int a) { return (uint32_t)(r | g << 8 | b << 16 | a << 24); }

// Equal strings mean equal counts, vertices and index order, bit for bit; two meshes that only
// look alike but number their vertices differently compare as different.
std::string mesh_bytes(const QVX_POLY_MODEL& m) {
  return std::string((const char*)m.vertices, (size_t)nv(m) * sizeof(QVX_POLY_VERTEX)) + "|" +
         std::string((const char*)m.indices, (size_t)ni(m) * 4);
}

struct Mesh {
  QVX_POLY_MODEL m;
  // Runs at the end of the scope, also when a failed ASSERT leaves the test early.
  ~Mesh() { ReleasePolyModel(&m); }
};

struct ModelFiles : ::testing::Test {
  void SetUp() override { dir = FreshDir(); }
  // Answers the full path for the loader. Cases in a loop reuse one name, each replacing the file
  // of the case before.
  std::string put(const std::string& name, const std::string& text) {
    WriteFile(dir + "/" + name, text);
    return dir + "/" + name;
  }
  std::string dir;
};

}  // namespace

// The reader's test model (python3 and struct): a square of two faces coloured apart over a
// shared diagonal, so vertices 0 and 2 split; every storage format gives the same mesh.
TEST_F(ModelFiles, TheThreeStorageFormatsGiveTheSameMesh) {
  ASSERT_EQ(qvsvm_test::Shell(std::string("python3 ") + QVX_PLY_WRITER + " " + dir), 0);
  Mesh ascii, le, be;
  ASSERT_TRUE(LoadPlyModel(&ascii.m, (dir + "/model.ascii.ply").c_str()));
  ASSERT_TRUE(LoadPlyModel(&le.m, (dir + "/model.le.ply").c_str()));
  ASSERT_TRUE(LoadPlyModel(&be.m, (dir + "/model.be.ply").c_str()));
  // Together with the next line this makes all three equal, so the remaining checks look at the
  // little-endian mesh only.
  EXPECT_EQ(mesh_bytes(ascii.m), mesh_bytes(le.m));
  EXPECT_EQ(mesh_bytes(le.m), mesh_bytes(be.m));
  ASSERT_EQ(nv(le.m), 6);
  // The second face is 0, 2, 3 in the file. Vertices 0 and 2 already carry the first face's
  // colour, so their copies are appended as 4 and 5; vertex 3 is unused until then and keeps its
  // place. Four file vertices plus two copies make six.
  const uint32_t want[] = {0, 1, 2, 4, 5, 3};
  ASSERT_EQ(ni(le.m), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(le.m.indices[i], want[i]) << i;
  EXPECT_EQ(colour(le.m.vertices[0]), rgba(200, 10, 10, 255));
  EXPECT_EQ(colour(le.m.vertices[4]), rgba(10, 200, 10, 128));
  EXPECT_EQ(le.m.vertices[4].vtx[0], le.m.vertices[0].vtx[0]);
  EXPECT_EQ(le.m.vertices[2].vtx[1], 2.25f);
  EXPECT_EQ(le.m.vertices[3].vtx[2], -1.0f);
}

TEST_F(ModelFiles, FaceColoursSplitSharedVertices) {
  const std::vector<V> vs = {{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1},
                             {1, 1, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 1}, {2, 1, 0, 0, 0, 1}};
  // Colour templates without indices; the lambda below takes one by value and fills in the index
  // list, leaving the template unchanged.
  const F a = {{}, 255, 0, 0, 255}, b = {{}, 0, 0, 255, 255};
  auto face = [](F f, std::vector<int> idx) {
    f.idx = idx;
    return f;
  };
  // The file has six vertices, so the first copy gets index 6. In "A B A" the blue face finds
  // vertex 0 already red and takes copy 6, while 3 and 4 turn blue in place. In "A B B" the last
  // face finds the blue copy again and gets 6, 4, 5 instead of an eighth vertex.
  struct Case {
    const char* what;
    std::vector<F> faces;
    int vertices;
    std::vector<uint32_t> indices;
  } cases[] = {
      // A and B share vertex 0; a third face of A reuses the file's vertex
      {"A B A", {face(a, {0, 1, 2}), face(b, {0, 3, 4}), face(a, {0, 5, 1})}, 7, {0, 1, 2, 6, 3, 4, 0, 5, 1}},
      // A then B, B: one duplicate of colour B serves both B faces
      {"A B B", {face(a, {0, 1, 2}), face(b, {0, 3, 4}), face(b, {0, 4, 5})}, 7, {0, 1, 2, 6, 3, 4, 6, 4, 5}},
  };
  for (const Case& c : cases) {
    Mesh m;
    ASSERT_TRUE(LoadPlyModel(&m.m, put("split.ply", ply_text(vs, c.faces)).c_str())) << c.what;
    ASSERT_EQ(nv(m.m), c.vertices) << c.what;
    ASSERT_EQ(ni(m.m), (int)c.indices.size()) << c.what;
    for (size_t i = 0; i < c.indices.size(); ++i)
      EXPECT_EQ(m.m.indices[i], c.indices[i]) << c.what << " " << i;
    const QVX_POLY_VERTEX& first = m.m.vertices[0];
    const QVX_POLY_VERTEX& dup = m.m.vertices[6];
    EXPECT_EQ(colour(first), rgba(255, 0, 0, 255)) << c.what;
    EXPECT_EQ(colour(dup), rgba(0, 0, 255, 255)) << c.what;
    // The 24 bytes are three position and three normal floats; the colour lies behind them and is
    // meant to differ.
    EXPECT_EQ(memcmp(first.vtx, dup.vtx, 24), 0) << c.what << ": same position and normal";
  }
}

TEST_F(ModelFiles, VertexColoursAreReadAndSplitLikeFaceColours) {
  // Here the vertices bring colours of their own, so a face of another colour may not repaint them
  // in place. The second face needs copies of all three corners, even of vertex 3, which no
  // earlier face used.
  const std::string text =
      "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\n"
      "element face 2\nproperty list uchar uint vertex_indices\nproperty uchar red\nproperty uchar green\n"
      "property uchar blue\nproperty uchar alpha\nend_header\n"
      "0 0 0 1 2 3\n1 0 0 1 2 3\n0 1 0 1 2 3\n1 1 0 9 9 9\n"
      "3 0 1 2 1 2 3 255\n3 1 3 2 7 7 7 255\n";
  Mesh m;
  ASSERT_TRUE(LoadPlyModel(&m.m, put("vc.ply", text).c_str()));
  // the first face matches the vertex colours; the second differs from all three vertices
  EXPECT_EQ(nv(m.m), 4 + 3);
  EXPECT_EQ(colour(m.m.vertices[0]), rgba(1, 2, 3, 255)) << "opaque without an alpha property";
  EXPECT_EQ(colour(m.m.vertices[3]), rgba(9, 9, 9, 255));
  // Slots 3 to 5 are the second face; going through the index list avoids assuming where the
  // copies were put.
  for (int k = 3; k < 6; ++k) EXPECT_EQ(colour(m.m.vertices[m.m.indices[k]]), rgba(7, 7, 7, 255));
}

// Faces the loader refuses leave the mesh as it was; faces it takes write every index slot.
TEST_F(ModelFiles, FacesOutsideTheFormatFailTheFileAndKeepTheMesh) {
  const std::vector<V> vs = {{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 1}};
  // Drops the last n characters. With 4, the row "3 0 1 2" and its line end shrink to "3 0 ",
  // which promises three indices and holds one.
  auto cut = [](const std::string& t, size_t n) { return t.substr(0, t.size() - n); };
  Mesh m;
  // A good mesh goes in first; each refused file below is loaded into this same slot, so any
  // partial write would show against the bytes kept in before.
  ASSERT_TRUE(LoadPlyModel(&m.m, put("good.ply", ply_text(vs, {{{0, 1, 2}}})).c_str()));
  const std::string before = mesh_bytes(m.m);
  // The file has four vertices, so 4 is the smallest index out of range. Index 99 sits in a second
  // face after a valid one, which shows that faces already accepted do not reach the slot either.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a quad", ply_text(vs, {{{0, 1, 2, 3}}})},
      {"a two-index face", ply_text(vs, {{{0, 1}}})},
      {"index at the vertex count", ply_text(vs, {{{0, 1, 4}}})},
      {"negative index", ply_text(vs, {{{0, -1, 2}}})},
      {"coloured index past the vertices", ply_text(vs, {{{0, 1, 2}, 9}, {{0, 1, 99}, 9}})},
      {"faces without an index list",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nelement face 1\nproperty uchar red\n"
       "end_header\n0\n5\n"},
      {"cut body", cut(ply_text(vs, {{{0, 1, 2}}}), 4)},
      {"not a PLY file", "obj\n"},
  };
  for (const auto& c : cases) {
    // Only one stderr capture may be open at a time, so the load in between is checked with
    // EXPECT, which goes on to the call that closes it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadPlyModel(&m.m, put("bad.ply", c.text).c_str())) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mesh_bytes(m.m), before) << c.what;
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(err.rfind("RPly: ", 0), 0u) << c.what << ": " << err;
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadPlyModel(&m.m, (dir + "/none.ply").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "RPly: Unable to open file\n");
  EXPECT_EQ(mesh_bytes(m.m), before);

  // colours before the index list, no normals, extra face properties: all slots written,
  // normals zero, uncoloured faces white
  const std::string odd =
      "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty uchar flags\nproperty list uint uint vertex_indices\n"
      "property int extra\nend_header\n";
  std::string bytes = odd;
  const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // The floats and integers are appended as they lie in memory, which matches the little-endian
  // header only on a little-endian machine.
  bytes.append((const char*)pos, sizeof pos);
  // One byte before the index list and four after it belong to properties the mesh has no use for;
  // the loader must step over both by their declared sizes to find the list.
  const uint8_t flags = 7;
  // The count comes first, as a 32-bit value: three indices, 2, 1 and 0.
  const uint32_t list[4] = {3, 2, 1, 0};
  const int32_t extra = -1;
  bytes.append((const char*)&flags, 1).append((const char*)list, sizeof list).append((const char*)&extra, 4);
  Mesh o;
  ASSERT_TRUE(LoadPlyModel(&o.m, put("odd.ply", bytes).c_str()));
  ASSERT_EQ(ni(o.m), 3);
  EXPECT_EQ(o.m.indices[0], 2u);
  EXPECT_EQ(o.m.indices[2], 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(colour(o.m.vertices[i]), 0xFFFFFFFFu);
    EXPECT_EQ(o.m.vertices[i].nor[0], 0.0f);
    EXPECT_EQ(o.m.vertices[i].nor[2], 0.0f);
  }
}

namespace {

// Sum over triangles of (winding normal . vertex normal): positive when the mesh faces outward.
double facing(const QVX_POLY_MODEL& m) {
  double sum = 0;
  // Stops before an incomplete triangle, so an empty mesh gives 0, which the tests do not take as
  // facing outward.
  for (int32_t t = 0; t + 2 < ni(m); t += 3) {
    const QVX_POLY_VERTEX &a = m.vertices[m.indices[t]], &b = m.vertices[m.indices[t + 1]],
                          &c = m.vertices[m.indices[t + 2]];
    const double u[3] = {b.vtx[0] - a.vtx[0], b.vtx[1] - a.vtx[1], b.vtx[2] - a.vtx[2]};
    const double w[3] = {c.vtx[0] - a.vtx[0], c.vtx[1] - a.vtx[1], c.vtx[2] - a.vtx[2]};
    // The cross product of the two edges follows the winding order; swapping two indices of the
    // triangle flips its sign.
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    for (const QVX_POLY_VERTEX* v : {&a, &b, &c})
      sum += n[0] * v->nor[0] + n[1] * v->nor[1] + n[2] * v->nor[2];
  }
  return sum;
}

}  // namespace

// A tetrahedron off the axis with outward normals: mirrored it lies at negative x and still
// faces outward; a slot sharing the arrays keeps the unmirrored mesh.
TEST_F(ModelFiles, MirroredMeshStillFacesOutward) {
  // About 1 / sqrt(3), so each normal has unit length. Three faces add 3k each to facing() and the
  // slanted one takes 3k away, which leaves 6k, about 3.46.
  const float k = 0.57735f;
  const std::vector<V> vs = {
      {2, 0, 0, -k, -k, -k}, {3, 0, 0, k, -k, -k}, {2, 1, 0, -k, k, -k}, {2, 0, 1, -k, -k, k}};
  Mesh m, shared;
  ASSERT_TRUE(LoadPlyModel(
      &m.m, put("tet.ply", ply_text(vs, {{{0, 2, 1}}, {{0, 1, 3}}, {{0, 3, 2}}, {{1, 2, 3}}})).c_str()));
  ASSERT_GT(facing(m.m), 0);
  // Shared before the mirroring, so that MirrorPolyModel meets arrays another slot still uses and
  // has to give m its own.
  AssignPolyModel(&shared.m, &m.m);
  EXPECT_EQ(shared.m.vertices, m.m.vertices);
  MirrorPolyModel(&m.m);
  // Negating x in positions and normals alone would turn the sum to about -3.46; it stays positive
  // only if the winding is reversed as well.
  EXPECT_GT(facing(m.m), 0);
  for (int i = 0; i < 4; ++i) EXPECT_LT(m.m.vertices[i].vtx[0], 0);
  EXPECT_NE(shared.m.vertices, m.m.vertices);
  EXPECT_GT(shared.m.vertices[0].vtx[0], 0) << "the sharing slot is not mirrored";
  EXPECT_GT(facing(shared.m), 0);
  // The comparison is by bytes, so the second call has to restore the index order as well as the
  // signs.
  MirrorPolyModel(&m.m);
  EXPECT_EQ(mesh_bytes(m.m), mesh_bytes(shared.m)) << "twice is the original";
}

TEST_F(ModelFiles, WheelFallbacks) {
  // files present -> for wheels 0..3: 'R' own right file, 'M' mirrored (negative x), 'S<k>'
  // sharing slot k, 'L' own left file (unmirrored, x = 5)
  struct Case {
    // Each file is a name suffix and the x of its triangle: 1 for right-hand files, 5 for
    // left-hand ones. Even wheels are right and odd ones left.
    std::vector<std::pair<const char*, float>> files;
    const char* expect[4];
  } cases[] = {
      {{{".ply", 1}}, {"R", "M", "S0", "S1"}},
      {{{".ply", 1}, {".FL.ply", 5}}, {"R", "L", "S0", "S1"}},
      {{{".R.ply", 1}, {".L.ply", 5}}, {"R", "L", "S0", "S1"}},
      {{{".F.ply", 1}, {".B.ply", 1}}, {"R", "M", "R", "M"}},
      {{{".FR.ply", 1}, {".FL.ply", 5}, {".BR.ply", 1}, {".BL.ply", 5}}, {"R", "L", "R", "L"}},
  };
  for (const Case& c : cases) {
    // A folder for each case, so a file from an earlier case cannot serve as a fallback.
    const std::string d = FreshDir(std::to_string(&c - cases));
    for (auto& [suffix, x] : c.files) WriteFile(d + "/car.tire" + suffix, wheel_ply(x));
    QVX_POLY_MODEL group[4] = {};
    // Ascending order matters: wheels 2 and 3 may share slots 0 and 1, which must be filled by
    // then.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(LoadWheelPly(group, i, (d + "/car.tire").c_str()));
    for (int i = 0; i < 4; ++i) {
      const std::string e = c.expect[i];
      ASSERT_EQ(nv(group[i]), 3) << c.files[0].first << " wheel " << i;
      const float x = group[i].vertices[0].vtx[0];
      if (e[0] == 'S') {
        EXPECT_EQ(group[i].vertices, group[e[1] - '0'].vertices) << i;
        EXPECT_EQ(group[i].indices, group[e[1] - '0'].indices) << i;
      } else {
        // Needed for the front and back files: both have x = 1, so only different arrays show that
        // wheel 2 read its own file.
        for (int j = 0; j < i; ++j) EXPECT_NE(group[i].vertices, group[j].vertices) << i << " owns its mesh";
        EXPECT_EQ(x, e == "R" ? 1.0f : e == "M" ? -1.0f : 5.0f) << c.files[0].first << " wheel " << i;
      }
    }
    for (QVX_POLY_MODEL& m : group) ReleasePolyModel(&m);
  }
  // No wheel file lies directly in dir, so every fallback runs out and the slot stays empty.
  QVX_POLY_MODEL none[4] = {};
  EXPECT_FALSE(LoadWheelPly(none, 0, (dir + "/car.tire").c_str()));
  EXPECT_EQ(nv(none[0]), 0);
}

namespace {

struct VehicleFixture : ModelFiles {
  void SetUp() override {
    // The base class makes the folder, which the vehicle tests need as well.
    ModelFiles::SetUp();
    spec = {};
    spec.length = 4975;
    vehicle = new TQVVehicle(&spec, &input, &layout);
  }
  void TearDown() override { delete vehicle; }
  QV_VEHICLE_SPEC spec;
  QV_VEHICLE_INPUT input{};
  QV_PDC_LAYOUT layout{};
  TQVVehicle* vehicle = nullptr;
};

using Vehicle = VehicleFixture;

// A part of one opaque and one half-transparent triangle (alpha per face).
std::string part_ply(float at, int alpha) {
  // The second triangle lies far out, so a box that wrongly includes it is easy to see: for at = 1
  // it reaches x = -150, y = 250 and z = 300. The triangles share no vertex, so nothing splits and
  // vertices 3 to 5 carry the given alpha.
  return ply_text({{at, at, at, 0, 0, 1},
                   {at + 1, at, at, 0, 0, 1},
                   {at, at + 1, at, 0, 0, 1},
                   {-100 * at - 50, 0, 0, 0, 0, 1},
                   {0, 200 * at + 50, 0, 0, 0, 1},
                   {0, 0, 300, 0, 0, 1}},
                  {{{0, 1, 2}, 10, 20, 30, 255}, {{3, 4, 5}, 10, 20, 30, alpha}});
}

}  // namespace

TEST_F(Vehicle, FullSetAndBoxOfTheOpaqueVertices) {
  const std::string base = dir + "/car";
  WriteFile(base + ".body.ply", part_ply(1, 100));
  // 254 is the highest alpha that is not opaque. If it counted as opaque, the shell would pull the
  // box to x = -250.
  WriteFile(base + ".shell.ply", part_ply(2, 255 - 1));
  WriteFile(base + ".windshields.ply", part_ply(-40, 77));
  WriteFile(base + ".chromeparts.ply", part_ply(-50, 255));
  WriteFile(base + ".clearparts.ply", part_ply(60, 255));
  WriteFile(base + ".rim.ply", wheel_ply(3));
  WriteFile(base + ".tire.ply", wheel_ply(4));
  WriteFile(base + ".caliper.FR.ply", wheel_ply(3.5f));
  ASSERT_EQ(LoadVehiclePly(vehicle, base.c_str()), 1);
  for (int s : {0, 1, 2, 3, 4, 5, 6, 9, 10, 13}) EXPECT_GT(nv(vehicle->mesh[s]), 0) << s;
  // The single caliper file names one wheel, and it is neither mirrored nor shared into the other
  // three slots.
  for (int s : {14, 15, 16}) EXPECT_EQ(nv(vehicle->mesh[s]), 0) << "no caliper file for wheel " << s - 13;
  EXPECT_EQ(vehicle->mesh[7].vertices, vehicle->mesh[5].vertices);
  // box: body (1..2, z 1), shell (2..3, z 2) and the wheels (x from -4 to 4, y and z 0..1);
  // transparent body and shell triangles and the glass, chrome and clear parts stay out
  const float want[6] = {-4, 0, 0, 4, 3, 2};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(vehicle->bbox[k], want[k]) << k;
  // The box above left these vertices out although they end up opaque, so it has to go by the
  // alpha in the file, not by the one stored here.
  EXPECT_EQ(vehicle->mesh[0].vertices[3].col[3], 255) << "transparent body vertices become opaque";
  EXPECT_EQ(vehicle->mesh[1].vertices[5].col[3], 255);
  EXPECT_EQ(vehicle->mesh[2].vertices[3].col[3], 77) << "glass keeps its alpha";
}

TEST_F(Vehicle, WithoutTheShellFileTheMarbeckSetLoads) {
  WriteFile(dir + "/marbeck_body.ply", part_ply(1, 255));
  WriteFile(dir + "/marbeck_shell.ply", part_ply(2, 255));
  WriteFile(dir + "/marbeck_glasses.ply", part_ply(3, 255));
  WriteFile(dir + "/marbeck_wheel.ply", wheel_ply(4));
  // full-set files beside it are not read
  WriteFile(dir + "/car.rim.ply", wheel_ply(3));
  WriteFile(dir + "/car.chromeparts.ply", part_ply(5, 255));
  // There is no car.shell.ply, and that alone selects the other set, even with a car rim file
  // present.
  ASSERT_EQ(LoadVehiclePly(vehicle, (dir + "/car").c_str()), 1);
  for (int s : {0, 1, 2, 9, 10, 11, 12}) EXPECT_GT(nv(vehicle->mesh[s]), 0) << s;
  for (int s : {3, 4, 5, 6, 7, 8, 13, 14, 15, 16}) EXPECT_EQ(nv(vehicle->mesh[s]), 0) << s;
  EXPECT_EQ(vehicle->mesh[10].vertices[0].vtx[0], -4) << "slot 10 mirrored";
  EXPECT_EQ(vehicle->mesh[11].vertices, vehicle->mesh[9].vertices);
  EXPECT_EQ(vehicle->mesh[12].vertices, vehicle->mesh[10].vertices);
}

TEST_F(Vehicle, NoPartFileAnswersZeroAndZoneFilesAreOptional) {
  uint8_t pdc_3d = 1;
  vehicle->pdc_3d = &pdc_3d;
  EXPECT_EQ(LoadVehiclePly(vehicle, (dir + "/none").c_str()), 0);
  EXPECT_EQ(LoadPdcPly(vehicle, (dir + "/none").c_str()), 1);
  EXPECT_EQ(pdc_3d, 0) << "no zone file switches the 3D zones off";
  // Set again, because the call above cleared it and the next check must show that a found zone
  // file leaves it on.
  pdc_3d = 1;
  WriteFile(dir + "/car.pdc.ply", wheel_ply(7));
  EXPECT_EQ(LoadPdcPly(vehicle, (dir + "/car").c_str()), 1);
  EXPECT_EQ(pdc_3d, 1);
  // One file serves all three groups of four slots: the first slot holds it as read, the second
  // mirrored, and the third shares the first.
  for (int g : {17, 21, 25}) {
    EXPECT_EQ(vehicle->mesh[g].vertices[0].vtx[0], 7) << g;
    EXPECT_EQ(vehicle->mesh[g + 1].vertices[0].vtx[0], -7) << g;
    EXPECT_EQ(vehicle->mesh[g + 2].vertices, vehicle->mesh[g].vertices) << g;
  }
}

TEST_F(Vehicle, OutlineIsClosedAndSymmetric) {
  ASSERT_EQ(qv::rcm_length(vehicle->outline), 0) << "the core builds it, not the constructor";
  vehicle->BuildVehicleOutline();
  const vec2_f32* p = vehicle->outline;
  // An ASSERT, since the lines below index up to point 114.
  ASSERT_EQ(qv::rcm_length(p), 115);
  EXPECT_EQ(p[0].x, 0);
  EXPECT_EQ(p[0].y, 4900);
  EXPECT_EQ(p[57].y, 0);
  EXPECT_FLOAT_EQ(p[29].x, -918.54f);
  EXPECT_EQ(p[114].x, p[0].x);
  EXPECT_EQ(p[114].y, p[0].y);
  // Point i pairs with 115 - i, from 2 with 113 up to 57 with 58. Point 1 would pair with 114,
  // which is the closing copy of point 0, so the loop starts at 2.
  for (int i = 2; i <= 57; ++i) {
    EXPECT_EQ(p[115 - i].x, -p[i].x) << i;
    EXPECT_EQ(p[115 - i].y, p[i].y) << i;
  }
  vehicle->BuildVehicleOutline();
  EXPECT_EQ(qv::rcm_length(vehicle->outline), 115) << "replaced, not appended";
}

TEST_F(Vehicle, ScaleToLength) {
  // Filled after the vehicle was built; the vehicle sees the values because it works on this very
  // object. The first seven floats are the ones that scale.
  spec = {4975, 1890, 1480, 3100, 1100, 1619, 1635, 540, -540, 39.98f, 0, 220, {1, 2, 3, 4}, {5, 6}, 7};
  const QV_VEHICLE_SPEC before = spec;
  // The length already matches, so the answer is false and not a byte changes.
  EXPECT_FALSE(vehicle->ScaleToLength(4975));
  EXPECT_EQ(memcmp(&spec, &before, sizeof spec), 0);
  EXPECT_TRUE(vehicle->ScaleToLength(5200));
  const float r = 5200.0f / 4975.0f;
  EXPECT_FLOAT_EQ(spec.length, 5200);
  EXPECT_FLOAT_EQ(spec.width, 1890 * r);
  EXPECT_FLOAT_EQ(spec.height, 1480 * r);
  EXPECT_FLOAT_EQ(spec.wheelbase, 3100 * r);
  EXPECT_FLOAT_EQ(spec.rear_overhang, 1100 * r);
  EXPECT_FLOAT_EQ(spec.front_wheel_track, 1619 * r);
  EXPECT_FLOAT_EQ(spec.rear_wheel_track, 1635 * r);
  // Nineteen floats less the seven scaled ones leave 48 bytes, starting at steering_wheel_cw.
  EXPECT_EQ(memcmp(&spec.steering_wheel_cw, &before.steering_wheel_cw, sizeof spec - 7 * 4), 0)
      << "the other twelve floats stay";
}
