// The engineering tools window: its decisions as tables, the log ring under the log window,
// and the real window in the core as qvsvm-host runs it on the sample, driven by window
// messages on the loop thread.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.h"
#include "calib/qvsvm_evaluation.h"
#include "host/qvsvm_log_ring.h"
#include "host/qvsvm_main.h"
#include "plat_svm_device.h"
#include "qvsvm_engineering_window.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_qv_config.h"
#include "qvsvm_ui_state.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_render_resources.h"
#include "sample.h"
#include "sample_test_support.h"
#include "window_script_support.h"

using namespace qvsvm_test::window_script;

namespace {

// Tests the window in two layers. The first tests call its decision functions and the log ring
// directly and compare the answers with tables. The last one runs the core and works the real
// window through a Script: steps are queued first, s.Run then executes them on the loop thread,
// and a step that answers false is tried again on a later frame. Labels are located by matching
// font glyphs in ImGui's vertex buffers, and what the steps see is copied into locals that are
// checked once the run has ended.
TEST(EngineeringWindowUi, KavisPositionsWrap) {
  struct Case {
    int32_t from;
    int32_t right, left;
  } cases[] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(KavisMoveRight(c.from), c.right) << c.from;
    EXPECT_EQ(KavisMoveLeft(c.from), c.left) << c.from;
  }
  int32_t p = 0;
  for (int i = 0; i < 3; ++i) p = KavisMoveRight(p);
  EXPECT_EQ(p, 0) << "three times right from 0";
}

// Positions 0 and 1 only choose the view mode in the backup record. Position 2 writes that record
// to the file, copies it over the live settings and closes the menu.
TEST(EngineeringWindowUi, KavisEnter) {
  const std::string dir = qvsvm_test::FreshDir();
  ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + dir + "/home/root'"), 0);
  plat_set_device_root(dir.c_str());
  QvUiState& ui = UiState();
  ui = QvUiState{};
  // Starts at the opposite of the expected value, so an Enter that did nothing would fail.
  ui.settings_backup.view_mode = 1;
  ui.settings_backup_position = 0;
  KavisEnter();
  EXPECT_EQ(ui.settings_backup.view_mode, 0);
  ui.settings_backup_position = 1;
  KavisEnter();
  EXPECT_EQ(ui.settings_backup.view_mode, 1);
  EXPECT_FALSE(qvsvm_test::FileExists(dir + kQvConfigPath)) << "only position 2 writes";

  ui.menu_mode = true;
  ui.settings_backup.vehicle_color = 6, ui.settings_backup.pdc_mode = 0, ui.settings_backup.changed = 1;
  ui.settings_backup_position = 2;
  KavisEnter();
  EXPECT_EQ(qvsvm_test::ReadFile(dir + kQvConfigPath), FormatQvConfig(ui.settings_backup));
  EXPECT_EQ(memcmp(&ui.settings, &ui.settings_backup, 11), 0) << "all 11 bytes copied";
  EXPECT_FALSE(ui.menu_mode);
  // No fixture cleans up here. The checks after the root is set are EXPECTs, which do not leave
  // the test, so this reset is reached even when one fails.
  plat_set_device_root(nullptr);
  ui = QvUiState{};
}

// Font scales below 0.3 are raised to it and larger ones pass through. The rate is 1000 divided by
// the frame time in milliseconds, so 16 gives 62.5, and a time of 0 answers 1000 instead of
// dividing by zero.
TEST(EngineeringWindowUi, FontScaleAndFrameRates) {
  const float scales[][2] = {{0.1f, 0.3f}, {0.3f, 0.3f}, {0.29f, 0.3f}, {1.5f, 1.5f}};
  for (const auto& s : scales) EXPECT_FLOAT_EQ(ClampFontScale(s[0]), s[1]) << s[0];
  const float rates[][2] = {{0, 1000}, {16, 62.5f}, {1000, 1}};
  for (const auto& r : rates) EXPECT_FLOAT_EQ(FramesPerSecond(r[0]), r[1]) << r[0];
}

