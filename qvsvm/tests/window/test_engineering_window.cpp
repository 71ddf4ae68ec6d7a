// The engineering tools as a person uses them: qvsvm-host on the sample in a full-HD window of an
// X server of the test's own, driven by XTest input (xdotool: a key, clicks with no hold) and
// read back from screenshots, from the host's output, the core's log and the UI's ini file.
//
// Controls are found by reading the screen: a label is drawn in the UI font at the core's size,
// so the test renders the label's text with the same font file and looks for that picture on the
// screen, or in the lines below a label found before (normalised cross-correlation). Check boxes,
// buttons and lines then follow from ImGui's default style (the core keeps its sizes), not from
// pixel positions. The windows' rectangles are read from the ini file ImGui writes at the end.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qvx/ui/qvx_imgui.h"
#include "test_dir.h"
#include "window_test_support.h"  // last: the X headers' macros

#include <X11/Xatom.h>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr const char* kTools = "Quelvo SVM Engineering Tools";
constexpr const char* kEvaluation = "Calibration Evaluation";
constexpr const char* kCameraInformation = "Camera Information";
constexpr const char* kOptimization = "Optimization Options";

using qvsvm_window::Clock;
using qvsvm_window::Count;
using qvsvm_window::ReadText;

// --- the screen ---

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Screen {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> luma;  // (r + g + b) / 3 a pixel, for reading text
  Rgb At(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return {};
    const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    return {p[0], p[1], p[2]};
  }
  int Luma(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0 : luma[size_t(y) * w + x]; }
  bool Save(const std::string& path) const {
    return w > 0 && stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
  }
};

// The root window of the display, which the host's window fills from (0, 0).
Screen Grab(const std::string& display) {
  Screen s;
  s.rgb = qvsvm_window::GrabRgb(display, kWidth, kHeight);
  if (s.rgb.empty()) return s;
  s.w = kWidth, s.h = kHeight;
  s.luma.resize(size_t(s.w) * s.h);
  for (size_t i = 0; i < s.luma.size(); ++i)
    s.luma[i] = uint8_t((s.rgb[i * 3] + s.rgb[i * 3 + 1] + s.rgb[i * 3 + 2]) / 3);
  return s;
}

// The dark style's fills of frames, buttons, headers and the focused title bar: blue over the
// windows' near-black background, which the scene shows through only a little.
bool Bluish(Rgb p) { return p.b >= 60 && p.b - p.r >= 30; }
// A check box's tick: the style's check-mark blue at full strength.
bool TickBlue(Rgb p) { return p.b >= 200 && p.r <= 120; }

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  int Right() const { return x + w; }
  int Bottom() const { return y + h; }
  int CentreX() const { return x + w / 2; }
  int CentreY() const { return y + h / 2; }
};

constexpr Box kEverywhere = {0, 0, kWidth, kHeight};

// Pixels that differ between two screenshots inside the box.
int Changed(const Screen& a, const Screen& b, const Box& box) {
  int n = 0;
  for (int y = std::max(box.y, 0); y < std::min(box.Bottom(), a.h); ++y)
    for (int x = std::max(box.x, 0); x < std::min(box.Right(), a.w); ++x) {
      const Rgb p = a.At(x, y), q = b.At(x, y);
      n += p.r != q.r || p.g != q.g || p.b != q.b;
    }
  return n;
}

int CountPixels(const Screen& s, const Box& box, bool (*is)(Rgb)) {
  int n = 0;
  for (int y = box.y; y < box.Bottom(); ++y)
    for (int x = box.x; x < box.Right(); ++x) n += is(s.At(x, y));
  return n;
}

// --- the UI's ini file: each window's rectangle as ImGui last saved it ---

std::map<std::string, Box> ReadIni(const std::string& path) {
  std::map<std::string, Box> windows;
  std::istringstream in(ReadText(path));
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.rfind("[Window][", 0) == 0 && line.back() == ']') {
      name = line.substr(9, line.size() - 10);
      windows[name];
    } else if (!name.empty() && line.rfind("Pos=", 0) == 0) {
      sscanf(line.c_str(), "Pos=%d,%d", &windows[name].x, &windows[name].y);
    } else if (!name.empty() && line.rfind("Size=", 0) == 0) {
      sscanf(line.c_str(), "Size=%d,%d", &windows[name].w, &windows[name].h);
    }
  }
  return windows;
}

