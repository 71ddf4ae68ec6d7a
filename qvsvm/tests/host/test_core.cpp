// The core object: construction defaults, destruction, host commands, path functions, the
// package configuration file, start-up on a stream and the frame shell.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "calib/qvsvm_mastercal.h"
#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_main.h"
#include "host/qvsvm_mutex.h"
#include "host/qvsvm_records.h"
#include "log_capture.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "qvsvm_view_modes.h"
#include "qvsvm_view_selection.h"
#include "startup/qvsvm_startup.h"
#include "stream.h"

using qvx_test::LogCapture;

namespace {

// The core terminates its displays, which would unload Mesa's driver inside this process and
// leave the leak check reports it can neither symbolise nor suppress: the driver stays loaded
// for the whole run.
struct KeepGlDriverLoaded : ::testing::Environment {
  // GoogleTest runs this once before the first test, so the driver is pinned whichever tests are
  // selected.
  void SetUp() override { gl_pin_driver(); }
};
::testing::Environment* const kKeepGlDriverLoaded =
    ::testing::AddGlobalTestEnvironment(new KeepGlDriverLoaded);

// Makes a reference-counted copy, the kind of string that base_dir holds and that rcm_free
// releases. The tests hand such copies to JoinBasePath and ExtractBaseDir and do not free them
// afterwards.
char* text(const char* s) {
  char* out = nullptr;
  qv::rcm_strdup(&out, s);
  return out;
}

// Copies the text and then gives up the caller's reference, so s must not be used afterwards. A
// null becomes an empty string, which means a test using this cannot tell the two apart.
std::string take(char* s) {
  std::string out = s ? s : "";
  qv::rcm_free(&s);
  return out;
}

// A core object for one test, made the process's core object while it lives.
struct CoreFixture : ::testing::Test {
  // The folders are set before the core is built, because the constructor already takes its cache
  // folder from them. The constructor also registers the object in g_core; if that fails, the
  // ASSERT keeps the test body from running.
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    plat_set_appdata_dir(dir.c_str());
    plat_set_device_root(dir.c_str());
    core = new TQVSVM();
    ASSERT_EQ(g_core.load(), core);
  }
  // Deletes whatever core points to at the end, so a test that replaces the object must leave a
  // valid or null pointer here. The destructor has to clear g_core, otherwise the next test's core
  // would not be registered. The folder overrides are lifted last, after the object that was built
  // with them is gone.
  void TearDown() override {
    delete core;
    EXPECT_EQ(g_core.load(), nullptr);
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
  }
  // Init on a memory stream of the text.
  bool InitFrom(const std::string& config, QVS_HOST* host) {
    return qvsvm_test::InitFromText(core, config, host);
  }
  // Serves as the application data folder and as the device root at once, so files the core writes
  // under either land in the test's own folder.
  std::string dir;
  TQVSVM* core = nullptr;
};

using CoreObject = CoreFixture;

TEST_F(CoreObject, DefaultVehicleDescriptionAndClip) {
  const QV_VEHICLE_SPEC& v = *core->vehicle;
  EXPECT_FLOAT_EQ(v.length, 4975);
  EXPECT_FLOAT_EQ(v.width, 1890);
  EXPECT_FLOAT_EQ(v.steering_wheel_ccw, -540);
  EXPECT_FLOAT_EQ(v.frontwheel_inner_angle, 39.98f);
  EXPECT_FLOAT_EQ(v.cliprect.left, -975);
  EXPECT_FLOAT_EQ(v.cliprect.top, 5225);
  EXPECT_FLOAT_EQ(v.cliprect.right, 975);
  EXPECT_FLOAT_EQ(v.cliprect.bottom, -330);
  EXPECT_EQ(core->framebuffer_no, -1);
  EXPECT_FLOAT_EQ(core->clear_colour[0], 0.0706f);
  EXPECT_FLOAT_EQ(core->previous_input.steering, 10000);
  EXPECT_EQ(core->previous_input.gear, ' ');
  // take() releases a reference, so one is added first; without it the string would be released
  // while the core still holds it.
  EXPECT_EQ(take(static_cast<char*>(qv::rcm_ref(core->cache_dir))), dir);
  // Ends the test on a shorter list, since entries 1 and 4 are indexed below.
  ASSERT_EQ(core->tune.reorder.size(), 5u);
  EXPECT_EQ(core->tune.reorder[4].first, "hazard");
  EXPECT_EQ(core->tune.reorder[4].second.size(), 4u);
  EXPECT_FALSE(core->tune.reorder[1].second[1].enable);
}

