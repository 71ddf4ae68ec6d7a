// The editor's mouse handling driven frame by frame through a headless ImGui context: the
// pointer and button are written into ImGui's input, the clock advances by each frame's delta.
// ImGui floors the pointer to whole pixels, so the drags here are whole screen pixels.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json.h"
#include "log_capture.h"
#include "vrel_grid.h"

namespace {

// Checks how mouse input selects, moves and resizes grids held in a JSON tree, and what gets drawn
// for them. One fixture owns the ImGui context, the viewer state, the grids and the interaction
// state, and its frame method sends one pointer sample through HandleGridInteraction. Tests load
// the grids first and then set selection or tag mode, because loading resets the interaction
// state. They play clicks, drags or holds and read back line positions, state and log lines. A
// derived fixture also turns drawing on and counts the drawn vertices by colour.
std::vector<float> lines(const var_t* array) {
  std::vector<float> out;
  for (int64_t i = 0; i < grid_line_count(array); ++i) out.push_back(grid_line_value(array, i));
  return out;
}

class GridEditingInteraction : public ::testing::Test {
 protected:
  GridEditingInteraction() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither reads nor writes window settings, so runs do not affect
    // each other.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels;
    int w, h;
    // Fetching the texture builds the font atlas, which NewFrame needs when no renderer backend is
    // there to do it. The pixels themselves are not used.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    viewer_ = qvxImageViewerStateDefault();
    // A non-zero origin and pan make a mix-up of screen and image coordinates show up in the
    // results.
    viewer_.origin_x = 10;
    viewer_.origin_y = 20;
    viewer_.pan_x = -30;
    viewer_.pan_y = 7;
  }
  ~GridEditingInteraction() override {
    var_free(&grids_);
    ImGui::DestroyContext();
  }

  // Replaces the grids and resets the interaction state, so set the selection and tag mode after
  // this call. The zoom in viewer_ survives it, so a loop over cases with different zooms has to
  // set it each time.
  void load(const char* json) {
    var_free(&grids_);
    grids_ = var_json_(json, USTR_ZTERM, false);
    state_ = GridInteraction{};
    frame(ImVec2(700, 500), false);  // the viewer's window exists from here on, so it can be hovered
  }
  // Looked up afresh at each call, because load frees the tree an earlier result came from.
  var_t* member(const char* grid, const char* key) {
    return var_find_rawkey(var_find_rawkey(&grids_, grid, USTR_ZTERM), key, USTR_ZTERM);
  }
  // Uses the zoom of the moment, so set viewer_.zoom before computing a screen point.
  ImVec2 at(float x, float y) { return qvxImageViewerImageToScreen(&viewer_, tag_vec2_f32{x, y}); }

  // Runs one whole ImGui frame. The input is written before NewFrame, which derives clicks and
  // hold times from the change since the previous frame; a press therefore needs an earlier frame
  // with the button up.
  void frame(ImVec2 mouse, bool down, float dt = 1.0f / 60) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.DeltaTime = dt;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("viewer", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground);
    HandleGridInteraction(&viewer_, &grids_, &state_);
    // GetID hashes the name with the current window's ID, so this has to run between Begin and
    // End. The test against 0 rules out the case where no item is active.
    captured_ = ImGui::GetActiveID() != 0 && ImGui::GetActiveID() == ImGui::GetID("grid_drag");
    // Drawing follows the handling, so the vertices show the state this frame's input led to.
    if (draw_) {
      draw_grids(&viewer_, &grids_, state_);
      const ImDrawList* list = ImGui::GetWindowDrawList();
      // Copied out because ImGui resets the window's draw list when the next frame begins it.
      vertices_.assign(list->VtxBuffer.begin(), list->VtxBuffer.end());
    }
    ImGui::End();
    ImGui::EndFrame();
  }
  // Press at `from`, move to `to` over a few frames, release there.
  void drag(ImVec2 from, ImVec2 to) {
    // If the button is already down from an earlier frame, this continues that press instead of
    // starting a new one.
    frame(from, true);
    // Moves in quarters: a drag of 20 pixels passes 5, 10 and 15 and ends exactly on the target,
    // so the release adds no movement.
    for (int i = 1; i <= 4; ++i) frame(from + (to - from) * (float(i) / 4), true);
    frame(to, false);
  }
  void click(ImVec2 p) {
    // The press lasts a single frame of 1/60 s, far below the second that would make it a hold.
    frame(p, true);
    frame(p, false);
  }

  ImageViewerState viewer_;
  GridInteraction state_;
  var_t grids_ = VAR_NULL;
  bool captured_ = false;
  bool draw_ = false;
  std::vector<ImDrawVert> vertices_;  // the viewer window's draw list after the last frame
};

