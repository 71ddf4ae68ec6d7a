// The on-device screens as a person reaches them from the host's window: qvsvm-host on the sample
// of each UI style under an X server of the test's own, driven only by xdotool (keys, clicks of
// no hold), each step read back from the core's log or the host's output and a screenshot. The
// places clicked are the sample's screen layout: the rectangles its label table names.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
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
using qvsvm_window::Rect;
using qvsvm_window::Style;

class DeviceScreens : public ::testing::TestWithParam<Style>, public qvsvm_window::HostWindow {
 public:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool"})
      if (!qvsvm_window::OnPath(program)) GTEST_SKIP() << program << " is not installed";
    started_ = Clock::now();
    const Style s = GetParam();
    scale_ = s.ui_style != 0 && s.width == 1920 ? 1.5f : 1.0f;
    prefix_ = "device-f" + std::to_string(s.ui_style);
    dir_ = qvx_test::test_path(prefix_ + "-sample");
    std::string made;  // a copy of its own: the host writes into its sample
    ASSERT_TRUE(qvx_test::copy_generated(QVSVM_MAKE_SAMPLE_PATH,
                                         "--ui-style " + std::to_string(s.ui_style) + " --display " + Size(),
                                         dir_, &made))
        << made;
    ASSERT_NO_FATAL_FAILURE(StartXServer());
    StartHost(Size(), Out(), Out() + ".err");
  }

  void TearDown() override {
    StopAll();
    printf("[ device ] UI style %d: the run took %.1f s\n", GetParam().ui_style,
           std::chrono::duration<double>(Clock::now() - started_).count());
  }

  std::string Size() const {
    return std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height);
  }

  std::string Out() const { return qvx_test::test_path(prefix_ + "-host-out.txt"); }
  std::string Story() const {
    const std::string log = Log(), out = ReadText(Out());
    return "\n--- core log (tail) ---\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0) +
           "\n--- host output (tail) ---\n" + out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  }

  // Waits for one more line of the text in the core's log (or the host's output) than there
  // were before the step.
  void ExpectMore(const std::string& source, const std::string& what, size_t before,
                  const std::string& step) {
    EXPECT_TRUE(WaitUntil([&] { return Count(ReadText(source), what) > before; }))
        << step << ": \"" << what << "\" never came" << Story();
  }

  // A click of no hold on the middle of the label's rectangle.
  void Click(const std::string& label, int index = 0) {
    const Rect r = LabelRect(dir_ + "/ui", GetParam().ui_style, label, index, scale_);
    ASSERT_GT(r.w * r.h, 0) << label << " in the sample's tables";
    ClickAt(r.x + r.w / 2, r.y + r.h / 2);
  }
  // One step: the action, then the text it must add to the source, then the screenshot.
  void Step(const std::string& name, const std::function<void()>& act, const std::string& source,
            const std::string& what) {
    const size_t before = Count(ReadText(source), what);
    act();
    ExpectMore(source, what, before, name);
    Shot(name);
  }

  // The screen a few frames after the step, as the file named.
  void Shot(const std::string& name) {
    WaitFrames(3);
    const int w = GetParam().width, h = GetParam().height;
    const std::vector<uint8_t> rgb = qvsvm_window::GrabRgb(display_, w, h);
    ASSERT_EQ(rgb.size(), size_t(w) * h * 3) << "the screen of " << display_;
    long sum = 0;
    for (uint8_t v : rgb) sum += v;
    const std::string file = prefix_ + "-" + name + ".png";
    EXPECT_TRUE(stbi_write_png(qvx_test::test_path(file).c_str(), w, h, 3, rgb.data(), w * 3)) << file;
    shots_.push_back({file, rgb});
    printf("[ device ] %s (mean level %.1f)\n", file.c_str(), double(sum) / (3.0 * w * h));
  }

  // Pixels of the window that differ between two screenshots taken.
  long Changed(size_t a, size_t b) const { return ChangedIn(shots_[a].rgb, shots_[b].rgb, Whole()); }

  Rect Whole() const { return {0, 0, GetParam().width, GetParam().height}; }
  Rect Label(const std::string& label, int index = 0) const {
    return LabelRect(dir_ + "/ui", GetParam().ui_style, label, index, scale_);
  }

  // Pixels inside the rectangle that differ between two screens of this display's size.
  long ChangedIn(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const Rect& r) const {
    const int w = GetParam().width;
    long n = 0;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, GetParam().height); ++y)
      for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, w); ++x) {
        const size_t i = (size_t(y) * w + x) * 3;
        n += memcmp(&a[i], &b[i], 3) != 0;
      }
    return n;
  }

  // A step whose only trace is the screen: the action, then screenshots until the screen holds
  // what the test asks of it (given the last shot and the screen now), kept as the file named.
  void StepSeen(const std::string& name, const std::function<void()>& act,
                const std::function<bool(const std::vector<uint8_t>&, const std::vector<uint8_t>&)>& holds,
                const std::string& what) {
    const std::vector<uint8_t> last = shots_.back().rgb;
    act();
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<uint8_t> now = qvsvm_window::GrabRgb(display_, GetParam().width, GetParam().height);
      return now.size() == last.size() && holds(last, now);
    })) << name
        << ": " << what << Story();
    Shot(name);
  }

  struct Taken {
    std::string file;
    std::vector<uint8_t> rgb;
  };
  std::vector<Taken> shots_;
  std::string prefix_;
  float scale_ = 1;
};