// --- labels: their text rendered in the UI font and looked for on the screen ---

class UiFont {
 public:
  bool Load(const std::string& path, float pixels) {
    bytes_ = ReadText(path);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
    if (bytes_.empty() || !stbtt_InitFont(&font_, data, stbtt_GetFontOffsetForIndex(data, 0))) return false;
    scale_ = stbtt_ScaleForPixelHeight(&font_, pixels);
    int descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&font_, &ascent_, &descent, &gap);
    height_ = int(std::ceil((ascent_ - descent) * scale_));
    return true;
  }

  // The text as ImGui lays it out (pen advancing by each glyph's advance, no kerning), white on
  // black, one byte a pixel; its rows are the font's line, top at the line's top.
  struct Picture {
    int w = 0, h = 0;
    std::vector<float> luma;
  };
  Picture Render(const std::string& text) const {
    Picture p;
    float pen = 0;
    for (char c : text) {
      int advance = 0, bearing = 0;
      stbtt_GetCodepointHMetrics(&font_, c, &advance, &bearing);
      pen += advance * scale_;
    }
    p.w = int(std::ceil(pen)) + 1, p.h = height_;
    p.luma.assign(size_t(p.w) * p.h, 0);
    const float baseline = ascent_ * scale_;
    pen = 0;
    for (char c : text) {
      int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      stbtt_GetCodepointHMetrics(&font_, c, &advance, &bearing);
      const float shift = pen - std::floor(pen);
      stbtt_GetCodepointBitmapBoxSubpixel(&font_, c, scale_, scale_, shift, 0, &x0, &y0, &x1, &y1);
      const int gw = x1 - x0, gh = y1 - y0;
      if (gw > 0 && gh > 0) {
        std::vector<unsigned char> glyph(size_t(gw) * gh);
        stbtt_MakeCodepointBitmapSubpixel(&font_, glyph.data(), gw, gh, gw, scale_, scale_, shift, 0, c);
        for (int y = 0; y < gh; ++y)
          for (int x = 0; x < gw; ++x) {
            const int px = int(std::floor(pen)) + x0 + x, py = int(std::lround(baseline)) + y0 + y;
            if (px < 0 || py < 0 || px >= p.w || py >= p.h) continue;
            float& v = p.luma[size_t(py) * p.w + px];
            v = std::min(255.0f, v + glyph[size_t(y) * gw + x]);
          }
      }
      pen += advance * scale_;
    }
    return p;
  }

 private:
  std::string bytes_;
  stbtt_fontinfo font_{};
  float scale_ = 1;
  int ascent_ = 0, height_ = 0;
};

struct Found {
  Box box;  // the label's line: its top-left where ImGui placed the text, the picture's size
  double score = -1;
};

// Normalised cross-correlation of the picture with the screen's brightness at (x, y), the
// picture inside the screen. Raw rows: the tests build without optimisation, and a search scores
// thousands of places.
double Correlate(const Screen& s, const UiFont::Picture& p, int x, int y, double p_mean, double p_norm) {
  double sum = 0, sum_sq = 0, cross = 0;
  const int n = p.w * p.h;
  for (int j = 0; j < p.h; ++j) {
    const uint8_t* row = s.luma.data() + size_t(y + j) * s.w + x;
    const float* picture = p.luma.data() + size_t(j) * p.w;
    for (int i = 0; i < p.w; ++i) {
      const double v = row[i];
      sum += v, sum_sq += v * v;
      cross += v * (picture[i] - p_mean);
    }
  }
  const double var = sum_sq - sum * sum / n;
  return var > 0 ? cross / std::sqrt(var * p_norm) : 0;
}