// "a": x = [100, 120, 200], y = [50, 60, 100]; "b" lies right of it.
const char* kTwoGrids =
    "{\"a\": {\"x\": [100, 120, 200], \"y\": [50, 60, 100]},"
    " \"b\": {\"x\": [400, 450], \"y\": [50, 100]}}";

// A press at an image point and the line indices it should leave selected, where -1 means none.
struct ClickCase {
  const char* name;
  float ix, iy;
  int32_t x_line, y_line;
};

TEST_F(GridEditingInteraction, AClickOnTheSelectedGridSelectsTheNearerLine) {
  // The distances decide: (121, 62) is 1 from x = 120 and 2 from y = 60, so the vertical line
  // wins; (122, 61) is the reverse. At (120, 80) the nearest horizontal lines are 20 away, too far
  // to count.
  const std::vector<ClickCase> cases = {
      {"vertical nearer", 121, 62, 1, -1},
      {"horizontal nearer", 122, 61, -1, 1},
      {"equally near: the horizontal", 121, 61, -1, 1},
      {"only a vertical line", 120, 80, 1, -1},
  };
  for (const auto& c : cases) {
    load(kTwoGrids);
    state_.selected_grid = 0;
    click(at(c.ix, c.iy));
    EXPECT_EQ(state_.selected_grid, 0) << c.name;
    EXPECT_EQ(state_.selected_x_line, c.x_line) << c.name;
    EXPECT_EQ(state_.selected_y_line, c.y_line) << c.name;
    EXPECT_EQ(state_.drag_type, 0u) << c.name;
    EXPECT_FALSE(captured_) << c.name;
  }
}

TEST_F(GridEditingInteraction, AClickOnAnotherGridOnlySelectsItAndEndsTagMode) {
  load(kTwoGrids);
  state_.selected_grid = 0;
  state_.tag_mode = true;
  // The point lies exactly on b's line x = 450, yet no line is selected: the first click on
  // another grid only changes the grid.
  click(at(450, 70));
  EXPECT_EQ(state_.selected_grid, 1);
  EXPECT_FALSE(state_.tag_mode);
  EXPECT_EQ(state_.selected_x_line, -1);
  EXPECT_EQ(state_.selected_y_line, -1);
  EXPECT_EQ(lines(member("b", "x")), (std::vector<float>{400, 450}));
}

TEST_F(GridEditingInteraction, ACornerDraggedAtZoomTwoKeepsTheInnerSpacingInWholePixels) {
  viewer_.zoom = 2;
  load(kTwoGrids);
  state_.selected_grid = 0;
  qvx_test::LogCapture log;
  // Pressed separately so that the drag type and the capture can be checked before any movement.
  // The drag below begins at the same point with the button still down and so carries this press
  // on.
  frame(at(200, 100), true);
  EXPECT_EQ(state_.drag_type, 0x183u);
  EXPECT_TRUE(captured_);
  drag(at(200, 100), at(200, 100) + ImVec2(50, 0));
  // 50 screen pixels at zoom 2 are 25 image pixels, so the right edge goes from 200 to 225. The
  // inner line keeps its share of the width: 20 of 100 becomes 25 of 125, hence 125.
  EXPECT_EQ(lines(member("a", "x")), (std::vector<float>{100, 125, 225}));
  EXPECT_EQ(lines(member("a", "y")), (std::vector<float>{50, 60, 100}));
  EXPECT_TRUE(log.contains('i', "SetPressed! - DragType:387(0x183)")) << log.dump();
  EXPECT_TRUE(log.contains('i', "Dragging!")) << log.dump();
  frame(at(225, 100), false);
  EXPECT_TRUE(log.contains('i', "Drop!")) << log.dump();
  EXPECT_EQ(state_.drag_state, 0);
  EXPECT_FALSE(captured_);
}