// The software page's "update count" hot spot, tapped as often as it takes, then the update
// section's start button: the search of the empty stick answers; in UI styles 1 and 2 the
// failure's OK leads back, and with one package on the stick the update starts, a screen with
// no way back but leaving the menu.
void SearchForAnUpdate(DeviceScreens& t, int style) {
  const float s = style == 0 ? 1.0f : t.scale_;
  const int x = style == 0 ? 642 : int(698 * s), y = style == 0 ? 302 : int(190 * s);
  for (int i = 0; i < 5; ++i) t.ClickAt(x, y);
  if (style == 0) {
    // its fixed place, clear of the tab column
    t.Step(
        "6-update-search", [&] { t.ClickAt(420 + 112, 16 + 50); }, t.LogPath(), "zu3 file search fail");
    return;
  }
  t.Step(
      "6-update-search", [&] { t.Click("update start button"); }, t.Out(), "update file(zu3) search more");
  t.Step(
      "7-update-error-ok", [&] { t.Click("OK btn"); }, t.LogPath(), "settings popup closed");
  const std::string stick = t.dir_ + "/root/run/media/sda1";
  ASSERT_EQ(std::system(("mkdir -p '" + stick + "' && touch '" + stick + "/svm.zu3'").c_str()), 0);
  for (int i = 0; i < 5; ++i) t.ClickAt(x, y);
  t.Step(
      "7-update-under-way", [&] { t.Click("update start button"); }, t.Out(), "update file(zu3) search ok");
}

// Each settings entry's popup (UI styles 1 and 2) opened and closed by its OK.
void SettingsPopups(DeviceScreens& t, int style) {
  const int first = style == 1 ? 0 : 5, last = style == 1 ? 2 : 9;
  for (int entry = first; entry <= last; ++entry) {
    const std::string n = std::to_string(entry);
    t.Step(
        "1-settings-popup-" + n, [&] { t.Click("arror ui " + n); }, t.LogPath(),
        "settings popup open: menu item " + n);
    t.Step(
        "1-settings-popup-" + n + "-ok", [&] { t.Click("OK btn"); }, t.LogPath(), "settings popup closed");
  }
}