// Yaw is measured in degrees in the x-y plane from +x, and pitch upwards from that plane. For the
// eye at (-4, 0, 3) the distance is the root of 16 + 9, or 5, the yaw 180, and the pitch the
// arcsine of 3 / 5, about 36.87. Where a direction is undefined, on the point or straight above
// it, the free angles are 0.
TEST(EngineeringWindowUi, SphericalEye) {
  struct Case {
    const char* what;
    tag_vec4_f32 eye, at;
    float distance, yaw, pitch;
  } cases[] = {
      {"on the look-at point", {5, 6, 7, 1}, {5, 6, 7, 1}, 0, 0, 0},
      {"straight above", {0, 0, 10, 1}, {0, 0, 0, 1}, 10, 0, 90},
      {"beside, level", {0, 3, 0, 1}, {0, 0, 0, 1}, 3, 90, 0},
      {"behind and up", {-4, 0, 3, 1}, {0, 0, 0, 1}, 5, 180, 36.869898f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SphericalEye s = EyeAroundTarget(c.eye, c.at);
    EXPECT_NEAR(s.distance, c.distance, 1e-4);
    EXPECT_NEAR(s.yaw, c.yaw, 1e-3);
    EXPECT_NEAR(s.pitch, c.pitch, 1e-3);
    tag_vec4_f32 back = c.eye;
    PlaceEyeAroundTarget(s, c.at, &back);
    EXPECT_NEAR(back.x, c.eye.x, 1e-3);
    EXPECT_NEAR(back.y, c.eye.y, 1e-3);
    EXPECT_NEAR(back.z, c.eye.z, 1e-3);
  }
  // an eye on its point, then a distance edit: straight out along x
  const tag_vec4_f32 at = {5, 6, 7, 1};
  // Both angles are 0 for an eye on its target, so a new distance of 100 moves x from 5 to 105 and
  // leaves y and z alone.
  SphericalEye s = EyeAroundTarget(at, at);
  s.distance = 100;
  tag_vec4_f32 eye = at;
  PlaceEyeAroundTarget(s, at, &eye);
  EXPECT_FLOAT_EQ(eye.x, 105);
  EXPECT_FLOAT_EQ(eye.y, 6);
  EXPECT_FLOAT_EQ(eye.z, 7);
  EXPECT_FLOAT_EQ(eye.w, 1) << "w kept";
}

// Seven offsets bound six columns, here 20, 60, 580, 130, 130 and 80 wide, and the last offset
// equals the full width.
TEST(EngineeringWindowUi, AlignedLogColumns) {
  float offsets[7];
  AlignedLogColumns(1000, offsets);
  const float want[7] = {0, 20, 80, 660, 790, 920, 1000};
  for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(offsets[i], want[i]) << i;
}

TEST(EngineeringWindowUi, RowsOfAWrappedRing) {
  LogRing ring;
  // Five lines more than fit. Counters start at 1 and keep counting when old lines drop out, so
  // row 0 then holds counter 6 and the last row holds n.
  const int32_t n = LogRing::kCapacity + 5;
  for (int32_t i = 0; i < n; ++i)
    ring.Append('i', ("line " + std::to_string(i + 1)).c_str(), "f", "a.cpp", i);
  EXPECT_EQ(ring.size(), LogRing::kCapacity);
  const std::vector<LogRingEntry> first = ring.CopyRows(0, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].counter, 6) << "the oldest five were dropped";
  EXPECT_EQ(first[0].message, "line 6");
  EXPECT_EQ(first[1].counter, 7);
  // Five rows are asked for from the last one on; the request is cut to the single row that
  // exists.
  const std::vector<LogRingEntry> last = ring.CopyRows(LogRing::kCapacity - 1, 5);
  ASSERT_EQ(last.size(), 1u) << "no row past the ring";
  EXPECT_EQ(last[0].counter, n);
  // Taking the flag clears it, so many appended lines answer true just once.
  EXPECT_TRUE(ring.TakeNewLine());
  EXPECT_FALSE(ring.TakeNewLine());
  // Each entry is row, start, ring size and expected index. The index is the sum of row and start
  // wrapped at the size: 5 + 3 in a ring of 8 gives 0, and 7 + 7 gives 6.
  const int32_t rows[][4] = {{0, 0, 8, 0}, {5, 0, 8, 5}, {5, 3, 8, 0}, {7, 7, 8, 6}};
  for (const auto& r : rows) EXPECT_EQ(LogRowIndex(r[0], r[1], r[2]), r[3]);
}