// Where the screen shows the text best, its line's top-left corner within the box `starts`.
// Only places whose brightest picture pixels fall on bright screen pixels are scored: text is
// light on the dark style's fills.
Found FindLabel(const Screen& s, const UiFont& font, const std::string& text, const Box& starts) {
  const UiFont::Picture p = font.Render(text);
  double mean = 0;
  for (float v : p.luma) mean += v;
  mean /= double(p.luma.size());
  double norm = 0;
  for (float v : p.luma) norm += (v - mean) * (v - mean);
  // the full-strength pixels of the picture, a few of them spread over its width
  std::vector<std::pair<int, int>> probes;
  for (int x = 0; x < p.w && probes.size() < 6; x += std::max(1, p.w / 6))
    for (int xx = x; xx < std::min(p.w, x + std::max(1, p.w / 6)); ++xx) {
      int best_y = -1;
      for (int y = 0; y < p.h; ++y)
        if (p.luma[size_t(y) * p.w + xx] >= 250) best_y = y;
      if (best_y >= 0) {
        probes.push_back({xx, best_y});
        break;
      }
    }
  std::vector<size_t> offsets;
  for (const auto& [px, py] : probes) offsets.push_back(size_t(py) * s.w + px);
  Found best;
  const int x_end = std::min(starts.Right(), s.w - p.w + 1), y_end = std::min(starts.Bottom(), s.h - p.h + 1);
  for (int y = std::max(starts.y, 0); y < y_end; ++y)
    for (int x = std::max(starts.x, 0); x < x_end; ++x) {
      const uint8_t* at = s.luma.data() + size_t(y) * s.w + x;
      bool lit = true;
      for (size_t k = 0; k < offsets.size() && lit; ++k) lit = at[offsets[k]] >= 100;
      if (!lit) continue;
      const double score = Correlate(s, p, x, y, mean, norm);
      if (score > best.score) best = {{x, y, p.w, p.h}, score};
    }
  return best;
}

// --- the run ---

// A label found is one the screen shows: its picture matches the screen that well.
constexpr double kReadable = 0.6;