// A handle of grid "a", the drag applied to it, and the lines expected afterwards.
struct EdgeCase {
  const char* name;
  float ix, iy;  // the handle
  float dx, dy;  // screen pixels at zoom 1
  std::vector<float> x, y;
};

TEST_F(GridEditingInteraction, EdgesStopTwoPixelsBeforeTheOtherEdge) {
  // The dragged edge is held 2 short of the opposite one and inner lines are scaled, then rounded.
  // With min-x at 198 the width is 2, so the inner line falls at 198 + 0.2 * 2 = 198.4 and becomes
  // 198. For the corner, x shrinks to 150..200 and the inner line lands at 150 + 0.2 * 50 = 160.
  const std::vector<EdgeCase> cases = {
      {"min-x past max-x", 100, 75, 300, 0, {198, 198, 200}, {50, 60, 100}},
      {"max-x past min-x", 200, 75, -300, 0, {100, 100, 102}, {50, 60, 100}},
      {"min-y past max-y", 150, 50, 0, 300, {100, 120, 200}, {98, 98, 100}},
      {"max-y past min-y", 150, 100, 0, -300, {100, 120, 200}, {50, 50, 52}},
      {"min corner inwards", 100, 50, 50, 25, {150, 160, 200}, {75, 80, 100}},
  };
  for (const auto& c : cases) {
    load(kTwoGrids);
    state_.selected_grid = 0;
    drag(at(c.ix, c.iy), at(c.ix, c.iy) + ImVec2(c.dx, c.dy));
    EXPECT_EQ(lines(member("a", "x")), c.x) << c.name;
    EXPECT_EQ(lines(member("a", "y")), c.y) << c.name;
  }
}

TEST_F(GridEditingInteraction, ABodyDragMovesTheWholeGridUnrounded) {
  viewer_.zoom = 2;
  load(kTwoGrids);
  state_.selected_grid = 1;
  // The press is on the line x = 120, but outside tag mode the whole grid moves. At zoom 2 the
  // drag is 7.5 by 3.5 image pixels, and the halves are kept: 100 becomes 107.5 and 50 becomes
  // 53.5.
  drag(at(120, 70), at(120, 70) + ImVec2(15, 7));
  EXPECT_EQ(state_.selected_grid, 0);  // a drag outside tag mode selects the dragged grid
  EXPECT_EQ(lines(member("a", "x")), (std::vector<float>{107.5f, 127.5f, 207.5f}));
  EXPECT_EQ(lines(member("a", "y")), (std::vector<float>{53.5f, 63.5f, 103.5f}));
}

// The press is an image point plus a screen offset, so that a tag square outside the grid can be
// hit.
struct TagDragCase {
  const char* name;
  float zoom;
  float ix, iy;  // image point
  float ox, oy;  // screen offset of the press from it
  float dx, dy;  // screen drag
  std::vector<float> x, y;
};