TEST(EngineeringWindowUi, LinesFromManyThreadsAllArrive) {
  LogRing ring;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&ring] {
      for (int i = 0; i < 200; ++i) ring.Append('i', "x", "f", "a.cpp", i);
    });
  // All writers are joined before the ring is read. Four threads of 200 lines make 800, and the
  // last row carrying counter 800 shows that no number was lost; the ring must hold at least that
  // many lines.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ring.size(), 800);
  EXPECT_EQ(ring.CopyRows(799, 1).at(0).counter, 800);
}

// --- the window in the core ---

constexpr const char* kTitle = "Quelvo SVM Engineering Tools";

// A glyph of the font drawn as the quad at vertex i (shapes use the white pixel).
bool glyph_quad_at(const ImVector<ImDrawVert>& v, int i) {
  // Callers pass indices before the first and past the last quad, so the range check comes first
  // and answers false. ImGui emits a glyph's corners as top left, top right, bottom right, bottom
  // left, which is why corners 0 and 1 share y and corners 0 and 3 share x.
  if (i < 0 || i + 4 > v.Size) return false;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  return !(v[i].uv.x == white.x && v[i].uv.y == white.y) && v[i].uv.x != v[i + 2].uv.x &&
         v[i].pos.y == v[i + 1].pos.y && v[i].pos.x == v[i + 3].pos.x;
}

// Whether the quads at a and b lie on one text line, b at most a font height right of a.
bool next_on_line(const ImVector<ImDrawVert>& v, int a, int b) {
  // The gap runs from the right edge of a to the left edge of b. A space draws nothing, so a gap
  // of up to one font size still counts as the same text, and -1 allows for slight overlap. Glyph
  // heights differ, so the middles are compared, with half a font size of tolerance.
  const float size = ImGui::GetFontSize();
  const float gap = v[b].pos.x - v[a + 2].pos.x;
  const float dy = (v[b].pos.y + v[b + 2].pos.y - v[a].pos.y - v[a + 2].pos.y) / 2;
  return gap > -1 && gap < size && std::fabs(dy) < size / 2;
}

// Where a label stands whole in the window's last frame: its glyphs with no other glyph
// adjacent on its line ("Cal" is not the "Cal" of "Master Cal UI", "Views" not that of
// "Views BVM").
bool find_whole_label(const char* window, const char* text, ImVec2* at) {
  ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  std::vector<const ImFontGlyph*> glyphs;
  for (const char* c = text; *c; ++c)
    if (*c != ' ') glyphs.push_back(font->FindGlyph((ImWchar)*c));
  // Spaces were left out above because they produce no quad: "Cal view" is searched as seven quads
  // in a row.
  const int n = (int)glyphs.size();
  ImGuiWindow* w = window_named(window);
  if (!w || n == 0) return false;
  const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
  // Advances by one vertex, not four, because shapes between the texts can have any number of
  // vertices and shift the quads off multiples of four.
  for (int i = 0; i + 4 * n <= v.Size; ++i) {
    bool match = true;
    for (int g = 0; g < n && match; ++g) {
      const ImDrawVert& a = v[i + 4 * g];
      const ImDrawVert& c = v[i + 4 * g + 2];
      match = a.uv.x == glyphs[g]->U0 && a.uv.y == glyphs[g]->V0 && c.uv.x == glyphs[g]->U1 &&
              c.uv.y == glyphs[g]->V1;
    }
    if (!match) continue;
    // A glyph directly before or after on the same line means the match is part of a longer label,
    // so the search goes on.
    if (glyph_quad_at(v, i - 4) && next_on_line(v, i - 4, i)) continue;
    const int last = i + 4 * (n - 1), after = i + 4 * n;
    if (glyph_quad_at(v, after) && next_on_line(v, last, after)) continue;
    *at = ImVec2((v[i].pos.x + v[i + 2].pos.x) / 2, (v[i].pos.y + v[i + 2].pos.y) / 2);
    // The point handed back is the middle of the first glyph, not of the whole label. When nothing
    // is found, the caller's point stays untouched.
    return true;
  }
  return false;
}