// The fixture's core was built with a valid folder, so it is replaced by one built with an empty
// name. The capture starts before the construction because the constructor itself logs the line.
// TearDown then frees the new object.
TEST_F(CoreObject, CacheDirFallsBackToBaseDir) {
  delete core;
  plat_set_appdata_dir("");
  LogCapture log;
  core = new TQVSVM();
  EXPECT_EQ(core->cache_dir, nullptr);
  EXPECT_TRUE(log.contains_text('!', "Could not find the path for cache creation")) << log.dump();
}

// Registration goes to the first object only, and the destructor of an unregistered one must leave
// g_core alone.
TEST_F(CoreObject, SecondObjectDoesNotReplaceTheFirst) {
  TQVSVM* second = new TQVSVM();
  EXPECT_EQ(g_core.load(), core);
  delete second;
  EXPECT_EQ(g_core.load(), core);
}

// A failed start-up leaves a partly filled object that the destructor frees without GL (no
// context ever existed; GL calls would crash or be reported by the sanitizers).
TEST_F(CoreObject, DestructionAfterFailedStartUpWithoutGl) {
  // Both start-ups run on the same object: one has no stream at all, the other a configuration
  // without a display. The object must survive the first failure to be started again.
  EXPECT_FALSE(core->Init(nullptr, nullptr));
  EXPECT_FALSE(InitFrom("{ options: { demo_mode: true }, camera_config: 'cc' }", nullptr));
  EXPECT_EQ(core->Display0(), nullptr);
  EXPECT_FALSE(core->RequestQuit());
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

// The return value is 1 only for the null core here; a command that finds nothing to do still
// answers 0. The effects are therefore checked on the core's state.
TEST_F(CoreObject, HostCommands) {
  EXPECT_EQ(ApplyHostCommand(nullptr, "exit"), 1);
  EXPECT_EQ(ApplyHostCommand(core, nullptr), 0);  // a null text changes nothing
  EXPECT_EQ(ApplyHostCommand(core, "exit"), 0);   // no display yet: nothing to quit
  EXPECT_EQ(ApplyHostCommand(core, "show_user_cal_ui"), 0);
  EXPECT_TRUE(core->user_cal_open.load());
  // One command changes two things: it clears the dynamic switch and puts the gear to 'D'.
  // guideline_on sets the switch and the gear 'R'.
  ApplyHostCommand(core, "guideline_off");
  EXPECT_EQ(core->switches.dynamic, 0);
  EXPECT_EQ(core->input->gear, 'D');
  ApplyHostCommand(core, "guideline_on");
  EXPECT_EQ(core->switches.dynamic, 1);
  EXPECT_EQ(core->input->gear, 'R');
  // Neither the capital letter nor the trailing space is accepted, so the gear must still be the
  // 'R' left by guideline_on.
  ApplyHostCommand(core, "Exit");  // case-sensitive: nothing
  ApplyHostCommand(core, "exit ");
  EXPECT_EQ(core->input->gear, 'R');
}

// The base goes in front of plain relative names only. A name that starts with '.', '/' or '\', or
// has ':' as its second character, comes back unchanged, and so does an empty one.
TEST_F(CoreObject, JoinBasePathTable) {
  core->base_dir = text("dir");
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"./a", "./a"},
      {"/abs/a", "/abs/a"},
      {"\\net\\a", "\\net\\a"},
      {"C:\\a", "C:\\a"},
      {"c:", "c:"},
      {"a", "dir/a"},
      {"sub/b.txt", "dir/sub/b.txt"},
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(take(core->JoinBasePath(text(c.in))), c.out) << c.in;
  // The separator is added to the stored base once, not again for each joined path: after all the
  // rows it is "dir/".
  EXPECT_STREQ(core->base_dir, "dir/");  // stored with its separator
  qv::rcm_free(&core->base_dir);
  // A base that already ends in a backslash gets no slash added to it.
  core->base_dir = text("dir\\");
  EXPECT_EQ(take(core->JoinBasePath(text("a"))), "dir\\a");
  qv::rcm_free(&core->base_dir);
  EXPECT_EQ(take(core->JoinBasePath(text("a"))), "a");  // no base: stays relative
}