TEST_F(GridEditingInteraction, InTagModeALineOrItsTagSquareMovesThatLineOnly) {
  // Only movement across the line counts, and the result is rounded: at zoom 2, 15 pixels take 120
  // to 127.5, stored as 128, while the 40 pixels along the line are ignored. The squares are
  // pressed 18 pixels below the bottom edge and 27 to the right of the right edge.
  const std::vector<TagDragCase> cases = {
      {"vertical line at zoom 2", 2, 120, 70, 0, 0, 15, 40, {100, 128, 200}, {50, 60, 100}},
      {"horizontal line at zoom 1", 1, 150, 60, 0, 0, 30, -7, {100, 120, 200}, {50, 53, 100}},
      {"tag square of vertical line 1", 1, 120, 100, 0, 18, 10, 0, {100, 130, 200}, {50, 60, 100}},
      {"tag square of horizontal line 2", 2, 200, 100, 27, 0, 0, -20, {100, 120, 200}, {50, 60, 90}},
  };
  for (const auto& c : cases) {
    viewer_.zoom = c.zoom;
    load(kTwoGrids);
    state_.selected_grid = 0;
    state_.tag_mode = true;
    // The offset is added after the conversion to screen pixels, so the zoom does not scale it.
    const ImVec2 p = at(c.ix, c.iy) + ImVec2(c.ox, c.oy);
    drag(p, p + ImVec2(c.dx, c.dy));
    EXPECT_EQ(lines(member("a", "x")), c.x) << c.name;
    EXPECT_EQ(lines(member("a", "y")), c.y) << c.name;
    EXPECT_TRUE(state_.tag_mode) << c.name;
  }
}

// A press of a given length on grid "a", with the grid selected before it and the state expected
// after it.
struct HoldCase {
  const char* name;
  int32_t selected;
  float ix, iy;
  float seconds;
  bool tag_mode;  // afterwards
  int32_t selected_after;
};

// The clock is ImGui's, advanced by the frames' deltas: nothing sleeps.
TEST_F(GridEditingInteraction, HoldingStillOverASecondTogglesTagMode) {
  const std::vector<HoldCase> cases = {
      {"1.1 s on the selected grid", 0, 120, 70, 1.1f, true, 0},
      {"0.9 s is a click", 0, 120, 70, 0.9f, false, 0},
      {"1.1 s on another grid is a click", 1, 120, 70, 1.1f, false, 0},
  };
  for (const auto& c : cases) {
    load(kTwoGrids);
    state_.selected_grid = c.selected;
    const ImVec2 p = at(c.ix, c.iy);
    frame(p, true);
    // The pointer sits one pixel off the press point in each direction, which still has to count
    // as holding still.
    for (int i = 0; i < 10; ++i) frame(p + ImVec2(1, 1), true, c.seconds / 10);
    // This frame and the release add about 0.018 s, so the 0.9 s case ends near 0.92 s, still
    // under a second.
    frame(p, true, 0.001f);
    frame(p, false);
    EXPECT_EQ(state_.tag_mode, c.tag_mode) << c.name;
    EXPECT_EQ(state_.selected_grid, c.selected_after) << c.name;
    EXPECT_EQ(state_.drag_type, 0u) << c.name;
    EXPECT_FALSE(captured_) << c.name;
    // The one-pixel wobble must not have moved any line.
    EXPECT_EQ(lines(member("a", "x")), (std::vector<float>{100, 120, 200})) << c.name;
  }
}

// A frame slower than the press: no frame sees the button held, the release comes in the frame
// after the press, and the press's length decides all the same.
TEST_F(GridEditingInteraction, ALongPressThatNoFrameSawHeldTogglesTagModeAtTheRelease) {
  const std::vector<HoldCase> cases = {
      {"1.6 s on the selected grid", 0, 120, 70, 1.6f, true, 0},
      {"0.9 s is a click", 0, 120, 70, 0.9f, false, 0},
      {"1.6 s on another grid is a click", 1, 120, 70, 1.6f, false, 0},
  };
  for (const auto& c : cases) {
    load(kTwoGrids);
    state_.selected_grid = c.selected;
    const ImVec2 p = at(c.ix, c.iy);
    frame(p, true);
    // The whole length of the press goes into the delta of the release frame, so the button is
    // never seen held in between.
    frame(p, false, c.seconds);
    EXPECT_EQ(state_.tag_mode, c.tag_mode) << c.name;
    EXPECT_EQ(state_.selected_grid, c.selected_after) << c.name;
    EXPECT_EQ(state_.drag_type, 0u) << c.name;
    EXPECT_FALSE(captured_) << c.name;
  }
}

