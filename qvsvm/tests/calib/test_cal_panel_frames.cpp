// The calibration panel and the evaluation window driven frame by frame on a headless UI
// context: pointer moves, wheel steps, clicks and drags go in, the state and the draw lists are
// read back, and the frames are drawn through the OpenGL 3 renderer and read back as pixels.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_ui.h"
#include "calib/qvsvm_evaluation.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "imgui_impl_qvx.h"
#include "qvsvm_operator_settings.h"
#include "qvx/ui/qvx_imgui.h"
#include "sample.h"
#include "scene_test_support.h"
#include "test_dir.h"

namespace {

constexpr int kW = 1280, kH = 900;

// A quad of the draw lists drawn with a texture: where a camera picture went.
struct DrawnImage {
  bool found = false;
  ImVec2 min, max;
};

DrawnImage find_image(ImTextureID texture) {
  DrawnImage out;
  ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.TextureId != texture || cmd.ElemCount == 0) continue;
      out.found = true;
      out.min = ImVec2(1e9f, 1e9f), out.max = ImVec2(-1e9f, -1e9f);
      for (unsigned e = 0; e < cmd.ElemCount; ++e) {
        const ImVec2 p = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + e] + cmd.VtxOffset].pos;
        out.min = ImMin(out.min, p), out.max = ImMax(out.max, p);
      }
    }
  }
  return out;
}

// Vertices of one colour in the draw lists, and their extent.
struct Coloured {
  int count = 0;
  ImVec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
};

Coloured find_colour(ImU32 colour, ImVec2 near = ImVec2(-1, -1), float within = 1e9f) {
  Coloured out;
  ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col != colour) continue;
      if (near.x >= 0 && (std::fabs(v.pos.x - near.x) > within || std::fabs(v.pos.y - near.y) > within))
        continue;
      ++out.count;
      out.min = ImMin(out.min, v.pos), out.max = ImMax(out.max, v.pos);
    }
  return out;
}

ImGuiWindow* child_named(const char* part) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (strstr(w->Name, part)) return w;
  return nullptr;
}

GLuint solid_texture(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px((size_t)w * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return t;
}

class CalibrationPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl_.Open(kW, kH)) << gl_.error;
    ASSERT_TRUE(qv::InitImGui(nullptr, kW, kH));
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetStyle().AntiAliasedLines = false;  // a line segment is one quad
    ImGui::GetStyle().AntiAliasedFill = false;
  }
  void TearDown() override {
    qv::ShutdownImGui();
    Operator() = saved_operator_;
    CalPanel() = saved_panel_;
    cal_param_mask = saved_mask_;
    Evaluation() = saved_evaluation_;
    for (int i = 0; i < kCalPanelViews; ++i) {
      qv::rcm_free(&CalPanelViewOf(i)->mapped);
      *CalPanelViewOf(i) = CalPanelView();
    }
  }
  // One frame: input set by the caller, then the windows the caller draws.
  void Frame(const std::function<void(ImGuiIO&)>& input, const std::function<void()>& draw) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplQvx_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    io.MouseWheel = 0;
    if (input) input(io);
    ImGui::NewFrame();
    draw();
    ImGui::Render();
  }
  // Draws the last frame through the GL renderer; writes it as a PNG of the test.
  void Render(const char* png) {
    glViewport(0, 0, kW, kH);
    glClearColor(0.1f, 0.1f, 0.1f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    gl_dump_png(qvx_test::test_path(png), kW, kH);
  }
  static uint32_t pixel_at(ImVec2 p) { return gl_read_pixel((int)p.x, kH - 1 - (int)p.y); }

  GlHeadless gl_;
  OperatorSettings saved_operator_ = Operator();
  CalPanelSettings saved_panel_ = CalPanel();
  uint32_t saved_mask_ = cal_param_mask;
  EvaluationState saved_evaluation_ = Evaluation();
};

// --- the panel ---

