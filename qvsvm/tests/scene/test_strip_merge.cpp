// Merging the flat runs of a mesh's strips: which runs merge, what stays as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "scene/qvsvm_strip_merge.h"

namespace {

constexpr int kRows = 6;  // points per column

// A grid of columns of kRows points each, the point of column c and row j placed by `at`,
// coloured by `colour` (alpha byte), and the strip indices between each pair of neighbouring
// columns as the surround grid emits them.
struct Grid {
  std::vector<QV_V3C> vertices;
  std::vector<uint16_t> indices;
};

Grid make_grid(int columns, const std::function<void(int, int, float*)>& at,
               const std::function<uint8_t(int, int)>& colour) {
  Grid g;
  for (int c = 0; c < columns; ++c)
    for (int j = 0; j < kRows; ++j) {
      float p[3];
      at(c, j, p);
      g.vertices.push_back({p[0], p[1], p[2], 255, 255, 255, colour(c, j)});
    }
  for (int c = 0; c + 1 < columns; ++c)
    for (int j = 0; j + 1 < kRows; ++j) {
      const int p = c * kRows + j, q = (c + 1) * kRows + j;
      for (int i : {p, q + 1, q, p, p + 1, q + 1}) g.indices.push_back((uint16_t)i);
    }
  return g;
}

// Twice the summed area of the triangles, each counted with its turn about +z.
double turned_area(const std::vector<uint16_t>& idx, const std::vector<QV_V3C>& v) {
  double sum = 0;
  for (size_t i = 0; i + 3 <= idx.size(); i += 3) {
    const QV_V3C &a = v[idx[i]], &b = v[idx[i + 1]], &c = v[idx[i + 2]];
    sum += (double)(b.x - a.x) * (c.y - a.y) - (double)(b.y - a.y) * (c.x - a.x);
  }
  return sum;
}

void flat(int c, int j, float* p) {  // columns fanning out from near the origin, on the floor
  const float angle = 0.3f + 0.087f * (float)c;
  const float r = 1700.0f + 200.0f * (float)j;
  p[0] = r * std::cos(angle), p[1] = r * std::sin(angle), p[2] = 0;
}
uint8_t opaque(int, int) { return 255; }

struct Case {
  const char* name;
  std::function<void(int, int, float*)> at;
  std::function<uint8_t(int, int)> colour;
  bool colour_used;
  std::vector<int> runs;  // the merged quads of each strip, rows each, in order
};

}  // namespace

// Each strip's quads come out as few quads as keep every column straight and in order, every
// point in the quad's plane and (when the colour is drawn) one colour; the area and its turn
// stay as they were.
TEST(MergeFlatStrips, MergesEachFlatRunOfAStripIntoOneQuad) {
  const std::vector<Case> cases = {
      {"flat fan", flat, opaque, true, {5, 5}},
      {"bent at row 2",
       [](int c, int j, float* p) {
         flat(c, j, p);
         if (j > 2) p[0] += 150.0f * (float)(j - 2);
       },
       opaque,
       true,
       {2, 3, 2, 3}},
      {"curved up like a bowl's wall",
       [](int c, int j, float* p) {
         flat(c, j, p);
         p[2] = 40.0f * (float)(j * j);
       },
       opaque,
       true,
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"columns at different heights, each straight: twisted",
       [](int c, int j, float* p) {
         flat(c, j, p);
         p[2] = (float)(c * j) * 30.0f;
       },
       opaque,
       true,
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"a flat vertical wall",
       [](int c, int j, float* p) { p[0] = 100.0f * (float)c, p[1] = 0, p[2] = 50.0f * (float)j; },
       opaque,
       true,
       {5, 5}},
      {"alpha ramp across the columns, drawn",
       flat,
       [](int c, int) { return (uint8_t)(c * 100); },
       true,
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"alpha ramp across the columns, colour not drawn",
       flat,
       [](int c, int) { return (uint8_t)(c * 100); },
       false,
       {5, 5}},
      {"alpha ramp along the columns, drawn",
       flat,
       [](int, int j) { return (uint8_t)(j * 40); },
       true,
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"a point stepping back along its column",
       [](int c, int j, float* p) { flat(c, j == 3 ? 1 : j, p); },
       opaque,
       true,
       {2, 1, 2, 2, 1, 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Grid g = make_grid(3, k.at, k.colour);
    std::vector<uint16_t> out;
    ASSERT_TRUE(MergeFlatStrips(g.indices.data(), (int32_t)g.indices.size(), g.vertices.data(),
                                (int32_t)g.vertices.size(), k.colour_used, &out));
    std::vector<uint16_t> expected;
    int strip = 0, row = 0;
    for (int rows : k.runs) {
      const int p = strip * kRows + row, q = (strip + 1) * kRows + row;
      for (int i : {p, q + rows, q, p, p + rows, q + rows}) expected.push_back((uint16_t)i);
      row += rows;
      if (row == kRows - 1) ++strip, row = 0;
    }
    EXPECT_EQ(out, expected);
    EXPECT_NEAR(turned_area(out, g.vertices), turned_area(g.indices, g.vertices),
                1e-6 * std::fabs(turned_area(g.indices, g.vertices)));
  }
}

// Triangles that are not a strip's quads (the apron's, a lone triangle, a cut-off tail) are
// copied in their place; an index past the vertices refuses the whole list.
TEST(MergeFlatStrips, CopiesOtherTrianglesAndRefusesIndicesPastTheVertices) {
  const Grid g = make_grid(2, flat, opaque);
  std::vector<uint16_t> idx = {0, 7, 1};  // a lone triangle first
  idx.insert(idx.end(), g.indices.begin(), g.indices.end());
  idx.insert(idx.end(), {2, 3, 9, 4, 5});  // a triangle of no strip, then a tail of two
  std::vector<uint16_t> out;
  ASSERT_TRUE(MergeFlatStrips(idx.data(), (int32_t)idx.size(), g.vertices.data(), (int32_t)g.vertices.size(),
                              true, &out));
  const std::vector<uint16_t> expected = {0, 7, 1, 0, 11, 6, 0, 5, 11, 2, 3, 9, 4, 5};
  EXPECT_EQ(out, expected);

  idx[4] = (uint16_t)g.vertices.size();
  EXPECT_FALSE(MergeFlatStrips(idx.data(), (int32_t)idx.size(), g.vertices.data(), (int32_t)g.vertices.size(),
                               true, &out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(MergeFlatStrips(nullptr, 0, nullptr, 0, true, &out));
  EXPECT_TRUE(out.empty());
}