// A press point, a single jump to the release point, and the lines expected on grid "a".
struct OneFrameDragCase {
  const char* name;
  bool tag_mode;
  float zoom;
  int32_t selected;
  ImVec2 press;  // image point
  ImVec2 drag;   // screen
  std::vector<float> x, y;
};

// Pressed, moved and released between two frames: the drag no frame saw held, dropped where the
// button came up, as the same drag over several frames would be.
TEST_F(GridEditingInteraction, ADragThatNoFrameSawHeldEndsWhereTheButtonCameUp) {
  const std::vector<OneFrameDragCase> cases = {
      {"a line in tag mode at zoom 2", true, 2, 0, {120, 70}, {15, 40}, {100, 128, 200}, {50, 60, 100}},
      {"the min corner", false, 1, 0, {100, 50}, {50, 25}, {150, 160, 200}, {75, 80, 100}},
      {"the body of another grid at zoom 2",
       false,
       2,
       1,
       {120, 70},
       {15, 7},
       {107.5f, 127.5f, 207.5f},
       {53.5f, 63.5f, 103.5f}},
  };
  for (const auto& c : cases) {
    viewer_.zoom = c.zoom;
    load(kTwoGrids);
    state_.selected_grid = c.selected;
    state_.tag_mode = c.tag_mode;
    // Made anew for each case after loading, so the drop found below belongs to this case's drag.
    qvx_test::LogCapture log;
    const ImVec2 p = at(c.press.x, c.press.y);
    frame(p, true);
    // The press lasts 1.6 s, long enough for a hold, but the pointer has moved, so it must end as
    // a drag and leave tag mode as it was.
    frame(p + c.drag, false, 1.6f);
    EXPECT_EQ(lines(member("a", "x")), c.x) << c.name;
    EXPECT_EQ(lines(member("a", "y")), c.y) << c.name;
    EXPECT_EQ(state_.tag_mode, c.tag_mode) << c.name;
    EXPECT_EQ(state_.selected_grid, 0) << c.name;
    EXPECT_TRUE(log.contains('i', "Drop!")) << c.name << "\n" << log.dump();
    EXPECT_EQ(state_.drag_state, 0) << c.name;
    EXPECT_FALSE(captured_) << c.name;
  }
}

TEST_F(GridEditingInteraction, ASelectionPastTheGridsIsDroppedAndLinesAreAdded) {
  load("{\"a\": {\"x\": [0, 10], \"y\": [0, 10]}, \"b\": {\"dims\": [1, 2]}}");
  // Two grids are loaded, so index 2 is one past the last.
  state_.selected_grid = 2;
  // The point is a corner of "a", where a press could start a drag; drag_type staying 0 shows that
  // the frame stopped after dropping the selection.
  frame(at(0, 0), true);
  EXPECT_EQ(state_.selected_grid, -1);
  EXPECT_EQ(state_.drag_type, 0u);  // nothing more that frame
  frame(at(0, 0), false);
  EXPECT_EQ(grid_line_count(member("b", "x")), 0);
  EXPECT_NE(member("b", "x"), nullptr);  // the last grid got its line arrays
  EXPECT_NE(member("b", "y"), nullptr);
}

TEST_F(GridEditingInteraction, APressBesideEveryGridChangesNothing) {
  load(kTwoGrids);
  state_.selected_grid = 0;
  // The point is right of and below "a" and left of and below "b", so the press hits neither and
  // the selection stays.
  click(at(300, 300));
  EXPECT_EQ(state_.selected_grid, 0);
  EXPECT_EQ(state_.drag_type, 0u);
  EXPECT_FALSE(captured_);
}

}  // namespace