// A click on a whole label of the engineering window; the wheel over the window scrolls it
// into view first (down, back up from the end). With wanted answering false, no click.
void click_in_window(Script& s, std::function<std::string(TQVSVM*)> label,
                     std::function<bool(TQVSVM*)> wanted = nullptr) {
  // The steps run long after this function has returned, so the position and the skip flag live in
  // shared pointers that the lambdas copy.
  auto at = std::make_shared<ImVec2>();
  auto skip = std::make_shared<bool>(false);
  s.Add("scroll to the label", [=](TQVSVM* core) {
    *skip = wanted && !wanted(core);
    // The condition is asked when the script gets here, not when the step is queued, so it sees
    // the effect of earlier clicks. Down and up then obey the same flag, so neither is sent alone.
    if (*skip) return true;
    ImGuiWindow* w = window_named(kTitle);
    if (!w) return false;
    const ImRect inner = w->InnerClipRect;
    const bool found = find_whole_label(kTitle, label(core).c_str(), at.get());
    // The label must lie at least 12 pixels inside the visible area, so that the click does not
    // land on a row cut off at the edge. The pointer moves there a step before the button goes
    // down.
    if (found && at->y > inner.Min.y + 12 && at->y < inner.Max.y - 12) {
      move(*at);
      return true;
    }
    const ImVec2 over((inner.Min.x + inner.Max.x) / 2, (inner.Min.y + inner.Max.y) / 2);
    move(over);
    const bool up = (found && at->y <= inner.Min.y + 12) || w->Scroll.y >= w->ScrollMax.y - 1;
    wheel(up ? 1 : -1, over);
    // Answering false repeats the step, which searches again once the wheel has taken effect.
    return false;
  });
  s.Add("down", [=](TQVSVM*) {
    if (!*skip) left_down(*at);
    return true;
  });
  s.Add("up", [=](TQVSVM*) {
    if (!*skip) left_up(*at);
    return true;
  });
}
void click_in_window(Script& s, const char* label, std::function<bool(TQVSVM*)> wanted = nullptr) {
  click_in_window(
      s, [label](TQVSVM*) { return std::string(label); }, std::move(wanted));
}

std::string view_node_title(TQVSVM* core, int i) {
  // A missing view or name leaves the part after the colon empty, as in "View 2: ".
  const TQVView* v = core->scene_views[i];
  return "View " + std::to_string(i) + ": " + (v && v->name ? v->name : "");
}

// Every header, tree node and switch that shows more rows clicked open, top to bottom.
void open_everything_by_clicks(Script& s) {
  // Each click opens rows and shifts everything below it, so positions are never worked out ahead;
  // each label is searched when its turn comes.
  for (const char* label :
       {"capture video every sec", "Enable Engineering test about PDC", "Show grid",
        "Eraser for guide line under vehicle bumper", "Cal", "Guide lines & CAN & 3D PDC"})
    click_in_window(s, label);
  // the static guide-line rows, the sensor layout and the second view variant: switched on
  // where they are off
  click_in_window(s, "Static", [](TQVSVM* core) { return !core->switches.static_lines; });
  // A click toggles, so one on a switch that is already on would hide the rows again.
  click_in_window(s, "3D PDC", [](TQVSVM* core) { return !core->switches.pdc_3d; });
  // Titles contain the view's name, known only once the core runs, so a function builds them
  // during the step. The index is captured by value because the loop is over by then.
  for (int i : {2, 3}) click_in_window(s, [i](TQVSVM* core) { return view_node_title(core, i); });
  click_in_window(s, "Car model");
  click_in_window(s, "Views");
  for (int i : {0, 1}) click_in_window(s, [i](TQVSVM* core) { return view_node_title(core, i); });
  for (const char* label : {"Views BVM", "BVM left view", "BVM right view", "2D View Adjust"})
    click_in_window(s, label);
}

