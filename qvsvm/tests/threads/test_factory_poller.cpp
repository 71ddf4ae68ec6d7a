// The factory test mode's DIP switch poller on its real thread (also run under ThreadSanitizer),
// over a GPIO tree the test writes: each pin's value file is a FIFO, so every read the poller
// makes takes exactly the level the test writes next and the test knows which round the poller
// is in. Also reports from several threads beside the loop thread's snapshots, and a run of the
// test host in UI style 3 that ends while the poller waits.
#include <fcntl.h>
#include <link.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.h"
#include "factory/factory_test_support.h"
#include "gl_headless.h"
#include "host_loop_support.h"
#include "sample_test_support.h"
#include "plat_gpio.h"
#include "plat_rtc.h"
#include "plat_svm_device.h"
#include "qvsvm_factory_mode.h"

namespace {

using namespace std::chrono_literals;
using qvsvm_test::FreshDir;
using qvsvm_test::Shell;

std::string Line(int place, const std::string& message) {
  char head[32];
  snprintf(head, sizeof head, "%11s[%4d]: ", "FactoryItem", place);
  return head + std::string("\x1b[35m") + message + "\n\x1b[0m";
}

// The four DIP pins' value files as FIFOs under the device root.
class GpioFifos {
 public:
  explicit GpioFifos(const std::string& root) {
    for (int i = 0; i < 4; ++i) {
      const std::string folder = root + "/sys/class/gpio/gpio" + std::to_string(61 + i);
      EXPECT_EQ(Shell("mkdir -p '" + folder + "'"), 0);
      paths_[i] = folder + "/value";
      EXPECT_EQ(mkfifo(paths_[i].c_str(), 0600), 0) << paths_[i];
    }
  }
  // The level of switch i for the poller's next read of it: returns once the poller opened the
  // pin, so the poller is past every earlier read. False once the hang guard let go.
  bool Write(int i, bool high) {
    if (released_) return false;
    const int fd = open(paths_[i].c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool ok = write(fd, high ? "1\n" : "0\n", 2) == 2;
    close(fd);
    return ok && !released_;
  }
  // One read of every switch, bit i for switch i.
  bool Levels(unsigned bits) {
    for (int i = 0; i < 4; ++i)
      if (!Write(i, (bits >> i) & 1)) return false;
    return true;
  }
  // The hang guard's way out: an open of both ends lets a blocked open on either side go on,
  // and plain files in place of the FIFOs read "0" from then on.
  void Release() {
    released_ = true;
    for (const std::string& path : paths_) {
      const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
      unlink(path.c_str());
      qvsvm_test::WriteFile(path, "0\n");
      if (fd >= 0) close(fd);
    }
  }

 private:
  std::string paths_[4];
  std::atomic<bool> released_{false};
};

// Lets go of the FIFOs when the test has not ended within a minute (a hang guard, not a timing).
class HangGuard {
 public:
  explicit HangGuard(GpioFifos* fifos)
      : fifos_(fifos), thread_([this, fifos] {
          std::unique_lock<std::mutex> hold(m_);
          if (!cv_.wait_for(hold, 60s, [this] { return done_; })) {
            hold.unlock();
            ADD_FAILURE() << "the poller did not take the levels";
            fifos->Release();
          }
        }) {}
  ~HangGuard() {
    // a test that ended early leaves the poller on a FIFO: the mode's end would wait on it
    if (::testing::Test::HasFailure()) fifos_->Release();
    {
      std::lock_guard<std::mutex> hold(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  GpioFifos* fifos_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Counts the mode's notifications.
struct Notifications {
  void add() {
    std::lock_guard<std::mutex> hold(m);
    ++count;
    cv.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, 60s, [&] { return count >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
};

std::vector<int32_t> DipRecord(FactoryModeQ31r& mode) {
  FactoryModeQ31r::ResultMap results;
  mode.snapshot_factory_results(&results);
  const auto& group = static_cast<const FactoryModeQ31r::ResultItemGroup&>(*results.at(kFactoryItemDip));
  std::vector<int32_t> out{group.state};
  for (const auto& sub : group.sub_results) out.push_back(sub.state);
  return out;
}

// The device root holds the USB stick's folder, and the clock moves a second at every read.
struct FactoryTestMode : ::testing::Test {
  void SetUp() override {
    root = FreshDir();
    plat_set_device_root(root.c_str());
    ASSERT_EQ(Shell("mkdir -p '" + root + "/run/media/sda1'"), 0);
    qvsvm_test::SteppingRtc::Install(1000);
  }
  void TearDown() override {
    plat_rtc_set_source(nullptr);
    plat_set_device_root(nullptr);
  }
  std::string root;
};

// Switch 1 starts high and passes on low, then high; switches 2 to 4 start low and pass on
// high, then low. The item passes with the last of them and the poller ends.
TEST_F(FactoryTestMode, SwitchesPassWhenMovedAwayAndBack) {
  GpioFifos pins(root);
  Notifications notified;
  FactoryModeQ31r mode([&] { notified.add(); });
  HangGuard guard(&pins);
  testing::internal::CaptureStdout();
  mode.start_factory_checks();
  ASSERT_TRUE(pins.Levels(0b0001));  // the reference
  ASSERT_TRUE(pins.Levels(0b0000));  // switch 1 moved away
  ASSERT_TRUE(pins.Levels(0b1111));  // switch 1 back, the others away
  ASSERT_TRUE(pins.Write(0, true));  // the poller took the round before
  EXPECT_EQ(DipRecord(mode), (std::vector<int32_t>{0, 1, 0, 0, 0}));
  EXPECT_EQ(mode.item(kFactoryItemDip)->state.load(), 0);
  for (int i = 1; i < 4; ++i) ASSERT_TRUE(pins.Write(i, false));  // the others back
  ASSERT_TRUE(notified.wait_for(3));                              // RTC, USB, DIP Switch
  mode.item(kFactoryItemDip)->Stop();                             // joins the ended poller
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(DipRecord(mode), (std::vector<int32_t>{1, 1, 1, 1, 1}));
  EXPECT_EQ(mode.item(kFactoryItemDip)->state.load(), 1);
  EXPECT_FALSE(mode.snapshot_factory_results(nullptr)) << "Trigger and ADC Keypad are open";
  EXPECT_EQ(console, Line(1, "start check rtc") + Line(2, "start check DIP") + Line(3, "DIP1 Pass1") +
                         Line(4, "DIP1 Pass2") + Line(3, "DIP2 Pass1") + Line(3, "DIP3 Pass1") +
                         Line(3, "DIP4 Pass1") + Line(4, "DIP2 Pass2") + Line(4, "DIP3 Pass2") +
                         Line(4, "DIP4 Pass2"));
  EXPECT_EQ(plat_gpio_registered_pins(), (std::vector<int>{61, 62, 63, 64}));
}

// On a desktop the poller waits on pins that never change; freeing the mode ends and joins it.
TEST_F(FactoryTestMode, FreeingTheModeEndsAWaitingPoller) {
  auto mode = std::make_unique<FactoryModeQ31r>();
  testing::internal::CaptureStdout();
  mode->start_factory_checks();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(DipRecord(*mode), (std::vector<int32_t>{0, 0, 0, 0, 0}));
  mode.reset();
}

// Reporters on threads of their own beside the loop thread's snapshots: the items pass as their
// last inputs do, the DIP item's poller ends with its item, and every snapshot holds whole
// groups.
TEST_F(FactoryTestMode, ReportsFromThreadsBesideSnapshots) {
  FactoryModeQ31r mode;
  testing::internal::CaptureStdout();
  mode.start_factory_checks();
  testing::internal::GetCapturedStdout();
  auto reporter = [&mode](int32_t id, int32_t inputs) {
    for (int round = 0; round < 200; ++round)
      for (int32_t i = 0; i < inputs; ++i) mode.update_sub_item_result(id, i, false);
    for (int32_t i = 0; i < inputs; ++i) mode.update_sub_item_result(id, i, true);
  };
  std::thread trigger(reporter, kFactoryItemTrigger, 3), dip(reporter, kFactoryItemDip, 4),
      keys(reporter, kFactoryItemAdcKeypad, 5);
  bool all_passed = false;
  for (int n = 0; n < 200 && !all_passed; ++n) {
    FactoryModeQ31r::ResultMap results;
    all_passed = mode.snapshot_factory_results(&results);
    ASSERT_EQ(results.size(), 5u);
    for (const auto& [id, record] : results) {
      if (record->state != kFactoryPassed || !record->is_group) continue;
      for (const auto& sub : static_cast<const FactoryModeQ31r::ResultItemGroup&>(*record).sub_results) {
        EXPECT_EQ(sub.state, kFactoryPassed) << id;
      }
    }
  }
  trigger.join(), dip.join(), keys.join();
  ASSERT_TRUE(qvsvm_test::WaitForItemState(mode, kFactoryItemRtc)) << "the clock's poller decides it";
  EXPECT_TRUE(mode.snapshot_factory_results(nullptr));
  for (int32_t id : {0, 1, 6, 7, 8}) EXPECT_EQ(mode.item(id)->state.load(), 1) << id;
}

// ThreadSanitizer ends a process in which a library that its suppressions ignore (Mesa's driver)
// is unloaded, as the core's display termination does; under it the host gets the driver this
// process keeps loaded (gl_pin_driver) preloaded, so that it stays too.
std::string KeepDriverLoaded() {
#if defined(__SANITIZE_THREAD__)
  gl_pin_driver();
  std::string path;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && strstr(info->dlpi_name, "/swrast_dri.so"))
          *static_cast<std::string*>(out) = info->dlpi_name;
        return 0;
      },
      &path);
  EXPECT_FALSE(path.empty()) << "Mesa's driver is not loaded";
  return path.empty() ? "" : " LD_PRELOAD='" + path + "'";
#else
  return "";
#endif
}

// The test host runs the core on the sample in UI style 3 ("-f3"): the first UI pass starts the
// factory test, whose poller then waits on the desktop's pins that never change; "exit" ends
// the run all the same, the poller stopped and joined with the core. The host process runs
// under the test's sanitizer too.
TEST_F(FactoryTestMode, ExitEndsTheRunWhileThePollerWaits) {
  const std::string dir = FreshDir("-host");
  ASSERT_EQ(Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
  ASSERT_TRUE(qvsvm_test::UseDisplaySize(dir, 320, 180));
  const std::string cmd = "cd '" + dir + "' && env -u DISPLAY " + qvsvm_test::kHostSanitizerEnv +
                          " QVSVM_DEVICE_ROOT='" + dir + "/root' QVSVM_APPDATA='" + dir + "/app'" +
                          KeepDriverLoaded() +
                          " timeout 120 " QVSVM_HOST_PATH " --core " QVSVM_CORE_PATH
                          " --send exit -- -f3 svm.cfg < /dev/null > out.txt 2> err.txt";
  EXPECT_EQ(Shell(cmd), 0) << qvsvm_test::ReadFile(dir + "/err.txt")
                           << qvsvm_test::ReadFile(dir + "/out.txt");
  const std::string out = qvsvm_test::ReadFile(dir + "/out.txt");
  char dip[64];
  snprintf(dip, sizeof dip, "%11s[%4d]: \x1b[35mstart check DIP\n\x1b[0m", "FactoryItem", 2);
  EXPECT_NE(out.find(dip), std::string::npos) << out;
  EXPECT_EQ(qvsvm_test::Count(out, "start check DIP"), 1u) << "started once: " << out;
  EXPECT_EQ(out.find("Pass1"), std::string::npos) << "the desktop's pins never change: " << out;
  EXPECT_NE(out.find("Destroying SVM ... done"), std::string::npos) << out;
  EXPECT_EQ(qvsvm_test::ReadFile(dir + "/err.txt").find("Sanitizer"), std::string::npos)
      << qvsvm_test::ReadFile(dir + "/err.txt");
}

}  // namespace