class EngineeringWindow : public ::testing::Test, public qvsvm_window::HostWindow {
 public:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool"})
      if (!qvsvm_window::OnPath(program)) GTEST_SKIP() << program << " is not installed";
    started_ = Clock::now();
    // a check may grab and search the whole screen: at most every 200 ms, and the picture
    // settles over that time (Settled)
    poll_ms_ = 200;
    checks_at_draws_ = false;
    ASSERT_NO_FATAL_FAILURE(StartXServer());
    dir_ = qvx_test::test_path("sample");
    std::string made;  // the host writes its window layout into the sample: a copy of its own
    ASSERT_TRUE(qvx_test::copy_generated(QVSVM_MAKE_SAMPLE_PATH, "--display 1920x1080", dir_, &made)) << made;
    ASSERT_TRUE(font_.Load(dir_ + "/" + qv::kImGuiFontFile, qv::kImGuiFontPixels * qv::kImGuiFontScale))
        << "the sample's UI font";
  }

  void TearDown() override {
    StopAll();
    printf("[ window ] the run took %.1f s\n", Seconds());
  }

  void StartHost() { HostWindow::StartHost("1920x1080", Out(), Err()); }

  std::string Out() const { return qvx_test::test_path("host-out.txt"); }
  std::string Err() const { return qvx_test::test_path("host-err.txt"); }
  std::string IniPath() const { return dir_ + "/" + qv::kImGuiIniFile; }
  std::string Shot(const std::string& name) const { return qvx_test::test_path(name); }
  std::string Story() const {
    return "\n--- host output (tail) ---\n" + Tail(ReadText(Out())) + "\n--- core log (tail) ---\n" +
           Tail(Log());
  }
  static std::string Tail(const std::string& text) {
    return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
  }

  // The screen once the box has stopped changing (the pointer parked first, so that no control
  // is drawn hovered): four grabs in a row alike. A settle of the picture, not a timing: the
  // checks that follow wait for what they look for.
  Screen Settled(const Box& box) {
    Xdo("mousemove 1910 1070");
    Screen last = Grab(display_);
    int alike = 1;
    WaitUntil([&] {
      const Screen now = Grab(display_);
      alike = Changed(last, now, box) == 0 ? alike + 1 : 1;
      last = now;
      return alike >= 4;
    });
    return last;
  }

  void CloseWindow() {
    Display* d = XOpenDisplay(display_.c_str());
    ASSERT_NE(d, nullptr);
    Window root_return, parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = children[i];
      e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
      XSendEvent(d, children[i], False, NoEventMask, &e);
    }
    XFree(children);
    XSync(d, False);
    XCloseDisplay(d);
  }

  int WaitForExit() {
    WaitUntil([&] { return !HostRunning(); });
    return host_status_;
  }

  // The line of controls of ImGui's default style: the font's line and the frame's padding.
  int FrameHeight() const { return int(FontPixels() + 2 * style_.FramePadding.y); }
  int TitleBarHeight() const { return FrameHeight(); }
  static float FontPixels() { return qv::kImGuiFontPixels * qv::kImGuiFontScale; }

  // The check box whose label reads the text: its square, left of the label by the style's
  // inner spacing.
  Box CheckBoxOf(const Found& label) const {
    const int side = FrameHeight();
    const int x = label.box.x - int(style_.ItemInnerSpacing.x) - side;
    return {x, label.box.y - int(style_.FramePadding.y), side, side};
  }

  void Report(const std::string& text, const Found& f) const {
    printf("[ window ] %5.1f s: \"%s\" at (%d, %d), correlation %.2f\n", Seconds(), text.c_str(), f.box.x,
           f.box.y, f.score);
  }
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

  // Top-left corners of lines below the label's (rows from its row on, one a frame's height
  // plus the style's item spacing), from its left edge to `wide` pixels right of it.
  Box LinesBelow(const Found& label, int rows_from, int tall, int wide = 10) const {
    const int pitch = FrameHeight() + int(style_.ItemSpacing.y);
    return {label.box.x - int(style_.FramePadding.x) - 4, label.box.y + rows_from * pitch - 4, wide + 8,
            tall};
  }

  // Clicks the button of the label and waits for the window to read the outcome's first words
  // on a line below the button's, starting at the window's text column `left`; the screen is
  // then saved as the file named, and the log lines the press added must hold the same words.
  void Press(const Found& label, int left, const std::string& outcome, const std::string& picture,
             Screen* screen) {
    const std::string log_before = Log();
    const Screen before = *screen;
    ClickAt(label.box.CentreX(), label.box.CentreY());
    Found read;
    EXPECT_TRUE(WaitUntil([&] {
      *screen = Grab(display_);
      const Box below = LinesBelow(label, 1, 4 * FrameHeight());
      read = FindLabel(*screen, font_, outcome, {left - 4, below.y, 8, below.h});
      return read.score >= kReadable;
    })) << picture
        << ": \"" << outcome << "\" not on screen" << Story();
    Report(outcome, read);
    *screen = Settled(LinesBelow(label, -1, 6 * FrameHeight(), 800));
    EXPECT_TRUE(screen->Save(Shot(picture)));
    const std::string log = Log();
    const std::string added = log.substr(std::min(log_before.size(), log.size()));
    printf("[ window ] %s: %d pixels changed near the button; logged:\n%s", picture.c_str(),
           Changed(before, *screen, LinesBelow(label, -1, 6 * FrameHeight(), 800)), added.c_str());
    EXPECT_NE(added.find(outcome), std::string::npos) << picture << ": no log line";
  }

  ImGuiStyle style_;  // ImGui's default sizes, which the core keeps
  UiFont font_;
};

// Intersections of the windows' rectangles taller and wider than a title bar: what covers part
// of another window's controls.
std::vector<std::string> Overlaps(const std::map<std::string, Box>& windows,
                                  const std::vector<std::string>& names, int title_bar) {
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j) {
      const Box& a = windows.at(names[i]);
      const Box& b = windows.at(names[j]);
      const int w = std::min(a.Right(), b.Right()) - std::max(a.x, b.x);
      const int h = std::min(a.Bottom(), b.Bottom()) - std::max(a.y, b.y);
      printf("[ window ] %s / %s: overlap %d x %d\n", names[i].c_str(), names[j].c_str(), std::max(w, 0),
             std::max(h, 0));
      if (w > title_bar && h > title_bar)
        out.push_back(names[i] + " and " + names[j] + " overlap by " + std::to_string(w) + " x " +
                      std::to_string(h));
    }
  return out;
}

