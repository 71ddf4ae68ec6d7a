// The see-through top view on Mesa, with a live top view that draws known squares on the
// ground: the history moves with the vehicle and lies under the live picture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "qvsvm_scene.h"
#include "qvsvm_tptopview.h"

namespace {

// The view: 100 x 200 pixels over y 5000 .. -5000 (left to right) and x -10000 .. 10000
// (bottom to top), 100 mm per pixel.
constexpr int kW = 100, kH = 200;
constexpr float kL = -5000, kR = 5000, kT = 10000, kB = -10000, kMm = 100;

struct Square {
  float x, y;  // ground centre
  uint32_t rgba;
};

// Pixel of the view (column from the left, row from the bottom) that shows ground point (x, y).
void view_pixel(float x, float y, int* col, int* row) {
  *col = (int)std::floor((-y - kL) / kMm);
  *row = (int)std::floor((x - kB) / kMm);
}

struct LiveView;

// Content of the live view: its squares, drawn with the program the view hands over.
struct SquareShape : TQVShape {
  LiveView* owner = nullptr;
  int Draw(void* arg) override;
};

// A top view looking straight down with ground x up the screen, whose content draws squares of
// 1000 mm (10 pixels) on the ground.
struct LiveView {
  TQVView view;
  SquareShape shape;
  tag_mat4_t projection{};
  TGLProgram squares;
  std::vector<Square> shown;

  bool Open(int16_t x, int16_t y) {
    if (squares.Build(gltest::kFlatVertexSource, gltest::kFlatFragmentSource) != 1) return false;
    shape.owner = this;
    shape.IncRefCnt();  // lives in this record, not on the heap
    view.content = &shape;
    view.program = &squares;
    view.perspective = 0;
    view.look_at = 1;
    view.eye = {0, 0, 5000, 1};
    view.centre = {0, 0, 0, 1};
    view.up = {1, 0, 0, 0};
    view.viewport = {x, y, kW, kH};
    view.ortho = {kL, kT, kR, kB};
    view.Refresh(nullptr);
    projection = *view.LocalCoord();
    return true;
  }

  void DrawSquares(TGLProgram* program) {
    const GLint loc = glGetAttribLocation(program->GetHandle(), "aPosition");
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisable(GL_BLEND);
    for (const Square& s : shown) {
      const float h = 500;
      const float v[8] = {s.x - h, s.y - h, s.x + h, s.y - h, s.x - h, s.y + h, s.x + h, s.y + h};
      const tag_vec4_f32 c = {(s.rgba & 0xFF) / 255.0f, ((s.rgba >> 8) & 0xFF) / 255.0f,
                              ((s.rgba >> 16) & 0xFF) / 255.0f, (s.rgba >> 24) / 255.0f};
      program->Uniform("uGlobalColor", 1, &c);
      glVertexAttribPointer((GLuint)loc, 2, GL_FLOAT, GL_FALSE, 8, v);
      glEnableVertexAttribArray((GLuint)loc);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      glDisableVertexAttribArray((GLuint)loc);
    }
  }
};

int SquareShape::Draw(void*) {
  owner->DrawSquares(program);
  return 0;
}

const uint32_t kRed = rgba_word(255, 0, 0, 255), kBlue = rgba_word(0, 0, 255, 255), kNone = 0;

// The colour a frame buffer holds where ground point (x, y) lies.
uint32_t fbo_pixel(TGLFrameBufferObject* f, float x, float y) {
  int col, row;
  view_pixel(x, y, &col, &row);
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, f->GetFrameBuffer());
  const uint32_t px = gl_read_pixel(col, row);
  glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)previous);
  return px;
}

class TopView : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.Open(kW, kH)) << gl.error;
    svm_display_size = {kW, kH};
    // the history: the frame buffer's picture as it is
    ASSERT_EQ(history.Build(gltest::kVertexSource, gltest::kFragmentSource), 1) << log.dump();
    ASSERT_TRUE(live.Open(0, 0)) << log.dump();
  }

  // Draws the top view's picture on the display and reads it back where (x, y) lies.
  uint32_t shown_pixel(TQVTransparentTopview& tv, float x, float y) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, kW, kH);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_BLEND);
    EXPECT_EQ(tv.Draw(&live.projection), 0);
    int col, row;
    view_pixel(x, y, &col, &row);
    return gl_read_pixel(col, row);
  }

  GlHeadless gl;
  qvx_test::LogCapture log;
  TGLProgram history;
  LiveView live;
};