// The window's scroll by the wheel to its end (down) or its top.
void scroll_to(Script& s, bool end) {
  s.Add(end ? "scroll to the end" : "scroll to the top", [end](TQVSVM*) {
    ImGuiWindow* w = window_named(kTitle);
    if (!w) return false;
    // the scroll stays on whole pixels
    if (end ? w->Scroll.y >= w->ScrollMax.y - 1 : w->Scroll.y <= 0) return true;
    // The scroll limit is read anew on each try, since the content height changes as nodes open.
    const ImVec2 over = w->InnerClipRect.GetCenter();
    move(over);
    wheel(end ? -2 : 2, over);
    return false;
  });
}

bool window_shown(const char* name) {
  ImGuiWindow* w = window_named(name);
  // ImGui keeps a window's record after the window is no longer submitted, so finding it is not
  // enough; Active tells whether it is still being drawn.
  return w && w->Active;
}

// A gear button: its letter's glyph on the row of "FR", left of it (other labels hold the
// letters too).
bool find_gear_button(char letter, ImVec2* at) {
  ImVec2 fr;
  if (!find_label(kTitle, "FR", &fr)) return false;
  const ImFontGlyph* g = ImGui::GetIO().Fonts->Fonts[0]->FindGlyph((ImWchar)letter);
  for (ImGuiWindow* w : windows_of(kTitle)) {
    const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
    for (int i = 0; i + 4 <= v.Size; ++i) {
      if (v[i].uv.x != g->U0 || v[i].uv.y != g->V0 || v[i + 2].uv.x != g->U1 || v[i + 2].uv.y != g->V1)
        continue;
      const ImVec2 c((v[i].pos.x + v[i + 2].pos.x) / 2, (v[i].pos.y + v[i + 2].pos.y) / 2);
      // The row is matched by the glyph's middle within 2 pixels. Requiring more than 12 pixels to
      // the left keeps the R inside "FR" itself from being taken for the button.
      if (std::fabs(c.y - fr.y) < 2 && c.x < fr.x - 12) {
        *at = c;
        return true;
      }
    }
  }
  return false;
}

// "e" typed on the console: standard input is a pipe while the core runs.
class ConsoleInput {
 public:
  // Descriptor 0 is duplicated before the pipe's read end replaces it, so that it can be put back.
  // open_ becomes true only when all three calls have worked.
  ConsoleInput() {
    if (pipe(fds_) != 0) return;
    saved_ = dup(0);
    if (saved_ >= 0) open_ = dup2(fds_[0], 0) == 0;
  }
  ~ConsoleInput() {
    // Standard input is restored before the pipe is closed, so descriptor 0 goes back to its old
    // source first.
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
    }
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  bool open() const { return open_; }
  bool Type(const char* line) {
    const size_t n = strlen(line);
    // A partial write counts as failure, since the reader needs the complete line with its
    // newline.
    return write(fds_[1], line, n) == (ssize_t)n;
  }

 private:
  // -1 marks a descriptor that was never opened, which the destructor skips.
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  bool open_ = false;
};

struct EngineeringWindowInCore : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    // The test works in its own copy, so nothing it writes reaches the shared sample. The "/."
    // makes cp take the directory's contents, hidden files included.
    ASSERT_EQ(qvsvm_test::Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
    gl_pin_driver();
    saved = Operator();
    UiState() = QvUiState{};
  }
  void TearDown() override {
    // Render state, operator settings, UI state and the evaluation switch are global and outlive
    // the core, so each is reset here.
    ResetFrameRender();
    Operator() = saved;
    UiState() = QvUiState{};
    Evaluation().open = false;
  }
  std::string dir;
  OperatorSettings saved;
};

// What the "Cal view" click left: view 0 over the car, view 1 hidden, the grid shown.
struct CalViewSeen {
  tag_vec4_f32 up{}, target{}, eye{};
  // The layout, visibility and single-camera start values are the opposite of what the test
  // expects, so a reading step that never ran cannot pass.
  rect_f32 layout{1, 1, 1, 1};
  int16_t right = 0, bottom = 0;
  uint8_t view_1_visible = 1, grid_visible = 0;
  float cell[2] = {};
  int32_t range[4] = {};
  bool single_camera_view = true;
};

