// The first build's on-device screens as a person reaches them from the host's window:
// qvsvm-host with qvsvm_core.so on the sample of each UI style, under an X server of the test's
// own, driven only by xdotool (clicks of no hold, keys). One host run per UI style walks the menu
// bar, the view panel, the setting window's tabs and pop-ups and the software page's update
// search; each step waits for the line the core logs for it, then takes a screenshot. The places
// clicked are the sample's screen layout: the rectangles its label table names.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "test_dir.h"
#include "window_test_support.h"  // last: the X headers' macros

namespace {

using qvsvm_window::Clock;
using qvsvm_window::Count;
using qvsvm_window::LabelRect;
using qvsvm_window::ReadText;
using qvsvm_window::Style;

class FirstBuildWindow : public ::testing::TestWithParam<Style>, public qvsvm_window::HostWindow {
 public:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool"})
      if (!qvsvm_window::OnPath(program)) GTEST_SKIP() << program << " is not installed";
    started_ = Clock::now();
    const Style s = GetParam();
    scale_ = s.ui_style != 0 && s.width == 1920 ? 1.5f : 1.0f;
    prefix_ = "first-window-f" + std::to_string(s.ui_style);
    core_ = QVSVM_CORE_FIRST_PATH;
    dir_ = qvx_test::test_path(prefix_ + "-sample");
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    std::string made;  // a copy of its own: the host writes into its sample
    ASSERT_TRUE(qvx_test::copy_generated(QVSVM_MAKE_SAMPLE_PATH,
                                         "--ui-style " + std::to_string(s.ui_style) + " --display " + size,
                                         dir_, &made))
        << made;
    ASSERT_NO_FATAL_FAILURE(StartXServer());
    StartHost(size, Out(), Out() + ".err");
  }

  void TearDown() override {
    StopAll();
    printf("[ first ] UI style %d: the run took %.1f s\n", GetParam().ui_style,
           std::chrono::duration<double>(Clock::now() - started_).count());
  }

  std::string Out() const { return qvx_test::test_path(prefix_ + "-host-out.txt"); }
  std::string Story() const {
    const std::string log = Log(), out = ReadText(Out());
    return "\n--- core log (tail) ---\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0) +
           "\n--- host output (tail) ---\n" + out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  }

  // The middle of a label's rectangle, moved left by `shift` layout pixels.
  void Click(const std::string& label, int index = 0, int shift = 0) {
    const qvsvm_window::Rect r = LabelRect(dir_ + "/ui", GetParam().ui_style, label, index, scale_);
    ASSERT_GT(r.w * r.h, 0) << label << " in the sample's tables";
    ClickAt(r.x - int((float)shift * scale_) + r.w / 2, r.y + r.h / 2);
  }

  // One step: the action, then the line it must add to the core's log (or the host's output),
  // then the screenshot.
  void Step(const std::string& name, const std::function<void()>& act, const std::string& what,
            bool host_output = false) {
    const std::string source = host_output ? Out() : LogPath();
    const size_t before = Count(ReadText(source), what);
    act();
    EXPECT_TRUE(WaitUntil([&] { return Count(ReadText(source), what) > before; }))
        << name << ": \"" << what << "\" never came" << Story();
    Shot(name);
  }

  // The screen once it has settled after the step (two grabs in a row alike with frames drawn
  // between them, or the last of a few when an animation runs on), as the file named.
  void Shot(const std::string& name) {
    const int w = GetParam().width, h = GetParam().height;
    std::vector<uint8_t> rgb, last;
    for (int i = 0; i < 12 && (rgb.empty() || rgb != last); ++i) {
      WaitFrames(2);
      last = std::move(rgb);
      rgb = qvsvm_window::GrabRgb(display_, w, h);
    }
    ASSERT_EQ(rgb.size(), size_t(w) * h * 3) << "the screen of " << display_;
    const std::string file = prefix_ + "-" + name + ".png";
    EXPECT_TRUE(stbi_write_png(qvx_test::test_path(file).c_str(), w, h, 3, rgb.data(), w * 3)) << file;
    shots_.push_back(rgb);
    printf("[ first ] %s\n", file.c_str());
  }

  // Waits until the screen differs from the screenshot `back` steps before the last in more
  // than `pixels` pixels, and takes it as the last.
  bool ChangesFrom(size_t back, long pixels) {
    const std::vector<uint8_t> before = shots_[shots_.size() - 1 - back];
    const int w = GetParam().width, h = GetParam().height;
    return WaitUntil([&] {
      const std::vector<uint8_t> now = qvsvm_window::GrabRgb(display_, w, h);
      if (Differing(before, now) <= pixels) return false;
      shots_.back() = now;
      return true;
    });
  }