// The focused window's title bar, measured in its widest text-free column: the rows of the
// focused title colour from the window's top edge.
int MeasuredTitleBar(const Screen& s, const Box& window) {
  int tallest = 0;
  for (int x = window.x + 2; x < window.Right() - 2; ++x) {
    int y = window.y;
    while (y < window.y + 2 && !Bluish(s.At(x, y))) ++y;  // the border's row
    const int top = y;
    while (y < window.Bottom() && Bluish(s.At(x, y))) ++y;
    tallest = std::max(tallest, y - top);
  }
  return tallest;
}

// Rows of the label's line holding any bright pixel: its glyphs' height on the screen.
int GlyphRows(const Screen& s, const Box& label) {
  int first = -1, last = -1;
  for (int y = label.y - 2; y < label.Bottom() + 2; ++y)
    for (int x = label.x; x < label.Right(); ++x)
      if (s.Luma(x, y) >= 128) {
        if (first < 0) first = y;
        last = y;
        break;
      }
  return first < 0 ? 0 : last - first + 1;
}

// What the steps found on the screen, for the steps after them.
struct Seen {
  Screen screen;
  Found diagnosis, inline_calibrate;
  int glyph_rows = 0;
};

// (1) Tab, pressed and released over the window, opens the engineering tools.
void OpenTools(EngineeringWindow& t, Seen* seen) {
  const size_t entered = Count(t.Log(), "Enter Engineering Mode");
  t.Xdo("mousemove 960 540 key Tab");
  EXPECT_TRUE(t.WaitUntil([&] {
    seen->screen = Grab(t.display_);
    seen->diagnosis = FindLabel(seen->screen, t.font_, "Camera Input Diagnosis", kEverywhere);
    return seen->diagnosis.score >= kReadable;
  })) << "the tools window never showed"
      << t.Story();
  EXPECT_TRUE(seen->screen.Save(t.Shot("window-1-engineering-tools.png")));
  t.Report("Camera Input Diagnosis", seen->diagnosis);
  ASSERT_GE(seen->diagnosis.score, kReadable);
  EXPECT_GT(Count(t.Log(), "Enter Engineering Mode"), entered) << "the log line" << t.Story();
  seen->glyph_rows = GlyphRows(seen->screen, seen->diagnosis.box);
}

// (2) A click of no hold ticks "Evaluation", a check box below the first in the same column:
// the tick shows and the evaluation window opens.
void TickEvaluation(EngineeringWindow& t, Seen* seen) {
  const Found evaluation =
      FindLabel(seen->screen, t.font_, "Evaluation", t.LinesBelow(seen->diagnosis, 2, 12 * t.FrameHeight()));
  t.Report("Evaluation", evaluation);
  ASSERT_GE(evaluation.score, kReadable);
  const Box box = t.CheckBoxOf(evaluation);
  EXPECT_EQ(CountPixels(seen->screen, box, TickBlue), 0) << "unticked at first";
  t.ClickAt(box.CentreX(), box.CentreY());
  Found title;
  EXPECT_TRUE(t.WaitUntil([&] {
    seen->screen = Grab(t.display_);
    title = FindLabel(seen->screen, t.font_, kEvaluation, kEverywhere);
    return CountPixels(seen->screen, box, TickBlue) > 0 && title.score >= kReadable;
  })) << "the tick and the evaluation window"
      << t.Story();
  EXPECT_TRUE(seen->screen.Save(t.Shot("window-2-evaluation-ticked.png")));
  t.Report(kEvaluation, title);
}