namespace {

// Lines are drawn without anti-aliasing so that every segment is one quad of four vertices of its
// colour, its width the quad's extent across the line (to float rounding of screen positions).
class GridEditingDrawList : public GridEditingInteraction {
 protected:
  // The base constructor has already created the context, so its style can be changed here.
  // Anti-aliasing would add fringe vertices and break the fixed counts per shape.
  GridEditingDrawList() {
    ImGuiStyle& style = ImGui::GetStyle();
    style.AntiAliasedLines = false;
    style.AntiAliasedLinesUseTex = false;
    style.AntiAliasedFill = false;
    draw_ = true;
  }
  // Counts vertices, not shapes, so a line or a filled rectangle adds four.
  size_t count(ImU32 colour) const {
    return size_t(std::count_if(vertices_.begin(), vertices_.end(),
                                [&](const ImDrawVert& v) { return v.col == colour; }));
  }
  // widths of the quads of one colour
  std::vector<float> widths(ImU32 colour) const {
    std::vector<ImVec2> quad;
    std::vector<float> out;
    for (const ImDrawVert& v : vertices_) {
      // Relies on the vertices of one colour coming in runs of four, so use it only for colours
      // drawn purely as lines or rectangles.
      if (v.col != colour) continue;
      quad.push_back(v.pos);
      if (quad.size() < 4) continue;
      float x0 = quad[0].x, x1 = x0, y0 = quad[0].y, y1 = y0;
      for (const ImVec2& p : quad) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
      }
      // The lines run along the axes, so the shorter side of the bounding box is the line's width.
      out.push_back(std::min(x1 - x0, y1 - y0));
      quad.clear();
    }
    return out;
  }
};

// ImGui packs colours with red in the lowest byte and alpha in the highest, so 0x7800ff00 is green
// with alpha 0x78. Shapes are told apart by exact colour, so a changed drawing colour must be
// changed here too.
constexpr ImU32 kGreen = 0x7800ff00, kRed = IM_COL32(255, 0, 0, 180), kHandle = 0xff00c800;
constexpr ImU32 kLeader = 0x78969696, kXSquare = 0xff00ffff, kYSquare = 0xffffff00;
constexpr ImU32 kIndicatorFill = 0x80808080, kIndicatorOutline = 0xffc8c8c8, kWhite = 0xffffffff;

// A state to draw and the number of shapes of each kind expected from it.
struct DrawCase {
  const char* name;
  int32_t selected;
  bool tag_mode;
  int32_t selected_x;
  size_t red, green, handles, leaders, x_squares, y_squares, indicator_fill;
};

// "a" has 3 + 3 lines, "b" 2 + 2, "c" none (not drawn).
TEST_F(GridEditingDrawList, LinesHandlesTagsAndIndicatorByState) {
  // Red and green always add up to the 10 lines of "a" and "b". Selecting "a" outside tag mode
  // turns its 6 lines red and leaves 4 green; in tag mode only the selected line is red, and each
  // of the 6 lines gets a leader and a square.
  const std::vector<DrawCase> cases = {
      {"nothing selected", -1, false, -1, 0, 10, 0, 0, 0, 0, 0},
      {"a selected", 0, false, -1, 6, 4, 8, 0, 0, 0, 1},
      {"a in tag mode, line 1 selected", 0, true, 1, 1, 9, 0, 6, 3, 3, 1},
      {"a in tag mode, no line selected", 0, true, -1, 0, 10, 0, 6, 3, 3, 1},
      {"the empty grid selected", 2, false, -1, 0, 10, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    load(R"({"a": {"x": [100, 120, 200], "y": [50, 60, 100]}, "b": {"x": [400, 450], "y": [50, 100]},
             "c": {"x": [], "y": [1, 2]}})");
    state_.selected_grid = c.selected;
    state_.tag_mode = c.tag_mode;
    state_.selected_x_line = c.selected_x;
    // The pointer rests away from the grids with the button up, so only the state set above
    // affects the drawing.
    frame(ImVec2(700, 500), false);
    EXPECT_EQ(count(kRed), 4 * c.red) << c.name;
    EXPECT_EQ(count(kGreen), 4 * c.green) << c.name;
    EXPECT_EQ(count(kHandle), 4 * c.handles) << c.name;
    EXPECT_EQ(count(kLeader), 4 * c.leaders) << c.name;
    EXPECT_EQ(count(kXSquare), 4 * c.x_squares) << c.name;
    EXPECT_EQ(count(kYSquare), 4 * c.y_squares) << c.name;
    EXPECT_EQ(count(kIndicatorFill), 18 * c.indicator_fill) << c.name;     // six triangles
    EXPECT_EQ(count(kIndicatorOutline), 48 * c.indicator_fill) << c.name;  // twelve segments
    for (float w : widths(kRed)) EXPECT_NEAR(w, 1.5f, 1e-3) << c.name;
    for (float w : widths(kGreen)) EXPECT_NEAR(w, 1.0f, 1e-3) << c.name;
    for (float w : widths(kLeader)) EXPECT_NEAR(w, 1.0f, 1e-3) << c.name;
  }
}