TEST_F(TopView, StraightDriveMovesTheHistoryBackByTheDistance) {
  TQVTransparentTopview tv(&live.view, 0);
  tv.SetProgram(&history);
  tv.Clear();
  EXPECT_EQ(tv.current, 1);
  live.shown = {{2000, 1000, kRed}};
  tv.Update(0, {0, 0}, nullptr);
  EXPECT_EQ(tv.current, 0);
  live.shown = {{-6000, -2000, kBlue}};  // the live picture moves on
  tv.Update(1000, {0, 0}, nullptr);
  EXPECT_EQ(tv.current, 1);

  // frame buffer 0 was rendered last: the red square 10 pixels further down, the live blue one
  TGLFrameBufferObject* last = tv.GetFBO(0);
  EXPECT_EQ(fbo_pixel(last, 1000, 1000), kRed);
  EXPECT_EQ(fbo_pixel(last, 1000 + 400, 1000), kRed);
  EXPECT_EQ(fbo_pixel(last, 1000 + 600, 1000), kNone);
  EXPECT_EQ(fbo_pixel(last, 1000 - 600, 1000), kNone);
  EXPECT_EQ(fbo_pixel(last, 2000 + 400, 1000), kNone);
  EXPECT_EQ(fbo_pixel(last, -6000, -2000), kBlue);
  png_write_rgba_bottom_up(
      qvx_test::test_path("topview_history.png"), kW, kH,
      [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, last->GetFrameBuffer());
        static std::vector<uint8_t> px;
        px = gl_read_rgba(0, 0, kW, kH);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return px.data();
      }(),
      2);
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(TopView, DrawSamplesTheFrameBufferTheLastUpdateDidNotRenderInto) {
  TQVTransparentTopview tv(&live.view, 0);
  tv.SetProgram(&history);
  tv.Clear();
  live.shown = {{2000, 1000, kRed}};
  tv.Update(0, {0, 0}, nullptr);  // into 1
  EXPECT_EQ(shown_pixel(tv, 2000, 1000), kNone);
  live.shown = {};
  tv.Update(0, {0, 0}, nullptr);  // into 0: the red square unmoved under an empty live view
  EXPECT_EQ(shown_pixel(tv, 2000, 1000), kRed);
  EXPECT_EQ(fbo_pixel(tv.GetFBO(0), 2000, 1000), kRed);
  tv.Update(0, {0, 0}, nullptr);
  EXPECT_EQ(shown_pixel(tv, 2000, 1000), kRed);
}

TEST_F(TopView, TurningMovesTheHistoryAboutTheCentre) {
  struct Case {
    float cx, cy;  // centre
    float px, py;  // position
    float distance;
    float wx, wy;  // where the square centre lands
  };
  const double quarter = 5000 * M_PI / 2;
  const Case cases[] = {
      // a quarter turn about a centre 5000 to the left: (2000, 0) - c = (2000, -5000) -> (-5000, -2000)
      {0, 5000, 0, 0, (float)quarter, -5000, 3000},
      // a centre on the position itself: straight back by the distance
      {0, 0, 0, 0, 1000, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cx);
    TQVTransparentTopview tv(&live.view, 0);
    tv.SetProgram(&history);
    tv.Clear();
    live.shown = {{2000, 0, kRed}};
    tv.Update(0, {c.px, c.py}, nullptr);
    live.shown = {};
    const tag_vec2_f32 centre = {c.cx, c.cy};
    tv.Update(c.distance, {c.px, c.py}, &centre);
    EXPECT_EQ(fbo_pixel(tv.GetFBO(0), c.wx, c.wy), kRed);
    EXPECT_EQ(fbo_pixel(tv.GetFBO(0), 2000, 0), kNone);
  }
}