// One camera 200 x 1600 pixels (a picture taller than the image child) with a blue texture.
struct PanelCore {
  TQVSVM core;
  qvsvm_test::SizedDevice dev{200, 1600};
  TQVCamera* camera = new TQVCamera;
  PanelCore() {
    camera->device = &dev.device;
    camera->area = {0, 0, 1, 1};
    camera->Update();
    dev.device.texture = solid_texture(4, 4, 0, 0, 255);
    qv::rcm_named_add(&core.cameras, "front", camera);
  }
  ~PanelCore() { glDeleteTextures(1, &dev.device.texture); }
};

void open_camera_header() {
  ImGuiWindow* w = ImGui::FindWindowByName("Camera Information");
  ASSERT_NE(w, nullptr);
  w->StateStorage.SetInt(w->GetID("Camera 0: front"), 1);
}

TEST_F(CalibrationPanel, CalibrationPanelZoomsPlacesMarkersAndDrawsOverlays) {
  PanelCore p;
  bool open = true;
  auto draw = [&] {
    ImGui::SetWindowPos("Camera Information", ImVec2(400, 0));
    ImGui::SetWindowSize("Camera Information", ImVec2(160, 890));  // narrower than the picture
    process_calib_ui(&p.core, &open);
  };
  Frame(nullptr, draw);
  open_camera_header();
  CalPanelView& view = *CalPanelViewOf(0);
  view.show_markers = true;
  CalAddMarker(p.camera);
  CalAddMarker(p.camera);  // the second is selected
  p.camera->cal_info[0].pos_img = {20, 30};
  for (int i = 0; i < 3; ++i) Frame(nullptr, draw);

  // a 1600-pixel picture at zoom 100: the child is 720 high
  ImGuiWindow* child = child_named("Image##0");
  ASSERT_NE(child, nullptr);
  EXPECT_FLOAT_EQ(child->Size.y, 720);
  const DrawnImage before = find_image(qv::ImGuiTexture(p.dev.device.texture));
  ASSERT_TRUE(before.found);
  EXPECT_FLOAT_EQ(before.max.y - before.min.y, 1600);

  // one wheel step over the picture: zoom 105, the point under the pointer stays
  const ImVec2 pointer(before.min.x + 100, child->Pos.y + 300);
  const ImVec2 point = (pointer - before.min) / 1.0f;
  Frame([&](ImGuiIO& io) { io.MousePos = pointer; }, draw);
  Frame([&](ImGuiIO& io) { io.MouseWheel = 1; }, draw);
  EXPECT_FLOAT_EQ(view.zoom, 105);
  EXPECT_NEAR(view.scroll_x, 100 * 0.05f, 1e-3);
  EXPECT_NEAR(view.scroll_y, 300 * 0.05f, 1e-3);
  Frame(nullptr, draw);
  Frame(nullptr, draw);
  // the library scrolls by whole pixels
  EXPECT_NEAR(child->Scroll.x, view.scroll_x, 1.0f);
  EXPECT_NEAR(child->Scroll.y, view.scroll_y, 1.0f);
  const DrawnImage after = find_image(qv::ImGuiTexture(p.dev.device.texture));
  EXPECT_NEAR((pointer.x - after.min.x) / 1.05f, point.x, 1.0f);
  EXPECT_NEAR((pointer.y - after.min.y) / 1.05f, point.y, 1.0f);

  // a click places the selected marker where the pointer is
  Frame([&](ImGuiIO& io) { io.MouseDown[0] = true; }, draw);
  Frame([&](ImGuiIO& io) { io.MouseDown[0] = false; }, draw);
  const vec2_f32 placed = p.camera->cal_info[1].pos_img;
  EXPECT_NEAR(placed.x, point.x, 1.0f);
  EXPECT_NEAR(placed.y, point.y, 1.0f);
  EXPECT_FLOAT_EQ(p.camera->cal_info[0].pos_img.x, 20);

  // overlays: the selected marker's 7-pixel square, every marker's 3-pixel square
  Frame(nullptr, draw);
  const DrawnImage now = find_image(qv::ImGuiTexture(p.dev.device.texture));
  const ImVec2 at(now.min.x + placed.x * 1.05f, now.min.y + placed.y * 1.05f);
  const Coloured selected = find_colour(IM_COL32(255, 255, 0, 128), at, 10);
  ASSERT_EQ(selected.count, 4);
  EXPECT_NEAR(selected.max.x - selected.min.x, 7, 1e-3);
  const Coloured markers = find_colour(IM_COL32(255, 0, 0, 255));
  EXPECT_EQ(markers.count, 8);  // two squares

  Render("calibration_panel.png");
  // inside the picture where the window shows it, away from the overlays: the blue texture
  const ImRect shown = child->InnerClipRect;
  const ImVec2 inside(shown.Min.x + 60, std::floor((shown.Min.y + shown.Max.y) / 2));
  ASSERT_TRUE(shown.Contains(inside) && inside.y < kH) << "the child shows part of the picture";
  for (const ImVec2 marker : {at, ImVec2(now.min.x + 20 * 1.05f, now.min.y + 30 * 1.05f)})
    ASSERT_GT(ImLengthSqr(marker - inside), 15.0f * 15.0f) << "away from the markers";
  EXPECT_LE(rgba_distance(pixel_at(inside), rgba_word(0, 0, 255, 255)), 2);

  // the close button clears the open flag; nothing is drawn then
  open = false;
  Frame(nullptr, draw);
  EXPECT_FALSE(find_image(qv::ImGuiTexture(p.dev.device.texture)).found);
}