TEST_F(EngineeringWindowInCore, EveryControlDrawsAndTheMouseDrivesIt) {
  ConsoleInput console;
  ASSERT_TRUE(console.open());
  Script s;
  // A step whose label never appears would repeat for ever; the limit ends the run instead.
  s.FrameLimit(2000);
  // The steps hold references to these locals, which therefore have to live until s.Run returns.
  float font_scale_after = 0;
  char gear_after = 0;
  std::vector<float> columns;
  float child_width = 0;
  CalViewSeen cal;
  bool evaluation_shown = false, evaluation_hidden_after = false;
  s.Add("engineering mode on by \"e\" on the console", [&console](TQVSVM* core) {
    core->ui_window.store(false);
    return console.Type("e\n");
  });
  // The typed line is picked up at some later moment, so this step repeats until the mode is on.
  // The windows do not exist before that.
  s.Add("the console took it", [](TQVSVM* core) { return core->engineering_mode.load(); });
  s.Add("place the windows", [](TQVSVM*) {
    ImGuiWindow* w = window_named(kTitle);
    ImGuiWindow* log = window_named("Log");
    if (!w || !log) return false;
    // The tools window covers x from 0 to 560 and the log starts at 570, so neither hides the
    // other from the mouse.
    ImGui::SetWindowPos(w, ImVec2(0, 0));
    ImGui::SetWindowSize(w, ImVec2(560, 715));
    ImGui::SetWindowPos(log, ImVec2(570, 330));
    ImGui::SetWindowSize(log, ImVec2(705, 385));
    return true;
  });
  s.Wait("placed", 2);
  s.Snapshot("engineering-window.png");
  open_everything_by_clicks(s);
  scroll_to(s, true);
  s.Wait("drawn open", 2);
  s.Snapshot("engineering-window-open.png");
  scroll_to(s, false);
  s.Wait("at the top", 2);
  // a drag to the left on "Font Scale" from 0.5 goes below its floor
  auto at = std::make_shared<ImVec2>();
  float font_scale_before = 0;
  s.Add("Font Scale at 0.5", [&](TQVSVM*) {
    // The scale in use is kept and put back after the drag, so the later steps work on the normal
    // layout.
    font_scale_before = ImGui::GetIO().FontGlobalScale;
    ImGui::GetIO().FontGlobalScale = 0.5f;
    return true;
  });
  s.Wait("drawn at 0.5", 2);
  s.Add("press on Font Scale", [at](TQVSVM*) {
    if (!find_label(kTitle, "Font Scale", at.get())) return false;
    at->x -= 150;  // the field left of its label
    move(*at);
    return true;
  });
  s.Add("down", [at](TQVSVM*) {
    left_down(*at);
    return true;
  });
  // 400 pixels is far more than the way from 0.5 down to 0.3, so the result depends on the clamp
  // and not on the drag speed.
  s.Add("drag left", [at](TQVSVM*) {
    move(ImVec2(at->x - 400, at->y));
    return true;
  });
  s.Add("up", [at](TQVSVM*) {
    left_up(ImVec2(at->x - 400, at->y));
    return true;
  });
  s.Add("read the scale", [&](TQVSVM*) {
    font_scale_after = ImGui::GetIO().FontGlobalScale;
    ImGui::GetIO().FontGlobalScale = font_scale_before;
    return true;
  });
  s.Wait("font back", 2);
  s.Click("R", [](TQVSVM*, ImVec2* at) { return find_gear_button('R', at); });
  s.Add("read the gear", [&](TQVSVM* core) {
    gear_after = core->input->gear;
    return true;
  });
  s.ClickLabel("Log", "Align columns");
  s.Wait("aligned", 2);
  s.Add("read the columns", [&](TQVSVM*) {
    for (ImGuiWindow* w : windows_of("Log/##ScrollingRegion")) {
      // Child windows without columns are passed over. ImGui stores column offsets as fractions of
      // the width, hence the conversion to pixels.
      if (w->ColumnsStorage.empty()) continue;
      ImGuiOldColumns& c = w->ColumnsStorage[0];
      for (int i = 0; i < c.Columns.Size; ++i)
        columns.push_back(ImGui::GetColumnOffsetFromNorm(&c, c.Columns[i].OffsetNorm));
      child_width = w->Size.x;
    }
    return true;
  });
  // the evaluation window comes and goes with its switch, drawn by this window
  click_in_window(s, "Evaluation");
  s.Wait("evaluation drawn", 2);
  s.Add("read the evaluation window", [&](TQVSVM*) {
    evaluation_shown = window_shown("Calibration Evaluation");
    // out of the way of the switch
    if (evaluation_shown) ImGui::SetWindowPos(window_named("Calibration Evaluation"), ImVec2(600, 0));
    return true;
  });
  // The same switch clicked a second time closes the window; the search looks only in the tools
  // window, so the other window's title cannot match.
  click_in_window(s, "Evaluation");
  s.Wait("evaluation gone", 2);
  s.Add("read it gone", [&](TQVSVM*) {
    evaluation_hidden_after = !window_shown("Calibration Evaluation") && !Evaluation().open;
    return true;
  });
  // "Cal view" on the sample car, with a single-camera view that would take view 1's place
  s.Add("a single-camera view", [](TQVSVM*) {
    // Set beforehand so that the check at the end proves the click cleared it.
    Resources().switches.single_camera_view = true;
    return true;
  });
  click_in_window(s, "Cal view");
  s.Add("read the calibration overview", [&](TQVSVM* core) {
    const TQVView* v = core->scene_views[0];
    cal.up = v->up, cal.target = v->target, cal.eye = v->eye, cal.layout = v->layout;
    cal.right = v->viewport.right, cal.bottom = v->viewport.bottom;
    cal.view_1_visible = core->scene_views[1]->visible;
    const TQVGrid& g = core->grid;
    cal.grid_visible = g.visible;
    cal.cell[0] = g.cell_width, cal.cell[1] = g.cell_depth;
    cal.range[0] = g.left, cal.range[1] = g.front, cal.range[2] = g.right, cal.range[3] = g.rear;
    cal.single_camera_view = Resources().switches.single_camera_view;
    return true;
  });
  // Nothing queued above has happened until this call. A run that does not finish stops the test
  // here, before unfilled values are compared.
  ASSERT_TRUE(s.Run(dir));

  EXPECT_FLOAT_EQ(font_scale_after, 0.3f);
  EXPECT_EQ(gear_after, 'R');
  ASSERT_EQ(columns.size(), 7u);
  float want[7];
  AlignedLogColumns(child_width, want);
  // Widths are compared instead of offsets, so a constant shift of the first column drops out; one
  // pixel is allowed for rounding.
  for (int i = 1; i < 7; ++i) EXPECT_NEAR(columns[i] - columns[i - 1], want[i] - want[i - 1], 1.0f) << i;
  // Laying out the columns has to consume the request, or they would be realigned on later frames.
  EXPECT_FALSE(Operator().log_align_request);
  EXPECT_TRUE(evaluation_shown);
  EXPECT_TRUE(evaluation_hidden_after);
  const float L = qvsvm_sample::kVehicleLength;
  // The expected eye is 10000 straight above the middle of the car's length, looking down, with +y
  // pointing up in the picture.
  const tag_vec4_f32 up = {0, 1, 0, 0}, target = {0, L / 2, 0, 1}, eye = {0, L / 2, 10000, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ((&cal.up.x)[i], (&up.x)[i]) << i;
    EXPECT_FLOAT_EQ((&cal.target.x)[i], (&target.x)[i]) << i;
    EXPECT_FLOAT_EQ((&cal.eye.x)[i], (&eye.x)[i]) << i;
    EXPECT_EQ((&cal.layout.left)[i], 0) << i;
  }
  EXPECT_EQ(cal.right, 1600);
  EXPECT_EQ(cal.bottom, 1600);
  EXPECT_EQ(cal.view_1_visible, 0);
  EXPECT_EQ(cal.grid_visible, 1);
  EXPECT_EQ(cal.cell[0], 420);
  EXPECT_EQ(cal.cell[1], 420);
  const int32_t range[4] = {-9, 17, 9, -7};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cal.range[i], range[i]) << i;
  EXPECT_FALSE(cal.single_camera_view);
  for (const char* png : {"engineering-window.png", "engineering-window-open.png"})
    EXPECT_TRUE(qvsvm_test::FileExists(qvx_test::test_path(png))) << png;
}

}  // namespace