TEST_F(TopView, LiveViewLandsAtTheFrameBufferOriginWhereverItsTileIs) {
  LiveView tile;
  ASSERT_TRUE(tile.Open(37, 21));  // a tile away from the display's corner
  TQVTransparentTopview tv(&tile.view, 0);
  tv.SetProgram(&history);
  tv.Clear();
  tile.shown = {{2000, 1000, kRed}};
  tv.Update(0, {0, 0}, nullptr);
  EXPECT_EQ(fbo_pixel(tv.GetFBO(1), 2000, 1000), kRed);
  EXPECT_EQ(fbo_pixel(tv.GetFBO(1), 2000 - 600, 1000), kNone);
  EXPECT_EQ(tile.view.viewport.x, 37);  // the tile is left as it was
  EXPECT_EQ(tile.view.viewport.y, 21);
}

TEST_F(TopView, EveryTopViewKeepsTheQuadOfItsOwnRectangle) {
  LiveView other;
  ASSERT_TRUE(other.Open(0, 0));
  other.view.ortho = {-100, 400, 300, -200};
  TQVTransparentTopview a(&live.view, 0), b(&other.view, 0);
  // {x, y} = (bottom, -left), (bottom, -right), (top, -left), (top, -right)
  const float want_a[4][2] = {{kB, -kL}, {kB, -kR}, {kT, -kL}, {kT, -kR}};
  const float want_b[4][2] = {{-200, 100}, {-200, -300}, {400, 100}, {400, -300}};
  const float tex[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a.quad[i][0], want_a[i][0]);
    EXPECT_EQ(a.quad[i][1], want_a[i][1]);
    EXPECT_EQ(b.quad[i][0], want_b[i][0]);
    EXPECT_EQ(b.quad[i][1], want_b[i][1]);
    EXPECT_EQ(a.quad[i][2], tex[i][0]);
    EXPECT_EQ(a.quad[i][3], tex[i][1]);
  }
  TQVTransparentTopview c(a);
  EXPECT_EQ(c.quad[3][1], -kR);
  EXPECT_EQ(c.fbo[0].GetFrameBuffer(), a.fbo[0].GetFrameBuffer());
  c = b;
  EXPECT_EQ(c.view, &other.view);
  EXPECT_EQ(c.quad[3][1], -300);
}

TEST_F(TopView, StateAccessorsAndFailures) {
  TQVTransparentTopview fresh;
  EXPECT_EQ(fresh.current, 0);
  EXPECT_EQ(fresh.view, nullptr);
  EXPECT_EQ(fresh.program, nullptr);

  TQVTransparentTopview tv(&live.view, 0);
  EXPECT_EQ(tv.GetFBO(-1), tv.GetFBO(1));
  EXPECT_EQ(tv.GetFBO(-2), tv.GetFBO(0));
  EXPECT_EQ(tv.GetFBO(2), nullptr);
  EXPECT_EQ(tv.GetFBO(-3), nullptr);
  EXPECT_EQ(tv.GetFBO(0)->GetSize().width, kW);
  EXPECT_EQ(tv.GetFBO(1)->GetSize().height, kH);

  // without a program nothing is drawn and no GL state changes
  live.squares.Use();
  glEnable(GL_DEPTH_TEST);
  EXPECT_EQ(tv.Draw(nullptr), -303);
  GLint used = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &used);
  EXPECT_EQ((GLuint)used, live.squares.GetHandle());

  // the depth test is as it was after a draw
  tv.SetProgram(&history);
  EXPECT_EQ(tv.Draw(nullptr), 0);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  glDisable(GL_DEPTH_TEST);
  EXPECT_EQ(tv.Draw(nullptr), 0);
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_EQ(log.size(), 0u) << log.dump();

  // a view without a size cannot have complete frame buffers: logged by name, both of them
  LiveView empty;
  ASSERT_TRUE(empty.Open(0, 0));
  empty.view.viewport.width = 0;
  TQVTransparentTopview broken(&empty.view, 0);
  int named = 0;
  for (const auto& r : log.records())
    if (r.level == 'X' && r.function == "Init" &&
        r.message == "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT" &&
        r.file.find("qvsvm_tptopview") != std::string::npos)
      ++named;
  EXPECT_EQ(named, 2) << log.dump();
}

}  // namespace