// The system page's drive-recording and time-setting popups, closed by Cancel, then the memory
// format to its end and its single OK.
void SystemPopups(DeviceScreens& t) {
  const std::string log = t.LogPath();
  const char* const closers[] = {"DRVREC Cancel", "Time Cancel"};
  for (int entry = 0; entry < 2; ++entry) {
    const std::string n = std::to_string(entry), close = closers[entry];
    t.Step(
        "2-system-popup-" + n, [&] { t.Click("system arror ui " + n); }, log, "settings popup open");
    t.Step(
        "2-system-popup-" + n + "-closed", [&] { t.Click(close); }, log, "settings popup closed");
  }
  t.Step(
      "3-memory-format", [&] { t.Click("system arror ui 2"); }, log, "settings popup open");
  t.Step(
      "4-format-done", [&] { t.Click("FORMAT Ok"); }, log, "memory format: done");
  // the single OK closes the popup: the tabs take presses again
  t.Step(
      "4-format-ok", [&] { t.Click("FORMAT Ok", 1); }, log, "settings popup closed");
}

// The recordings tab needs the car standing: out of the menu, gear P from the engineering
// window (Tab), whose log is turned off and which is folded to its title bar out of the screens'
// way; then the menu again. Each click waits for what it changes: this ImGui sees one click a
// frame. The window's first rows stand at the same place on both display sizes.
void RecordingsInGearP(DeviceScreens& t) {
  const std::string log = t.LogPath();
  t.Step(
      "4a-menu-out", [&] { t.Xdo("mousemove 5 5 key Escape"); }, log, "operator menu off");
  t.Step(
      "4b-engineering", [&] { t.Xdo("mousemove 5 5 key Tab"); }, log, "Enter Engineering Mode");
  // the rectangles hold nothing that moves by itself (the frame times stand lower)
  const int w = t.GetParam().width, h = t.GetParam().height;
  const struct {
    const char* name;
    int x, y;
    Rect changes;
  } clicks[] = {{"4c-gear-p", 16, 537, {0, 550, 120, 16}},         // the "Gear:" line below
                {"4d-log-off", 139, 96, {0, h * 17 / 20, w, 24}},  // the log window's rows
                {"4e-tools-folded", 12, 11, {0, 30, 300, 150}}};   // its body's first rows
  for (const auto& c : clicks)
    t.StepSeen(
        c.name, [&] { t.ClickAt(c.x, c.y); },
        [&](const std::vector<uint8_t>& last, const std::vector<uint8_t>& now) {
          return t.ChangedIn(last, now, c.changes) > 0;
        },
        "the click's change");
  t.Step(
      "4f-menu", [&] { t.Xdo("mousemove 5 5 key m"); }, log, "operator menu on");
}