// The handles sit centred on the corners and edge midpoints, 11 pixels wide.
TEST_F(GridEditingDrawList, HandlesAreElevenPixelsAtTheCornersAndMidpoints) {
  viewer_.zoom = 2;
  load(R"({"a": {"x": [100, 120, 200], "y": [50, 60, 100]}})");
  state_.selected_grid = 0;
  frame(ImVec2(700, 500), false);
  std::vector<ImVec2> centres;
  std::vector<ImVec2> quad;
  for (const ImDrawVert& v : vertices_) {
    if (v.col != kHandle) continue;
    quad.push_back(v.pos);
    if (quad.size() < 4) continue;
    // ImGui writes a rectangle's corners in order around it, so vertices 0 and 2 are opposite and
    // give both size and centre.
    EXPECT_NEAR(quad[2].x - quad[0].x, 11, 1e-3);
    EXPECT_NEAR(quad[2].y - quad[0].y, 11, 1e-3);
    centres.push_back(ImVec2((quad[0].x + quad[2].x) / 2, (quad[0].y + quad[2].y) / 2));
    quad.clear();
  }
  ASSERT_EQ(centres.size(), 8u);
  // Three positions each way make nine points, and leaving out the centre gives the eight handles.
  // The midpoint 150 is halfway between the outer lines; the inner line at 120 has no handle.
  for (float ix : {100.0f, 150.0f, 200.0f})
    for (float iy : {50.0f, 75.0f, 100.0f}) {
      if (ix == 150 && iy == 75) continue;
      const ImVec2 p = at(ix, iy);
      EXPECT_TRUE(
          std::any_of(centres.begin(), centres.end(), [&](ImVec2 c) { return c.x == p.x && c.y == p.y; }))
          << ix << ", " << iy;
    }
}

// Tag texts are drawn outlined in tag mode only, and only for non-empty strings.
TEST_F(GridEditingDrawList, TagTextsInTagMode) {
  const char* tagged =
      R"({"a": {"x": [100, 200], "y": [50, 100], "x_tag": ["door", null], "y_tag": ["", 7]}})";
  const char* plain = R"({"a": {"x": [100, 200], "y": [50, 100]}})";
  load(plain);
  state_.selected_grid = 0;
  state_.tag_mode = true;
  frame(ImVec2(700, 500), false);
  // Taken from a grid without tags as the baseline: five letters of one quad each, 20 vertices.
  const size_t letters_only = count(kWhite);  // the indicator's letters
  EXPECT_EQ(letters_only, 4 * 5u);
  load(tagged);
  state_.selected_grid = 0;
  frame(ImVec2(700, 500), false);
  EXPECT_EQ(count(kWhite), letters_only);  // not in tag mode
  state_.tag_mode = true;
  frame(ImVec2(700, 500), false);
  // Only "door" can add white vertices, since the other tags are null, empty or a number. The
  // exact number is left open because it depends on how the outline is drawn.
  EXPECT_GT(count(kWhite), letters_only);  // "door" outlined in white
}

}  // namespace