  static long Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    long n = 0;
    for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3)
      n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    return n;
  }
  // Pixels that differ between the last screenshot and the one `back` steps before it.
  long ChangedSince(size_t back) const { return Differing(shots_[shots_.size() - 1 - back], shots_.back()); }
  long Area() const { return long(GetParam().width) * GetParam().height; }

  std::vector<std::vector<uint8_t>> shots_;
  std::string prefix_;
  float scale_ = 1;
};

// UI style 0's bar of twelve: the 2D pair of button 2 there and back, the 3D view on, a view of
// the panel beside the surround view, the wide view of button 11 and back, the 2D view again.
void WalkStyle0Bar(FirstBuildWindow& t) {
  t.Step(
      "1-bar-button-2", [&] { t.Click("default Button2"); }, "requested view 8");
  t.Step(
      "2-bar-button-2-again", [&] { t.Click("default Button2"); }, "requested view 1");
  t.Step(
      "3-bar-3d-on", [&] { t.Click("default Button0"); }, "requested view 13");
  // the panel's buttons stand 770 layout pixels left of their table place
  t.Step(
      "4-panel-view-14", [&] { t.Click("Button14", 0, 770); }, "requested view 14");
  t.Step(
      "5-bar-wide", [&] { t.Click("default Button11"); }, "requested view 12");
  // button 11 stands 478 pixels further left while the wide view shows
  t.Step(
      "6-bar-wide-back", [&] { t.Click("default Button11", 0, 478); }, "requested view 13");
  t.Step(
      "7-bar-3d-off", [&] { t.Click("default Button0"); }, "requested view 1");
}

// UI style 1's bar slides in from its arrow; UI style 2's six stand still. Button 2 toggles the
// 3D view and shows the option pop-up, which fades by itself.
void WalkSixButtonBar(FirstBuildWindow& t, int style) {
  if (style == 1)
    t.Step(
        "1-bar-open", [&] { t.Click("enable menu button area"); }, "menu bar open");
  // The pop-up fades on the core's clock, three seconds and one of fading after the press: on a
  // loaded machine that may end while the press's shot is still waiting for the screen to settle,
  // so its end is counted from before the press.
  const size_t gone = Count(t.Log(), "option pop-up gone");
  t.Step(
      "2-bar-3d-view", [&] { t.Click("default Button2"); }, "option pop-up shown: button 2");
  EXPECT_TRUE(t.WaitUntil([&] { return Count(t.Log(), "option pop-up gone") > gone; }))
      << "3-option-popup-gone: \"option pop-up gone\" never came" << t.Story();
  t.Shot("3-option-popup-gone");
}

// The setting window's settings page: UI style 0's rows in place (the vehicle colour on tab 2),
// UI styles 1 and 2 each entry's pop-up opened and closed by its OK.
void SettingsPage(FirstBuildWindow& t, int style) {
  if (style == 0) {
    t.Step(
        "9-colour-tab", [&] { t.Click("setting window button 2"); }, "setting window tab 2");
    t.Step(
        "9-colour-tab-back", [&] { t.Click("setting window button 1"); }, "setting window tab 1");
    return;
  }
  const int first = style == 1 ? 0 : 5, last = style == 1 ? 2 : 9;
  for (int entry = first; entry <= last; ++entry) {
    const std::string n = std::to_string(entry);
    t.Step(
        "9-popup-" + n, [&] { t.Click("arror ui " + n); }, "settings popup open: menu item " + n);
    t.Step(
        "9-popup-" + n + "-ok", [&] { t.Click("OK btn"); }, "settings popup closed");
  }
}

// The software page's "update count" hot spot tapped as often as it takes, then the update
// section's start button: the search of the empty stick fails (UI styles 1 and 2: its OK leads
// back to the page).
void SoftwarePage(FirstBuildWindow& t, int style) {
  const std::string tab = style == 0 ? "3" : "2";
  t.Step(
      "10-software-page", [&] { t.Click("setting window button " + tab); }, "setting window tab " + tab);
  const float s = style == 0 ? 1.0f : t.scale_;
  const int x = style == 0 ? 642 : int(698 * s), y = style == 0 ? 302 : int(190 * s);
  for (int i = 0; i < 5; ++i) t.ClickAt(x, y);
  if (style == 0) {
    // its fixed place, clear of the tab column
    t.Step(
        "11-update-search", [&] { t.ClickAt(420 + 112, 16 + 50); }, "zu3 file search fail");
    return;
  }
  t.Step(
      "11-update-search", [&] { t.Click("update start button"); }, "update file(zu3) search more", true);
  t.Step(
      "11-update-error-ok", [&] { t.Click("OK btn"); }, "settings popup closed");
}

