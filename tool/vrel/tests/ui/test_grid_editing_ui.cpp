// The editor used as a user uses it: the sample's car texture in the viewer, its two grids
// ("Hood" right, "Roof" left of it) clicked, dragged and held with window messages, the clock
// advanced by the frames' elapsed milliseconds; results read from the document, the panel and
// the frames read back.
#include "test_dir.h"
#include "ui_driver.h"
#include "vrel_sample.h"

namespace vrel_ui_test {
namespace {

class GridEditingUi : public UiDriver {
 protected:
  void SetUp() override {
    UiDriver::SetUp();
    if (HasFatalFailure()) return;
    const std::string path = qvx_test::test_path("car.png");
    ASSERT_EQ(vrel_sample::WriteSample(path), "");
    ASSERT_TRUE(doc().OpenPath(path.c_str()));
    Frame();
    Frame();
  }
  // A press at from, moved there in steps, released at to (frames of 16 ms).
  void Drag(ImVec2 from, ImVec2 to) {
    MoveTo(from);
    Down(from);
    for (int i = 1; i <= 4; ++i) {
      const ImVec2 p(from.x + (to.x - from.x) * float(i) / 4, from.y + (to.y - from.y) * float(i) / 4);
      mouse_ = p;
      Send(plat_wm::kMouseMove, plat_wm::kMkLButton, int(p.x), int(p.y));
      Frame();
    }
    Up(to);
  }
  void Select(const char* grid, float x, float y) {
    ClickAt(TextureToScreen(x, y));
    ASSERT_STREQ(panel().name, grid);
  }
  // Zoom 2 with the view moved by the pan (screen pixels), shown.
  void ZoomTwo(float pan_x, float pan_y) {
    panel().viewer.zoom = 2;
    panel().viewer.pan_x = pan_x;
    panel().viewer.pan_y = pan_y;
    Frame();
  }
  // The display pixel under a texture point.
  uint32_t PixelAt(float x, float y) {
    const ImVec2 p = TextureToScreen(x, y);
    return Pixel(int(p.x), int(p.y));
  }
};

TEST_F(GridEditingUi, AClickSelectsTheGridThenTheNearerLine) {
  Select("Roof", 441, 200);  // another grid: only selected
  EXPECT_EQ(panel().grid.selected_grid, 1);
  EXPECT_EQ(panel().grid.selected_x_line, -1);
  const struct {
    const char* name;
    float x, y;
    int32_t x_line, y_line;
    const char* tag;
  } cases[] = {
      {"a vertical line alone", 441, 200, 1, -1, "b"},
      {"both, the vertical nearer", 521, 232, 2, -1, "b"},
      {"both, the horizontal nearer", 523, 229, -1, 1, "b"},
      {"the outer vertical line", 600, 300, 3, -1, ""},
  };
  for (const auto& c : cases) {
    ClickAt(TextureToScreen(c.x, c.y));
    EXPECT_EQ(panel().grid.selected_x_line, c.x_line) << c.name;
    EXPECT_EQ(panel().grid.selected_y_line, c.y_line) << c.name;
    EXPECT_STREQ(panel().tag, c.tag) << c.name;
  }
  EXPECT_EQ(panel().segments[0], 3);
  EXPECT_TRUE(panel().axis);
  EXPECT_EQ(panel().dims[0], 1400);
}

TEST_F(GridEditingUi, ACornerDraggedAtZoomTwoMovesHalfAsManyTexturePixels) {
  Select("Hood", 760, 250);
  ZoomTwo(-1000, -300);
  const ImVec2 corner = TextureToScreen(880, 382);
  Drag(corner, ImVec2(corner.x + 50, corner.y + 50));
  EXPECT_EQ(GridMember("Hood", "x"), "[700,768,837,905]");
  EXPECT_EQ(GridMember("Hood", "y"), "[130,218,317,407]");
  EXPECT_EQ(panel().grid.drag_type, 0u);
}

TEST_F(GridEditingUi, TheMinimumXEdgeStopsTwoPixelsBeforeTheMaximum) {
  Select("Hood", 760, 250);
  const ImVec2 edge = TextureToScreen(700, (130 + 382) / 2.0f);
  Drag(edge, ImVec2(edge.x + 400, edge.y));
  EXPECT_EQ(GridMember("Hood", "x"), "[878,879,879,880]");
  EXPECT_EQ(GridMember("Hood", "y"), "[130,210,300,382]");
}

TEST_F(GridEditingUi, ABodyDragMovesEveryLineUnrounded) {
  Select("Hood", 760, 250);
  ZoomTwo(-1000, -100);
  const ImVec2 on_line = TextureToScreen(820, 250);
  Drag(on_line, ImVec2(on_line.x + 5, on_line.y - 3));
  EXPECT_EQ(GridMember("Hood", "x"), "[702.5,762.5,822.5,882.5]");
  EXPECT_EQ(GridMember("Hood", "y"), "[128.5,208.5,298.5,380.5]");
}

TEST_F(GridEditingUi, AHoldOfOverASecondTogglesTagModeAndAnotherGridEndsIt) {
  Select("Roof", 441, 200);
  const ImVec2 at = TextureToScreen(441, 200);
  MoveTo(at);
  Down(at);
  for (int i = 0; i < 11; ++i) Frame(100);  // 1.1 s
  EXPECT_TRUE(panel().grid.tag_mode);
  Up(at);
  EXPECT_TRUE(panel().grid.tag_mode);
  Frame();
  EXPECT_TRUE(Has("Tag##OfLine")) << "tag mode's controls in the tool window";
  // tag mode's picture: leaders, squares and tags of the selected grid
  gl_dump_png(qvx_test::test_path("tag-mode.png"), kW, kH);
  Select("Hood", 760, 250);
  EXPECT_FALSE(panel().grid.tag_mode);
  EXPECT_FALSE(Has("Tag##OfLine"));
}

TEST_F(GridEditingUi, AHoldUnderASecondIsAClick) {
  Select("Roof", 441, 200);
  const ImVec2 at = TextureToScreen(441, 200);
  MoveTo(at);
  Down(at);
  for (int i = 0; i < 9; ++i) Frame(100);
  Up(at);
  EXPECT_FALSE(panel().grid.tag_mode);
  EXPECT_EQ(panel().grid.selected_x_line, 1);
}

TEST_F(GridEditingUi, ATagSquareDraggedMovesItsLine) {
  Select("Roof", 441, 200);
  panel().grid.tag_mode = true;
  Frame();
  // vertical line 2's square: 9 + 9 * 2 pixels below its lower end
  const ImVec2 end = TextureToScreen(520, 342);
  const ImVec2 square(end.x, end.y + 27);
  Drag(square, ImVec2(square.x + 30, square.y + 6));
  EXPECT_EQ(GridMember("Roof", "x"), "[360,440,550,600]");
  EXPECT_EQ(GridMember("Roof", "y"), "[170,230,290,342]");
}

TEST_F(GridEditingUi, TheSelectedGridIsDrawnInRedWithHandlesOverTheTexture) {
  Select("Roof", 441, 200);
  Frame();
  gl_dump_png(qvx_test::test_path("selected.png"), kW, kH);
  // a line of the selected grid in red over the car's red body: redder than the body; a line
  // of the other grid green
  const uint32_t roof_line = PixelAt(440, 300), body = PixelAt(450, 300);
  EXPECT_GT(int(roof_line & 0xff), 200) << std::hex << roof_line;
  EXPECT_LT(int(roof_line >> 8 & 0xff), int(body >> 8 & 0xff) + 10) << std::hex << roof_line;
  const uint32_t hood_line = PixelAt(760, 250), hood_body = PixelAt(770, 250);
  EXPECT_GT(int(hood_line >> 8 & 0xff), int(hood_body >> 8 & 0xff) + 30) << std::hex << hood_line;
  // a handle (green, black border) at the selected grid's maximum corner
  const uint32_t handle = PixelAt(600, 342);
  EXPECT_EQ(handle & 0xffffff, 0x00c800u) << std::hex << handle;
}

}  // namespace
}  // namespace vrel_ui_test
