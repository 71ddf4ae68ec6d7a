// The first build's MCU link end to end: the core runs on the sample inside this process, its
// T7 link "ttyAMA1" is the slave of a pseudo-terminal pair under the device root, and the test
// plays the MCU on the master side. Also the older factory screen of UI style 3, as a PNG.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core_test_support.h"
#include "driver/qvsvm_factory_first.h"
#include "gl_headless.h"
#include "host_loop_support.h"
#include "mcu_test_support.h"
#include "plat_serial.h"
#include "sample_test_support.h"
#include "startup/qvsvm_startup.h"
#include "test_dir.h"
#include "view/view_mode_test_support.h"

using namespace mcu_test;
using namespace std::chrono_literals;

namespace {

constexpr auto kHangGuard = 60s;

struct McuLinkPty : ::testing::Test {
  void SetUp() override {
    gl_pin_driver();
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(qvsvm_test::Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/' && mkdir -p '" +
                                dir + "/root/dev'"),
              0);
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0) << strerror(errno);
    struct termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    ASSERT_EQ(fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK), 0);
    ASSERT_EQ(symlink(name, (dir + "/root/dev/ttyAMA1").c_str()), 0) << strerror(errno);
    plat_serial_set_device_root((dir + "/root").c_str());
    McuSourceClear();
    ResetMcuSignals();
    ResetTriggerState();
  }
  // The core on the sample in this process, its T7 link on the pair.
  void StartCore() {
    ASSERT_TRUE(loop.Start(dir));
    core = g_core.load();
    ASSERT_NE(core, nullptr);
  }
  void TearDown() override {
    loop.Stop();
    plat_serial_set_device_root(nullptr);
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  // Reads the master side until the bytes hold the pattern; what came is kept in `heard`.
  bool Hear(const Bytes& pattern) {
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    for (;;) {
      if (std::search(heard.begin(), heard.end(), pattern.begin(), pattern.end()) != heard.end()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) heard.insert(heard.end(), buffer, buffer + n);
    }
  }
  void Say(const Bytes& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }
  // Waits until the condition holds between two frames (the core mutex held while it is read).
  bool Until(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<CoreMutex> lock(core->mutex);
        if (condition()) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  bool Frames(int32_t n) {
    const int32_t from = loop.Frames();
    return Until([&] { return loop.Frames() >= from + n; });
  }

  std::string dir;
  int master = -1, slave = -1;
  Bytes heard;
  qvsvm_test::HostLoop loop;
  TQVSVM* core = nullptr;
};

TEST_F(McuLinkPty, PacketsFromTheMcuChangeTheViewTheStatusAndTheVersion) {
  ASSERT_NO_FATAL_FAILURE(StartCore());
  ASSERT_TRUE(Hear({0xFA, 0x01, 0x48, 0x00, 0x00, 0x48, 0xFE})) << "no start frame";
  Say(T7('H', {0x01, 0x02, 0x0A}));
  ASSERT_TRUE(Until([] { return std::string(Mcu().version) == "1.2.a"; }));
  ASSERT_TRUE(Frames(2));  // past the first frame, which applies the device settings to the switches
  {
    std::lock_guard<CoreMutex> lock(core->mutex);
    core->switches.can_module = 1;
  }
  Say(T7('8', CanPayload(0x2B0, {0x2C, 0x01})));
  ASSERT_TRUE(Until([&] { return core->input->steering == -30.0f; }));
  // the rear input: the rear view, announced back on the link
  Say(T7('7', {0x04}));
  ASSERT_TRUE(Until([&] { return Trigger().state == 1; }));
  {
    std::lock_guard<CoreMutex> lock(core->mutex);
    const int32_t rear = UiState().settings.view_mode ? kV1Rear3d : kV1Rear2d;
    EXPECT_EQ(UiState().current_view_mode, rear);
    EXPECT_EQ(core->view_mode.load(), rear);
    EXPECT_EQ(core->input->gear, 'R');
  }
  EXPECT_TRUE(Hear({0xFA, 0x01, 0x43, 0x00, 0x01, 0x01, 0x45, 0xFE})) << "no view-active frame";
  // a bad checksum changes nothing: the good packet after it is taken, it is not
  Bytes bad = T7('H', {0x03, 0x04, 0x05});
  bad[8] ^= 0x01;
  Say(bad);
  Say(T7('8', CanPayload(0x2B0, {0x9C, 0xFF})));  // -100: +10 degrees
  ASSERT_TRUE(Until([&] { return core->input->steering == 10.0f; }));
  EXPECT_STREQ(Mcu().version, "1.2.a");
  // a packet split across frames is found once its last byte is in
  const Bytes split = T7('H', {0x0B, 0x0C, 0x0D});
  Say(Bytes(split.begin(), split.begin() + 5));
  ASSERT_TRUE(Frames(3));
  EXPECT_STREQ(Mcu().version, "1.2.a");
  Say(Bytes(split.begin() + 5, split.end()));
  ASSERT_TRUE(Until([] { return std::string(Mcu().version) == "b.c.d"; }));
}

// The same link through the test host process on the first build's library.
TEST_F(McuLinkPty, TheHostProcessOnTheFirstBuildAnswersTheMcu) {
  const std::string cmd = "cd '" + dir + "' && env -u DISPLAY " + qvsvm_test::kHostSanitizerEnv +
                          " QVSVM_DEVICE_ROOT='" + dir + "/root' QVSVM_APPDATA='" + dir +
                          "/app' " QVSVM_HOST_HANG_GUARD QVSVM_HOST_PATH " --core " QVSVM_FIRST_CORE_PATH
                          " --exit-after 30 -- svm.cfg < /dev/null > host_out.txt 2>&1";
  int rc = -1;
  std::thread host([&] { rc = qvsvm_test::Shell(cmd); });
  const bool started = Hear({0xFA, 0x01, 0x48, 0x00, 0x00, 0x48, 0xFE});
  if (started) Say(T7('7', {0x04}));
  const bool answered = started && Hear({0xFA, 0x01, 0x43, 0x00, 0x01, 0x01, 0x45, 0xFE});
  host.join();
  EXPECT_TRUE(started) << qvsvm_test::ReadFile(dir + "/host_out.txt");
  EXPECT_TRUE(answered) << qvsvm_test::ReadFile(dir + "/host_out.txt");
  EXPECT_EQ(rc, 0) << qvsvm_test::ReadFile(dir + "/host_out.txt");
}

// UI style 3: the first frame creates and starts the older factory mode once, and the screen
// shows its results; a jog-wheel key from the MCU passes JOG.
TEST(McuLinkPtyFactory, TheFirstBuildsFactoryScreen) {
  std::string dir;
  char cwd[4096];
  ASSERT_NO_FATAL_FAILURE(qvsvm_test::EnterSampleCopy(qvsvm_test::StyledSample(3, 640, 360), &dir, cwd));
  McuSourceClear();
  qvsvm_test::HostLoop loop;
  loop.keep_pixels = true;
  ASSERT_TRUE(loop.Start(dir));
  ASSERT_EQ(UiStyle(), 3);
  TQVSVM* core = g_core.load();
  qvsvm_test::FramePixels f;
  ASSERT_TRUE(loop.NextPixels(&f, 1, kHangGuard));
  FactoryModeBase* mode = nullptr;
  {
    std::lock_guard<CoreMutex> lock(core->mutex);
    mode = CoreFactoryMode(core);
    ASSERT_NE(mode, nullptr);
  }
  const Bytes key = T7('I', {0, 0, 0x01, 0xFE});
  McuSourcePutPacket(key.data(), (int)key.size());
  ASSERT_TRUE(loop.NextPixels(&f, 2, kHangGuard));
  {
    std::lock_guard<CoreMutex> lock(core->mutex);
    EXPECT_EQ(CoreFactoryMode(core), mode);  // made once
    EXPECT_EQ(mode->ItemState(kFactoryRtc), 2);
    EXPECT_EQ(mode->ItemState(kFactoryUsb), 2);
    EXPECT_EQ(mode->ItemState(kFactoryJog), 2);
    EXPECT_EQ(mode->ItemState(kFactoryTouchHdmi), 0);
  }
  ASSERT_TRUE(png_write_rgba_bottom_up(qvx_test::test_path("factory_screen_first.png"), f.width, f.height,
                                       f.rgba.data(), 2));
  // three items pass (green words), three do not (white); the text is drawn smoothed
  size_t green = 0, white = 0;
  for (size_t i = 0; i + 3 < f.rgba.size(); i += 4) {
    const uint8_t* p = &f.rgba[i];
    green += p[1] > 120 && p[1] > p[0] + 80 && p[1] > p[2] + 80;
    white += p[0] > 150 && p[1] > 150 && p[2] > 150;
  }
  EXPECT_GT(green, 60u);
  EXPECT_GT(white, 60u);
  loop.Stop();
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