// The update under way, from a stick with one package, then Escape: the setting window closes
// with its pop-up, and opens again on the software page as it was before its hot spot's taps,
// with no pop-up (UI styles 1 and 2).
void EscapeOverTheUpdate(FirstBuildWindow& t, const std::string& settings) {
  const std::string stick = t.dir_ + "/root/run/media/sda1";
  ASSERT_EQ(std::system(("mkdir -p '" + stick + "' && touch '" + stick + "/svm.zu3'").c_str()), 0);
  t.Step(
      "12a-setting-window-again", [&] { t.Click(settings); }, "setting window tab 1");
  t.Step(
      "12b-software-page", [&] { t.Click("setting window button 2"); }, "setting window tab 2");
  const size_t page = t.shots_.size() - 1;
  const int x = int(698 * t.scale_), y = int(190 * t.scale_);
  for (int i = 0; i < 5; ++i) t.ClickAt(x, y);
  t.Step(
      "12c-update-under-way", [&] { t.Click("update start button"); }, "settings popup open: menu item");
  const size_t closed = Count(t.Log(), "settings popup closed");
  t.Step(
      "12d-escape", [&] { t.Xdo("mousemove 5 5 key Escape"); }, "setting window closed");
  EXPECT_GT(Count(t.Log(), "settings popup closed"), closed) << "the pop-up closes with the window";
  const size_t opened = Count(t.Log(), "settings popup open");
  t.Step(
      "12e-setting-window-again", [&] { t.Click(settings); }, "setting window tab 2");
  EXPECT_EQ(Count(t.Log(), "settings popup open"), opened) << "no pop-up with the window" << t.Story();
  EXPECT_LT(t.Differing(t.shots_[page], t.shots_.back()), t.Area() / 50) << "the software page as it was";
  t.Step(
      "12f-setting-window-closed", [&] { t.Click("setting window button 0"); }, "setting window closed");
}

TEST_P(FirstBuildWindow, BarPanelSettingWindowPopupsAndSoftwarePageFromTheMouseAndKeys) {
  const int style = GetParam().ui_style;
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "First frame was displayed") > 0; })) << Story();
  Shot("0-started");
  if (style == 3) {
    // the factory test stays over the view: the operator menu's keys change nothing of it
    Step(
        "1-menu", [&] { Xdo("mousemove 5 5 key m"); }, "operator menu on");
    EXPECT_LT(ChangedSince(1), Area() / 4) << "the factory screen stays";
    Step(
        "2-menu-out", [&] { Xdo("mousemove 5 5 key Escape"); }, "operator menu off");
    EXPECT_TRUE(HostRunning()) << Story();
    return;
  }
  if (style == 0)
    WalkStyle0Bar(*this);
  else
    WalkSixButtonBar(*this, style);
  const std::string settings = style == 0 ? "default Button9" : "default Button5";
  Step(
      "8-setting-window", [&] { Click(settings); }, "setting window tab 1");
  EXPECT_TRUE(ChangesFrom(1, Area() / 4)) << "the setting window over the view";
  SettingsPage(*this, style);
  SoftwarePage(*this, style);
  Step(
      "12-setting-window-closed", [&] { Click("setting window button 0"); }, "setting window closed");
  if (style != 0) EscapeOverTheUpdate(*this, settings);
  if (style == 1)
    Step(
        "13-bar-closed", [&] { ClickAt(GetParam().width * 3 / 4, GetParam().height / 2); },
        "menu bar closed");
  // the keys of the operator menu: the second build's settings window, which this build leaves
  // undrawn
  Step(
      "14-menu", [&] { Xdo("mousemove 5 5 key m"); }, "operator menu on");
  Step(
      "15-menu-out", [&] { Xdo("mousemove 5 5 key Escape"); }, "operator menu off");
  EXPECT_TRUE(HostRunning()) << Story();
}

INSTANTIATE_TEST_SUITE_P(UiStyles, FirstBuildWindow, ::testing::ValuesIn(qvsvm_window::kUiStyles),
                         qvsvm_window::UiStyleName);

}  // namespace