// The text up to and including the last '/' is kept, and a backslash counts only where there is no
// '/': "a/b\c" gives "a/". A '/' at the very start counts as no folder, so "/name" gives an empty
// text.
TEST(StartUp, ExtractBaseDirTable) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"/a/b/c.txt", "/a/b/"},
               {"a\\b\\c", "a\\b\\"},
               {"a/b\\c", "a/"},
               {"name", ""},
               {"/name", ""},
               {"", ""},
               {"d/", "d/"}};
  for (const auto& c : cases) EXPECT_EQ(take(ExtractBaseDir(text(c.in))), c.out) << c.in;
}

TEST(StartUp, PackageConfigLines) {
  // The numbers in rows with ok false are fillers; only the refusal is compared there. A version
  // part too large for its field is held at 65535 instead of wrapping.
  const struct {
    const char* l1;
    const char* l2;
    bool ok;
    int major, minor, style;
  } cases[] = {
      {"version : 2.10\n", "ui_style : 3\n", true, 2, 10, 3},
      {"version : 0.0\n", "ui_style : 4\n", true, 0, 0, 4},
      {"version:1.2", "ui_style:0", true, 1, 2, 0},
      {"version : 1.2\n", "ui_style : 7\n", false, 0, 0, 0},
      {"version : 12\n", "ui_style : 1\n", false, 0, 0, 0},  // no '.'
      {"version 1.2\n", "ui_style : 1\n", false, 0, 0, 0},   // no ':'
      {"version : 1.2\n", "ui_style 1\n", false, 0, 0, 0},
      {"version : x.2\n", "ui_style : 1\n", true, 0, 2, 1},  // no digit: 0
      {"version : 99999999999999999999999999999999999.1\n", "ui_style : 2\n", true, 65535, 1, 2},
  };
  for (const auto& c : cases) {
    // Filled with nines so that a field the parser leaves unwritten shows up, reserved included,
    // which must come back as 0.
    QV_PACKAGE_CONFIG r{9, 9, 9, 9};
    ASSERT_EQ(ParseQvPackageConfig(c.l1, c.l2, &r), c.ok) << c.l1 << c.l2;
    if (!c.ok) continue;
    EXPECT_EQ(r.major, c.major) << c.l1;
    EXPECT_EQ(r.minor, c.minor) << c.l1;
    EXPECT_EQ(r.ui_style, c.style);
    EXPECT_EQ(r.reserved, 0);
  }
}

TEST_F(CoreObject, PackageConfigFileRoundTrip) {
  // The folder is made below the fixture's device root, where the package file is looked for.
  ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + dir + "/usr/bin/config'"), 0);
  // r starts at zero, so the values checked after loading can only come from the file.
  QV_PACKAGE_CONFIG w{3, 14, 2, 0}, r{};
  ASSERT_TRUE(LoadOrSaveQvPackageConfig(false, &w));
  EXPECT_EQ(qvsvm_test::ReadFile(dir + "/usr/bin/config/.qvpackageconfig"), "version : 3.14\nui_style : 2\n");
  ASSERT_TRUE(LoadOrSaveQvPackageConfig(true, &r));
  EXPECT_EQ(r.major, 3);
  EXPECT_EQ(r.minor, 14);
  EXPECT_EQ(r.ui_style, 2);
  // Capturing starts after the successful calls, so the two records counted below belong to the
  // failed load and the failed save, one each.
  LogCapture log;
  plat_set_device_root((dir + "/none").c_str());
  EXPECT_FALSE(LoadOrSaveQvPackageConfig(true, &r));
  EXPECT_FALSE(LoadOrSaveQvPackageConfig(false, &w));
  EXPECT_EQ(log.records().size(), 2u);
  EXPECT_TRUE(log.contains('!', "view mode index file is not exist"));
}