// (3) "Camera Input Diagnosis" opens the calibration panel; its "Inline Calibrate", then the
// first camera's "Search Markers" each show their outcome below their row.
void UseCalibrationPanel(EngineeringWindow& t, Seen* seen) {
  const Box diagnosis_box = t.CheckBoxOf(seen->diagnosis);
  t.ClickAt(diagnosis_box.CentreX(), diagnosis_box.CentreY());
  Found& inline_calibrate = seen->inline_calibrate;
  EXPECT_TRUE(t.WaitUntil([&] {
    seen->screen = Grab(t.display_);
    inline_calibrate = FindLabel(seen->screen, t.font_, "Inline Calibrate", kEverywhere);
    return inline_calibrate.score >= kReadable;
  })) << "the calibration panel"
      << t.Story();
  t.Report("Inline Calibrate", inline_calibrate);
  ASSERT_GE(inline_calibrate.score, kReadable);
  seen->screen = t.Settled(t.LinesBelow(inline_calibrate, -1, 8 * t.FrameHeight(), 800));
  EXPECT_TRUE(seen->screen.Save(t.Shot("window-3-calibration-panel.png")));
  EXPECT_GT(CountPixels(seen->screen, diagnosis_box, TickBlue), 0) << "ticked";
  // the panel's text column: its first button's left edge
  const int left = inline_calibrate.box.x - int(t.style_.FramePadding.x);
  t.Press(inline_calibrate, left, "Inline Calibrate:", "window-4-inline-calibrate.png", &seen->screen);

  const Found camera0 = FindLabel(seen->screen, t.font_, "Camera 0",
                                  t.LinesBelow(inline_calibrate, 1, 8 * t.FrameHeight(), 60));
  t.Report("Camera 0", camera0);
  ASSERT_GE(camera0.score, kReadable);
  t.ClickAt(camera0.box.CentreX(), camera0.box.CentreY());
  Found search;
  EXPECT_TRUE(t.WaitUntil([&] {
    seen->screen = Grab(t.display_);
    search = FindLabel(seen->screen, t.font_, "Search Markers",
                       t.LinesBelow(camera0, 1, 16 * t.FrameHeight(), 900));
    return search.score >= kReadable;
  })) << "Search Markers on screen"
      << t.Story();
  t.Report("Search Markers", search);
  ASSERT_GE(search.score, kReadable);
  seen->screen = t.Settled(t.LinesBelow(search, -1, 4 * t.FrameHeight(), 800));
  EXPECT_TRUE(seen->screen.Save(t.Shot("window-5-camera-0.png")));
  t.Press(search, left, "Search Markers (", "window-6-search-markers.png", &seen->screen);
}

// (4) After the run: the windows side by side as ImGui saved them, their titles where the saved
// rectangles put them on the last screenshot, and the text of a readable size.
void CheckWindows(EngineeringWindow& t, const Seen& seen) {
  const std::map<std::string, Box> windows = ReadIni(t.IniPath());
  const std::vector<std::string> shown = {kTools, "Log", kEvaluation, kCameraInformation, kOptimization};
  for (const std::string& name : shown) {
    ASSERT_TRUE(windows.count(name)) << name << " in " << t.IniPath();
    const Box& w = windows.at(name);
    printf("[ window ] %s: (%d, %d) %d x %d\n", name.c_str(), w.x, w.y, w.w, w.h);
  }
  for (const std::string& overlap : Overlaps(windows, shown, t.TitleBarHeight())) ADD_FAILURE() << overlap;
  for (const std::string& name : shown) {
    const Box& w = windows.at(name);
    const Found title = FindLabel(seen.screen, t.font_, name, {w.x, w.y, w.w, t.TitleBarHeight()});
    t.Report(name + " (title)", title);
    EXPECT_GE(title.score, kReadable) << name << "'s title at its saved rectangle";
  }
  const int title_bar = MeasuredTitleBar(seen.screen, windows.at(kCameraInformation));
  const int font_rows = title_bar - 2 * int(t.style_.FramePadding.y);
  printf("[ window ] focused title bar %d px: text %d px; \"Camera Input Diagnosis\" glyphs %d rows\n",
         title_bar, font_rows, seen.glyph_rows);
  EXPECT_GE(font_rows, 13) << "the text's line on the screen";
  EXPECT_GE(seen.glyph_rows, 13) << "a capital's and a descender's rows";
}

TEST_F(EngineeringWindow, TabOpensTheToolsAndTheCalibrationPanelAnswersClicks) {
  StartHost();
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "First frame was displayed") > 0; })) << Story();
  EXPECT_TRUE(Settled(kEverywhere).Save(Shot("window-0-started.png")));
  Seen seen;
  OpenTools(*this, &seen);
  ASSERT_FALSE(HasFatalFailure());
  TickEvaluation(*this, &seen);
  ASSERT_FALSE(HasFatalFailure());
  UseCalibrationPanel(*this, &seen);
  ASSERT_FALSE(HasFatalFailure());
  CloseWindow();
  EXPECT_EQ(WaitForExit(), 0) << Story();
  EXPECT_NE(ReadText(Out()).find("window closed: exit 0"), std::string::npos) << Story();
  CheckWindows(*this, seen);
}