// A drag field, found by scanning its window for the point where the field is hovered, then
// dragged by `dx` pixels a frame for `frames` frames; the value ends within [low, high]. A drag
// starts taking effect past ImGui's 3-pixel threshold, so a 4-frame drag of 1 pixel a frame
// moves the value by one step past where the clamp puts it.
struct DragCase {
  const char* window;
  const char* label;
  std::function<void()> set_start;  // a value, out of range as a file might hold it
  float dx;
  int frames;
  std::function<double()> value;
  double low, high;
};

TEST_F(CalibrationPanel, CalibrationPanelDragsStayInTheirRanges) {
  OperatorSettings& s = Operator();
  const DragCase cases[] = {
      {"Optimization Options", "Search radius", [&] { s.search_radius = 2000; }, -30, 20,
       [&] { return s.search_radius; }, kSearchRadiusMin, kSearchRadiusMin},
      {"Optimization Options", "Search radius", [&] { s.search_radius = 2000; }, -1, 4,
       [&] { return s.search_radius; }, kSearchRadiusMax - 2, kSearchRadiusMax},
      {"Optimization Options", "Search radius", [&] { s.search_radius = 10; }, 30, 20,
       [&] { return s.search_radius; }, kSearchRadiusMax, kSearchRadiusMax},
      {"Optimization Options", "Max outlier", [&] { s.max_outlier = -5; }, 1, 4,
       [&] { return s.max_outlier; }, kMaxOutlierMin, kMaxOutlierMin + 2},
      {"Optimization Options", "Max outlier", [&] { s.max_outlier = 5; }, 30, 20,
       [&] { return s.max_outlier; }, kMaxOutlierMax, kMaxOutlierMax},
      {"Camera Information", "ftol", [&] { s.cal_ftol = 50; }, -1, 4, [&] { return s.cal_ftol; },
       kToleranceMax - 1e-4, kToleranceMax},
      {"Camera Information", "xtol", [&] { s.cal_xtol = 1e-5f; }, -30, 20, [&] { return s.cal_xtol; },
       kToleranceMin, kToleranceMin},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " from a value moved by " + std::to_string(c.dx));
    PanelCore p;
    bool open = true;
    c.set_start();
    auto draw = [&] { process_calib_ui(&p.core, &open); };
    Frame(nullptr, draw);
    ImGuiWindow* w = ImGui::FindWindowByName(c.window);
    ASSERT_NE(w, nullptr);
    ImGui::SetWindowPos(c.window, ImVec2(0, 0));
    ImGui::SetWindowSize(c.window, ImVec2(600, 900));
    ImGui::SetWindowFocus(c.window);  // above the other panel window, which may overlap it
    Frame(nullptr, draw);
    Frame(nullptr, draw);
    // scan for the field under the pointer
    const ImGuiID id = w->GetID(c.label);
    ImVec2 on_field(-1, -1);
    for (float y = 0; y < 900 && on_field.x < 0; y += 4)
      for (float x = 0; x < 600 && on_field.x < 0; x += 25) {
        Frame([&](ImGuiIO& io) { io.MousePos = ImVec2(x, y); }, draw);
        Frame(nullptr, draw);
        if (GImGui->HoveredIdPreviousFrame == id) on_field = ImVec2(x, y);
      }
    ASSERT_GE(on_field.x, 0);
    Frame([&](ImGuiIO& io) { io.MouseDown[0] = true; }, draw);
    for (int i = 1; i <= c.frames; ++i)
      Frame(
          [&](ImGuiIO& io) {
            io.MousePos = ImVec2(on_field.x + c.dx * i, on_field.y);
            io.MouseDown[0] = true;
          },
          draw);
    Frame([&](ImGuiIO& io) { io.MouseDown[0] = false; }, draw);
    EXPECT_GE(c.value(), c.low);
    EXPECT_LE(c.value(), c.high);
    Frame([&](ImGuiIO& io) { io.MousePos = ImVec2(-100, -100); }, draw);
  }
}