// Script errors are logged with the script's own text; start-up goes on with the root.
TEST_F(CoreObject, ScriptErrorIsLoggedAndStartUpGoesOn) {
  LogCapture log;
  // A configuration without a display fails anyway, so the false alone proves little; the logged
  // SyntaxError and the object at the root are what count.
  EXPECT_FALSE(InitFrom("{ camera_config: 'cc', oops: }", nullptr));
  EXPECT_TRUE(log.contains_text('!', "SyntaxError")) << log.dump();
  EXPECT_EQ(qv::var_get_type(core->root), qv::QV_TYPE_OBJ);
}

// Without an options object, properties takes its place: the missing demo_mode and show_fps are
// added there as false, and no options key is created beside it.
TEST_F(CoreObject, PropertiesServeAsOptions) {
  EXPECT_FALSE(InitFrom("{ properties: { vehicle_role: 'Trailer' } }", nullptr));
  // Must hold before the pointer is read in the next line.
  ASSERT_NE(core->demo_mode, nullptr);
  EXPECT_EQ(*core->demo_mode, qv::QV_FALSE);
  EXPECT_EQ(*core->show_fps, qv::QV_FALSE);
  EXPECT_EQ(qv::var_obj_find_key(&core->root, "options", -1), nullptr);
  EXPECT_EQ(qv::var_find_dotted(core->root, "properties.demo_mode", -1), qv::QV_FALSE);
  EXPECT_EQ(VehicleRole(), "Trailer");
}

TEST_F(CoreObject, MissingOptionsAreAdded) {
  EXPECT_FALSE(InitFrom("[1, 2]", nullptr));  // no object: an empty root
  EXPECT_EQ(qv::var_find_dotted(core->root, "options.show_fps", -1), qv::QV_FALSE);
  // A second start-up on the same core: the value true from the script must survive the filling in
  // of defaults.
  EXPECT_FALSE(InitFrom("{ options: { demo_mode: true, show_fps: 1 } }", nullptr));
  EXPECT_EQ(*core->demo_mode, qv::QV_TRUE);
}

TEST_F(CoreObject, ScriptValuesThatCannotBeReadAreCut) {
  LogCapture log;
  // A throwing getter, a cycle and a function: none of them stops start-up.
  EXPECT_FALSE(InitFrom("{ get x() { throw new Error('boom'); } }", nullptr));
  EXPECT_TRUE(log.contains_text('!', "boom")) << log.dump();
  // o.self refers back to o, so copying it would never end; the nesting limit cuts it off and logs
  // that. The function f has no plain value and reads as undefined.
  EXPECT_FALSE(InitFrom("(function () { var o = { f: function () {} }; o.self = o; return o; })()", nullptr));
  EXPECT_TRUE(log.contains_text('!', "nested deeper than")) << log.dump();
  EXPECT_EQ(qv::var_find_dotted(core->root, "f", -1), qv::QV_UNDEFINED);
}

// A display list that is no object of displays is refused with a line naming the key and why.
TEST_F(CoreObject, RefusedDisplayListIsNamed) {
  const struct {
    const char* config;
    const char* line;
  } cases[] = {
      {"{ display: 7 }", "display: a number where an object is expected"},
      {"{ display: 'd' }", "display: a text where an object is expected"},
      {"{ display: [{ size: { width: 16 } }] }", "display: an array where an object is expected"},
      {"{ display: null }", "display: null where an object is expected"},
      {"{ display: false }", "display: true or false where an object is expected"},
      {"{ display: {} }", "display: an object without a display in it"},
      {"{ camera: {} }", "display: missing; the configuration names no display"},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so a line logged for an earlier configuration cannot satisfy a
    // later one.
    LogCapture log;
    EXPECT_FALSE(InitFrom(c.config, nullptr)) << c.config;
    EXPECT_TRUE(log.contains('!', c.line)) << c.config << "\n" << log.dump();
  }
}