// --- the "Custom View" window, the core's view tuning ---

// The file the window's "Save" writes, under the sample's device root.
std::string CustomViewFile(const EngineeringWindow& t) { return t.dir_ + "/root/home/root/qvsvm.cvt.qvs"; }

// The centre of a square of the cross below a title ("Set Position", "Set Scale"): row 0 to 2,
// column 0 to 2, each square a frame's height, the style's item spacing between them.
Box CrossSquare(const EngineeringWindow& t, const Found& title, int row, int column) {
  const int h = t.FrameHeight();
  const int top = title.box.y + int(EngineeringWindow::FontPixels() + t.style_.ItemSpacing.y) +
                  row * (h + int(t.style_.ItemSpacing.y));
  return {title.box.x + column * (h + int(t.style_.ItemSpacing.x)), top, h, h};
}

// As a person clicks a button: the pointer arrives, the button shows it hovered, then a click of
// no hold.
void HoverClick(EngineeringWindow& t, const Box& button) {
  const Screen before = Grab(t.display_);
  t.Xdo("mousemove " + std::to_string(button.CentreX()) + " " + std::to_string(button.CentreY()));
  EXPECT_TRUE(t.WaitUntil([&] { return Changed(before, Grab(t.display_), button) > 0; })) << "hovered";
  t.Xdo("click 1");
}

// Clicks the label's button and waits for the custom view file to hold other bytes than `old`.
std::string SaveAndRead(EngineeringWindow& t, const Found& save, const std::string& old) {
  HoverClick(t, save.box);
  std::string now;
  EXPECT_TRUE(t.WaitUntil([&] {
    now = ReadText(CustomViewFile(t));
    return !now.empty() && now != old;
  })) << "the saved file"
      << t.Story();
  return now;
}

// The window opens while the USB stick holds the marker file; a click on the position cross's
// right arrow moves the slot's offset, which the saved file then holds, and "Reset" brings the
// saved bytes back to those of the untouched slot.
TEST_F(EngineeringWindow, CustomViewWindowNudgesResetsAndSaves) {
  ASSERT_EQ(std::system(("touch '" + dir_ + "/root/run/media/sda1/.quelvo.ctv'").c_str()), 0);
  std::remove(CustomViewFile(*this).c_str());
  StartHost();
  Screen screen;
  Found position;
  ASSERT_TRUE(WaitUntil([&] {
    screen = Grab(display_);
    position = FindLabel(screen, font_, "Set Position", kEverywhere);
    return position.score >= kReadable;
  })) << "the Custom View window never showed"
      << Story();
  Report("Set Position", position);
  const Box below = LinesBelow(position, 1, 12 * FrameHeight(), 300);
  const Found scale = FindLabel(screen, font_, "Set Scale", below);
  const Found save = FindLabel(screen, font_, "Save", below);
  const Found reset = FindLabel(screen, font_, "Reset", below);
  const std::pair<const char*, const Found*> labels[] = {
      {"Set Scale", &scale}, {"Save", &save}, {"Reset", &reset}};
  for (const auto& [name, found] : labels) {
    Report(name, *found);
    ASSERT_GE(found->score, kReadable) << name;
  }
  EXPECT_TRUE(Settled(kEverywhere).Save(Shot("window-custom-view.png")));
  const std::string untouched = SaveAndRead(*this, save, "");
  const Box right = CrossSquare(*this, position, 1, 2);
  HoverClick(*this, right);
  const std::string nudged = SaveAndRead(*this, save, untouched);
  EXPECT_EQ(nudged.size() % 16, 0u) << "whole cipher blocks";
  HoverClick(*this, reset.box);
  std::remove(CustomViewFile(*this).c_str());
  EXPECT_EQ(SaveAndRead(*this, save, ""), untouched) << "reset: the slot's offsets are zero again";
  CloseWindow();
  EXPECT_EQ(WaitForExit(), 0) << Story();
}

}  // namespace