// --- the evaluation ---

// The sample's four cameras, each with its own texture, and exact evaluation points.
struct EvaluationCore {
  TQVSVM core;
  qvsvm_test::SizedDevice devs[4] = {{1280, 800}, {1280, 800}, {1280, 800}, {1280, 800}};
  EvaluationCore() {
    for (int i = 0; i < 4; ++i) {
      auto* c = new TQVCamera;
      qvsvm_sample::PoseCamera(c, i, &devs[i].device);
      devs[i].device.texture = solid_texture(4, 4, (uint8_t)(60 * i), 200, 80);
      qv::rcm_named_add(&core.cameras, qvsvm_sample::kCameras[i].name, c);
    }
    EvaluationState& s = Evaluation();
    s.open = true;
    for (int c = 0; c < 4; ++c)
      for (int p = 0; p < kEvalPoints; ++p)
        s.points[c][p] = {400.0f + 60 * (p % 4) + 300 * (p / 4), 300.0f + 40 * (p % 2)};
  }
  ~EvaluationCore() {
    for (auto& d : devs) glDeleteTextures(1, &d.device.texture);
  }
  ImTextureID texture(int i) const { return qv::ImGuiTexture(devs[i].device.texture); }
};

TEST_F(CalibrationPanel, EvaluationGridZoomViewPicksMovesAndPans) {
  EvaluationCore e;
  EvaluationState& s = Evaluation();
  auto draw = [&] {
    ImGui::SetWindowPos("Calibration Evaluation", ImVec2(10, 10));
    ImGui::SetWindowSize("Calibration Evaluation", ImVec2(900, 800));
    DrawCalibrationEvaluation(&e.core);
  };
  for (int i = 0; i < 3; ++i) Frame(nullptr, draw);
  EXPECT_EQ(s.grid_columns, 2);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(find_image(e.texture(i)).found) << i;
  // without results no quadrilaterals; with them red and green ones and the guesses' crosses
  EXPECT_EQ(find_colour(IM_COL32(0, 255, 0, 255)).count, 0);
  s.results = 1;
  Frame(nullptr, draw);
  EXPECT_GE(find_colour(IM_COL32(255, 0, 0, 255)).count, 4 * (4 * 4 + 2 * 4));
  EXPECT_GE(find_colour(IM_COL32(0, 255, 0, 255)).count, 4 * (4 * 4 + 2 * 4));
  Render("evaluation_grid.png");

  // a click on the rear camera's picture opens its zoom view
  const DrawnImage rear = find_image(e.texture(1));
  const ImVec2 on_rear = (rear.min + rear.max) * 0.5f;
  Frame([&](ImGuiIO& io) { io.MousePos = on_rear; }, draw);
  Frame([&](ImGuiIO& io) { io.MouseDown[0] = true; }, draw);
  Frame([&](ImGuiIO& io) { io.MouseDown[0] = false; }, draw);
  EXPECT_EQ(s.zoomed, 1);
  Frame(nullptr, draw);
  const DrawnImage view = find_image(e.texture(1));
  ASSERT_TRUE(view.found);
  EXPECT_FLOAT_EQ(view.max.x - view.min.x, 1280);  // zoom 1: the picture's own size

  // a click within 10 px of point 2 makes it active; the active point's disc is drawn
  auto screen = [&](vec2_f32 p) {
    return ImVec2(view.min.x + p.x * s.zoom[1], view.min.y + p.y * s.zoom[1]);
  };
  const ImVec2 near2 = screen(s.points[1][2]) + ImVec2(4, -3);
  Frame(
      [&](ImGuiIO& io) {
        io.MousePos = near2;
        io.MouseDown[0] = true;
      },
      draw);
  Frame([&](ImGuiIO& io) { io.MouseDown[0] = false; }, draw);
  EXPECT_EQ(s.active, 2);
  Frame(nullptr, draw);
  const Coloured disc = find_colour(IM_COL32(255, 180, 0, 100));
  EXPECT_GT(disc.count, 0);
  EXPECT_NEAR((disc.max.x - disc.min.x) / 2, 15, 0.5f);

  // a click away from every point moves the active one there (no picture: the snap keeps it)
  const ImVec2 away = screen({700, 600});
  Frame(
      [&](ImGuiIO& io) {
        io.MousePos = away;
        io.MouseDown[0] = true;
      },
      draw);
  Frame([&](ImGuiIO& io) { io.MouseDown[0] = false; }, draw);
  EXPECT_NEAR(s.points[1][2].x, 700, 0.01f);
  EXPECT_NEAR(s.points[1][2].y, 600, 0.01f);

  // a wheel step zooms by 5 % about the pointer
  const vec2_f32 under = {(away.x - view.min.x) / s.zoom[1], (away.y - view.min.y) / s.zoom[1]};
  Frame([&](ImGuiIO& io) { io.MouseWheel = 1; }, draw);
  EXPECT_FLOAT_EQ(s.zoom[1], 1.05f);
  Frame(nullptr, draw);
  const DrawnImage zoomed = find_image(e.texture(1));
  EXPECT_NEAR((away.x - zoomed.min.x) / 1.05f, under.x, 0.5f);
  EXPECT_NEAR((away.y - zoomed.min.y) / 1.05f, under.y, 0.5f);

  // a right-button drag pans with the pointer; pressing the right button clears the active point
  const vec2_f32 pan = s.pan[1];
  Frame([&](ImGuiIO& io) { io.MouseDown[1] = true; }, draw);
  EXPECT_EQ(s.active, -1);
  for (int i = 1; i <= 5; ++i)
    Frame(
        [&](ImGuiIO& io) {
          io.MousePos = away + ImVec2(-10.0f * i, -4.0f * i);
          io.MouseDown[1] = true;
        },
        draw);
  Frame([&](ImGuiIO& io) { io.MouseDown[1] = false; }, draw);
  EXPECT_GT(s.pan[1].x, pan.x + 20);
  EXPECT_GT(s.pan[1].y, pan.y + 8);
  Render("evaluation_zoom.png");

  // "Back" returns to the grid
  s.zoomed = -1;
  Frame(nullptr, draw);
  EXPECT_TRUE(find_image(e.texture(0)).found);
}

TEST_F(CalibrationPanel, EvaluationWithFewerCamerasDrawsWhatExists) {
  TQVSVM core;
  qvsvm_test::SizedDevice dev{1280, 800};
  auto* c = new TQVCamera;
  qvsvm_sample::PoseCamera(c, 0, &dev.device);
  qv::rcm_named_add(&core.cameras, "front", c);
  Evaluation().open = true;
  Evaluation().results = 1;
  Evaluation().zoomed = 3;  // a camera that is not there
  auto draw = [&] {
    ImGui::SetWindowSize("Calibration Evaluation", ImVec2(600, 500));
    DrawCalibrationEvaluation(&core);
  };
  Frame(nullptr, draw);
  EXPECT_EQ(Evaluation().zoomed, -1);
  for (int i = 0; i < 3; ++i) Frame(nullptr, draw);
  EXPECT_EQ(Evaluation().grid_columns, 1);
  TQVSVM empty;
  Frame(nullptr, [&] { DrawCalibrationEvaluation(&empty); });
}

}  // namespace