// Display 0 off-screen: a pbuffer of its size that RC_Init accepts; the first frame sends
// reply 3 and clears to the clear colour.
TEST_F(CoreObject, OffscreenDisplayStartsAndRendersAFrame) {
  gl_pin_driver();
  struct Replies {
    std::vector<uint32_t> codes;
    int frame_at_reply = -1;
    TQVSVM* core;
  } replies{{}, -1, core};
  // The lambda captures nothing and reaches its state through the user pointer. It notes the frame
  // counter at the moment of the reply, to show on which side of the count the reply is sent.
  QVS_HOST host{[](void* user, uint32_t code, const void*, uint32_t) {
                  auto* r = static_cast<Replies*>(user);
                  r->codes.push_back(code);
                  r->frame_at_reply = r->core->frame_counter.load();
                },
                &replies, 0, nullptr, QVS_HOST_OFFSCREEN};
  core->host = &host;
  ASSERT_TRUE(
      InitFrom("{ options: { ui_style: 0 }, display: { d: { desc: 'x', size: { width: 64, height: 48 } },"
               " e: { size: { width: 8, height: 8 } } } }",
               &host));
  EXPECT_TRUE(core->flags.load() & QVSVM_STARTED);
  QV_DISPLAY* d0 = core->Display0();
  EXPECT_EQ(d0->width, 64);
  EXPECT_EQ(d0->configured_height, 48);
  EXPECT_NE(d0->offscreen_window, 0u);
  EXPECT_EQ(core->display_rect[2], 64);
  // The expected border follows the style in force: 5 for style 0, otherwise 0.
  EXPECT_FLOAT_EQ(core->border_thickness, UiStyle() == 0 ? 5.0f : 0.0f);
  // The second display is configuration only.
  auto* d1 = static_cast<QV_DISPLAY*>(core->displays[1].data);
  EXPECT_EQ(d1->rc.context, EGL_NO_CONTEXT);
  EXPECT_STREQ(core->shader_header, "#define CAMMODEL 1\n#define QVP highp\n");
  for (int i = 0; i < 3; ++i) core->CheckSingleFrame();
  // Three frames give exactly one reply, and the counter was still 0 when it came, so it is sent
  // before the first frame is counted.
  EXPECT_EQ(replies.codes, std::vector<uint32_t>{kReplyFirstFrame});
  EXPECT_EQ(replies.frame_at_reply, 0);
  EXPECT_EQ(core->frame_counter.load(), 3);
  uint32_t px = gl_read_pixel(10, 10);
  // The clear colour's 0.0706 times 255 is about 18; a distance of 1 leaves room for rounding in
  // the framebuffer.
  EXPECT_LE(rgba_distance(px, rgba_word(18, 18, 18, 255)), 1) << std::hex << px;
}