// The recordings tab, a row's video player (pause and play, seeks that change nothing, its close
// back to the list), then the list's back button to the settings page, shot `settings`.
void VideoScreens(DeviceScreens& t, size_t settings) {
  const std::string log = t.LogPath();
  // The list is compared with later screens: its shot waits for the list to replace the page
  // (the tab's log line comes before the frame that draws it).
  const size_t tabs = qvsvm_window::Count(qvsvm_window::ReadText(log), "settings tab 3");
  const long most = long(t.GetParam().width) * t.GetParam().height / 8;
  t.StepSeen(
      "4g-video-list", [&] { t.Click("setting window button 3"); },
      [&](const std::vector<uint8_t>& last, const std::vector<uint8_t>& now) {
        return t.ChangedIn(last, now, t.Whole()) > most;
      },
      "the list replaces the settings page");
  t.ExpectMore(log, "settings tab 3", tabs, "4g-video-list");
  const size_t list = t.shots_.size() - 1;
  Rect row = t.Label("list_item_0", 1);  // the first row stands one row pitch below its rectangle
  row.y += int(90 * t.scale_);
  t.Step(
      "4h-video-playing", [&] { t.ClickAt(row.x + row.w / 2, row.y + row.h / 2); }, log, "operator menu off");
  const Rect play = t.Label("Video Player play icon");
  ASSERT_GT(play.w * play.h, 0);
  // The progress bar moves every frame, playing or not: the frames that see a click go by. A
  // press shows its own look for a frame, and a log line comes before the frame that draws its
  // outcome, so the shots below wait for frames, not for a time.
  const Rect bar = t.Label("Video Player Progress Bar");
  const auto frames_pass = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const std::vector<uint8_t> before = qvsvm_window::GrabRgb(t.display_, t.Whole().w, t.Whole().h);
      EXPECT_TRUE(t.WaitUntil([&] {
        const std::vector<uint8_t> now = qvsvm_window::GrabRgb(t.display_, t.Whole().w, t.Whole().h);
        return now.size() == before.size() && t.ChangedIn(before, now, bar) > 0;
      })) << "the progress bar stands";
    }
  };
  frames_pass(2);
  t.Shot("4h-video-playing");
  const size_t playing = t.shots_.size() - 1;
  // The play icon's click: the icon turns, then its press's look goes by.
  const auto toggle = [&](const std::string& name) {
    const std::vector<uint8_t> last = t.shots_.back().rgb;
    t.Click("Video Player play icon");
    EXPECT_TRUE(t.WaitUntil([&] {
      const std::vector<uint8_t> now = qvsvm_window::GrabRgb(t.display_, t.Whole().w, t.Whole().h);
      return now.size() == last.size() && t.ChangedIn(last, now, play) > 0;
    })) << name
        << ": the play icon turns" << t.Story();
    frames_pass(2);
    t.Shot(name);
  };
  toggle("4i-video-paused");
  const size_t paused = t.shots_.size() - 1;
  EXPECT_GT(t.ChangedIn(t.shots_[playing].rgb, t.shots_[paused].rgb, play), 0);
  // a seek changes nothing to be seen: the play icon's next click finds the player paused
  for (const char* seek : {"Video Player forword button", "Video Player backword button"}) {
    const size_t before = t.shots_.size() - 1;
    t.Click(seek);
    frames_pass(3);
    t.Shot(std::string("4j-video-after-") + (seek[13] == 'f' ? "forward" : "rewind"));
    EXPECT_EQ(t.ChangedIn(t.shots_[before].rgb, t.shots_.back().rgb, play), 0) << seek << ": the icon stays";
    toggle(std::string("4j-video-") + (seek[13] == 'f' ? "playing" : "paused"));
  }
  EXPECT_EQ(t.ChangedIn(t.shots_[paused].rgb, t.shots_.back().rgb, play), 0) << "paused again";
  const long few = long(t.GetParam().width) * t.GetParam().height / 50;
  const auto click = [&](const std::string& label) { return [&t, label] { t.Click(label); }; };
  const size_t menus = Count(ReadText(log), "operator menu on");
  t.StepSeen(
      "4k-video-closed", click("Video Player exit button"),
      [&](const std::vector<uint8_t>&, const std::vector<uint8_t>& now) {
        return t.ChangedIn(t.shots_[list].rgb, now, t.Whole()) < few;
      },
      "the list again");
  t.ExpectMore(log, "operator menu on", menus, "4k-video-closed");
  EXPECT_LT(t.Changed(list, t.shots_.size() - 1), few) << "the list again";
  t.StepSeen(
      "4l-video-list-back", click("record video window back btn"),
      [&](const std::vector<uint8_t>&, const std::vector<uint8_t>& now) {
        return t.ChangedIn(t.shots_[settings].rgb, now, t.Whole()) < few;
      },
      "the settings page");
  EXPECT_LT(t.Changed(settings, t.shots_.size() - 1), few) << "the settings page again";
}

