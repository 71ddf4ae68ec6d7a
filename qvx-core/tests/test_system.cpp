/*
 * Runs the platform helpers against the live process and compares results with values the tests
 * can predict. Tick checks use ranges because real time passes between calls, while the console,
 * environment and code page checks expect exact results. Two scope guards change process-wide
 * state, standard output and environment variables, and their destructors put it back, so later
 * tests see the state they would have had.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "plat_desktop.h"
#include "system/qvx_system.h"

namespace {

TEST(Tick, BaseNowDiffAndUpdate) {
  uint32_t base = tick_set_start();
  EXPECT_NE(base, 0u);
  EXPECT_EQ(tick_set_start(), base);  // set once
  EXPECT_EQ(tick_get_start(), base);
  uint32_t t0 = tick_now();
  EXPECT_LT(t0, 60u * 60u * 1000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  uint32_t d = tick_diff(t0);
  EXPECT_GE(d, 25u);
  EXPECT_LT(d, 5000u);

  // If fewer than 1000 ticks have passed, v wraps to a huge value, yet the unsigned subtraction
  // still yields a step of about 1000.
  uint32_t v = tick_now() - 1000;
  uint32_t step = tick_update(&v);
  EXPECT_GE(step, 1000u);
  EXPECT_LT(step, 6000u);
  EXPECT_LE(tick_now() - v, 5000u);  // v now holds the current tick

  // differences are taken modulo 2^32: a tick from "before the wrap" still gives the gap
  uint32_t before_wrap = tick_now() - 200u;  // wraps below zero right after start
  EXPECT_GE(tick_diff(before_wrap), 200u);
  EXPECT_LT(tick_diff(before_wrap), 5200u);
  uint32_t future = tick_now() + 100u;
  // Minus 100 is 0xFFFFFF9C, so the bound holds while fewer than 100 ticks pass between the two
  // calls.
  EXPECT_GT(tick_update(&future), 0xFFFFFF00u);  // -100 plus the time taken, modulo 2^32

  EXPECT_EQ(tick_set_resolution(500), 0u);
  EXPECT_EQ(tick_set_resolution(2500), 0u);
}

// Standard output moved onto a terminal or away from it for one test.
class StdoutOn {
 public:
  explicit StdoutOn(int fd) {
    // Text already buffered must reach the old destination before the descriptor is switched.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
  }
  ~StdoutOn() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  // Owned duplicate of the original descriptor; the destructor restores from it and then closes
  // it.
  int saved_;
};

TEST(Console, SizeOfTheTerminalOrTheDefault) {
  int null_fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(null_fd, 0);
  {
    StdoutOn s(null_fd);
    // Rows sit in the high 16 bits and columns in the low 16: 0x14 is 20, 0x50 is 80.
    EXPECT_EQ(get_console_size(), 0x00140050u);  // 20 rows, 80 columns
  }
  close(null_fd);

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The slave side can be opened only after grantpt and unlockpt succeed.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  winsize ws{};
  ws.ws_row = 33;
  ws.ws_col = 101;
  ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
  {
    StdoutOn s(slave);
    EXPECT_EQ(get_console_size(), (33u << 16) | 101u);
  }
  close(slave);
  close(master);
}

TEST(System, CoresVersionMemoryReport) {
  uint32_t cores = get_num_of_cpu_cores();
  EXPECT_GE(cores, 1u);
  EXPECT_LE(cores, uint32_t(sysconf(_SC_NPROCESSORS_CONF)));
  EXPECT_EQ(qvx_core_version(), 0x217D0216u);
  EXPECT_EQ(check_memory_usage(true), 0u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(check_memory_usage(false), 0u);  // nothing is tracked
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Sets a variable, or unsets it for a null value, until the scope ends. The old value is copied
// because setenv may invalidate getenv's pointer; the name is not copied and must outlive the
// object.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Env() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Platform, LocalApplicationDataFolder) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expect;
  };
  // A trailing slash is dropped; an unset, empty or relative XDG path falls back to HOME.
  for (const auto& c :
       {Case{"/data/x", "/home/u", "/data/x"}, Case{"/data/x/", "/home/u", "/data/x"},
        Case{nullptr, "/home/u", "/home/u/.local/share"}, Case{"", "/home/u", "/home/u/.local/share"},
        Case{"relative", "/home/u", "/home/u/.local/share"}}) {
    SCOPED_TRACE(c.expect);
    Env x("XDG_DATA_HOME", c.xdg);
    Env h("HOME", c.home);
    EXPECT_EQ(plat_local_appdata_dir(), c.expect);
  }
}

TEST(Platform, DebugOutputGoesToStderr) {
  testing::internal::CaptureStderr();
  plat_debug_output("line one\n");
  plat_debug_output(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "line one\n");
}

TEST(Platform, CodePageConverterSizes) {
  // The literal is split because b is a hex digit and would otherwise extend the \x80 escape.
  const char* text =
      "a\x80"
      "b";
  EXPECT_EQ(plat_mbs_to_utf16(PLAT_CP_1252, text, 3, nullptr, 0), 3);
  // Length -1 counts the terminator too, hence 4 instead of 3.
  EXPECT_EQ(plat_mbs_to_utf16(PLAT_CP_1252, text, -1, nullptr, 0), 4);
  char16_t out[4] = {};
  EXPECT_EQ(plat_mbs_to_utf16(PLAT_CP_1252, text, 3, out, 2), 0);  // too small
  EXPECT_EQ(plat_mbs_to_utf16(PLAT_CP_1252, text, 3, out, 4), 3);
  EXPECT_EQ(out[1], 0x20AC);
  // UTF-8: bad bytes become U+FFFD, as the desktop converter does without strict checking
  EXPECT_EQ(plat_mbs_to_utf16(PLAT_CP_UTF8, "\xC3(", 2, out, 4), 2);
  // 0xC3 opens a two-byte sequence that '(' cannot continue, so only the first byte is replaced.
  EXPECT_EQ(out[0], 0xFFFD);
  EXPECT_EQ(out[1], u'(');
  EXPECT_EQ(plat_mbs_to_utf16(850, text, 3, out, 4), 0);
}

}  // namespace