TEST(LogSink, LineLayout) {
  char line[1100];
  int n = FormatLogLine(line, sizeof line, 1234, '!', "hello", "Fn", "/a/b\\c/unit.cpp", 42);
  // The time is right-aligned to six characters and the message padded to 80, here 5 letters and
  // 75 spaces. The source path is cut to its last part, at either kind of slash.
  std::string expected = "  1234 ! hello" + std::string(75, ' ') + " [Fn unit.cpp:42]\n";
  EXPECT_EQ(std::string(line, (size_t)n), expected);
  // Null texts are laid out as empty ones, with the message column still 80 wide.
  n = FormatLogLine(line, sizeof line, 0, ' ', nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(std::string(line, (size_t)n), "     0   " + std::string(80, ' ') + " [ :0]\n");
}

TEST(LogSink, LongLinesAreCutAt1023AndStayOneLine) {
  std::string message(3000, 'm');
  char line[1100];
  // The buffer has 1100 bytes, so the cut at 1023 is the formatter's own limit. The newline is
  // kept as the last character, at index 1022, at the cost of the text before it.
  int n = FormatLogLine(line, sizeof line, 1, 'i', message.c_str(), "Fn", "f.cpp", 1);
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(line[1022], '\n');
  EXPECT_EQ(qvsvm_test::Count(std::string(line, (size_t)n), "\n"), 1u);
}

TEST(LogSink, FirstLineDeletesTheOldFile) {
  std::string dir = qvsvm_test::FreshDir();
  std::string path = dir + "/log.txt";
  qvsvm_test::WriteFile(path, "old\nold\n");
  // A sink built without an argument deletes the old file at its first line only; the second
  // Append must add to the new one. The count covers the appended lines, not the two old ones.
  LogFileSink sink;
  sink.Append(path, "a\n", 2);
  sink.Append(path, "b\n", 2);
  EXPECT_EQ(qvsvm_test::ReadFile(path), "a\nb\n");
  EXPECT_EQ(sink.line_count(), 2);
}

TEST(LogSink, FullFileGetsNoMoreLines) {
  std::string dir = qvsvm_test::FreshDir();
  std::string path = dir + "/log.txt";
  {
    // Each newline counts as one empty line, so this file is exactly at the limit.
    std::string block(1000000, '\n');
    qvsvm_test::WriteFile(path, block);
  }
  // With false the existing file is kept and its lines count towards the limit.
  LogFileSink sink(false);
  sink.Append(path, "x\n", 2);
  EXPECT_EQ(sink.line_count(), kLogFileMaxLines);
  EXPECT_EQ(qvsvm_test::ReadFile(path).size(), 1000000u);
  // One line short of the limit takes exactly one more.
  qvsvm_test::WriteFile(path, std::string(999999, '\n'));
  // A new sink, as the first one has already counted the full file. "x" fills the last line and
  // "y" is dropped: 999999 + 2 = 1000001 bytes.
  LogFileSink short_sink(false);
  short_sink.Append(path, "x\n", 2);
  short_sink.Append(path, "y\n", 2);
  EXPECT_EQ(qvsvm_test::ReadFile(path).size(), 1000001u);
}

// The loop thread holds the core mutex two deep while it replies; the host's callback waits
// for a thread that takes the mutex. The reply lets go of both levels, so this ends.
TEST(CoreMutexTest, ReplyWaitingOnALockingThreadCannotDeadlock) {
  plat_set_appdata_dir("");
  TQVSVM* core = new TQVSVM();
  struct State {
    TQVSVM* core;
    // Needs no atomic: the other thread writes it, and join() puts that write before the read at
    // the end of the test.
    bool taken = false;
  } state{core};
  QVS_HOST host{[](void* user, uint32_t, const void*, uint32_t) {
                  auto* s = static_cast<State*>(user);
                  // The callback does not return until this thread has had the mutex, so join()
                  // would wait forever if HostReply kept even one of its levels.
                  std::thread other([s] {
                    std::lock_guard<CoreMutex> lock(s->core->mutex);
                    s->taken = true;
                  });
                  other.join();
                },
                &state, 0, nullptr, 0};
  core->host = &host;
  {
    std::lock_guard<CoreMutex> outer(core->mutex);
    std::lock_guard<CoreMutex> inner(core->mutex);
    HostReply(core, kReplyAutoTune, "x", 1);
    // The count is the calling thread's own depth. Both guards still unlock at the end of the
    // block, so HostReply must have restored both levels.
    EXPECT_EQ(core->mutex.HeldByCaller(), 2);  // both levels taken back
  }
  EXPECT_TRUE(state.taken);
  EXPECT_EQ(core->mutex.HeldByCaller(), 0);
  delete core;
  plat_set_appdata_dir(nullptr);
}

}  // namespace