// The front-panel keys on the settings page (UI styles 1 and 2). The first key only wakes the
// cursor; each direction key's table entry names the item it stands on, so the arrows keep the
// focus where it is; rotary steps walk the items and Enter presses the one focused. UI style 2
// starts on its last entry and a popup's step wraps onto OK; UI style 1 starts on item 0 (no
// entry), two steps on is the first entry's row, and a popup's cursor starts on OK and leaves
// the focus on the next row.
void KeyWalk(DeviceScreens& t, int style) {
  const std::string log = t.LogPath();
  t.StepSeen(
      "4m-key-cursor", [&] { t.Xdo("mousemove 5 5 key Down"); },
      [&](const std::vector<uint8_t>& last, const std::vector<uint8_t>& now) {
        return t.ChangedIn(last, now, t.Whole()) > 0;
      },
      "the cursor shows");
  const std::string open = "settings popup open: menu item ", closed = "settings popup closed";
  const struct {
    const char* name;
    std::string keys[2], what[2];  // by UI style 1, 2
  } steps[] = {
      {"4n-keys-arrows-enter",
       {"key Up key Left key Right key Next key Next key Return", "key Up key Left key Right key Return"},
       {open + "0", open + "9"}},
      {"4o-keys-ok", {"key Return", "key Next key Return"}, {closed, closed}},
      {"4p-keys-rotary-walk",
       {"key Next key Return", "key Next key Next key Return"},
       {open + "2", open + "6"}},
      {"4q-keys-ok", {"key Return", "key Next key Return"}, {closed, closed}}};
  for (const auto& k : steps) {
    const int i = style == 1 ? 0 : 1;
    t.Step(
        k.name, [&] { t.Xdo(k.keys[i]); }, log, k.what[i]);
  }
}

// Leaving the menu over the update's pop-up closes it: the menu comes back on its settings page
// as it first showed, with no pop-up, and the keys walk that page.
void MenuAgainAfterTheUpdate(DeviceScreens& t, size_t closed_before) {
  const std::string log = t.LogPath();
  EXPECT_GT(Count(t.Log(), "settings popup closed"), closed_before)
      << "Escape closes the pop-up" << t.Story();
  const size_t opened = Count(t.Log(), "settings popup open");
  t.Step(
      "9-menu-again", [&] { t.Xdo("mousemove 5 5 key m"); }, log, "operator menu on");
  EXPECT_EQ(Count(t.Log(), "settings popup open"), opened) << "no pop-up with the menu" << t.Story();
  const long few = long(t.GetParam().width) * t.GetParam().height / 50;
  EXPECT_LT(t.Changed(1, t.shots_.size() - 1), few) << "the settings page as the menu first showed it";
  t.Step(
      "9-menu-again-out", [&] { t.Xdo("mousemove 5 5 key Escape"); }, log, "operator menu off");
}

TEST_P(DeviceScreens, MenuPagesPopupsAndSoftwareScreensFromTheMouseAndKeys) {
  const int style = GetParam().ui_style;
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "First frame was displayed") > 0; })) << Story();
  Shot("0-started");
  const std::string log = LogPath();
  Step(
      "1-menu", [&] { Xdo("mousemove 5 5 key m"); }, log, "operator menu on");
  if (style == 3) {  // the factory test stays over the view; no settings window is drawn
    EXPECT_LT(Changed(0, 1), long(GetParam().width) * GetParam().height / 4) << "the factory screen stays";
  } else {
    EXPECT_GT(Changed(0, 1), long(GetParam().width) * GetParam().height / 10) << "the settings window";
    if (style != 0) SettingsPopups(*this, style);
    Step(
        "2-system-page", [&] { Click("setting window button 2"); }, log, "settings tab 2");
    SystemPopups(*this);
    RecordingsInGearP(*this);
    VideoScreens(*this, shots_.size() - 1);
    if (style != 0) KeyWalk(*this, style);
    Step(
        "5-software-page", [&] { Click("setting window button 4"); }, log, "settings tab 4");
    SearchForAnUpdate(*this, style);
  }
  const size_t closed = Count(Log(), "settings popup closed");
  Step(
      "8-menu-out", [&] { Xdo("mousemove 5 5 key Escape"); }, log, "operator menu off");
  if (style == 1 || style == 2) MenuAgainAfterTheUpdate(*this, closed);
  EXPECT_GT(Count(Log(), "First frame was displayed"), 0u);
  EXPECT_TRUE(HostRunning()) << Story();
}

INSTANTIATE_TEST_SUITE_P(UiStyles, DeviceScreens, ::testing::ValuesIn(qvsvm_window::kUiStyles),
                         qvsvm_window::UiStyleName);

}  // namespace
