// COM ports over a pseudo-terminal pair standing in for the device: names, paths, settings,
// exclusive open, non-blocking reads and custom rates.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "plat_serial.h"
#include "test_dir.h"

// Declared by hand, as plat_serial.h does not offer it; it reads back the speed the kernel holds.
bool plat_serial_get_rate(int fd, uint32_t* baud);

TEST(PlatSerial, ComNamesAndDevicePaths) {
  struct Case {
    const char* name;
    int number;
  } cases[] = {{"\\\\.\\COM1", 1}, {"COM3", 3}, {"\\\\.\\COM40", 40}, {"COM41", 0}, {"COM0", 0},
               {"COM03", 0},       {"COM", 0},  {"ttyAMA1", 0},       {"COM3x", 0}, {nullptr, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(plat_serial_com_number(c.name), c.number) << (c.name ? c.name : "null");
  EXPECT_EQ(plat_serial_device_path(1), "/dev/ttyS0");
  plat_serial_set_device_root("/tmp/devroot/");
  EXPECT_EQ(plat_serial_device_path(40), "/tmp/devroot/dev/ttyS39");
  plat_serial_set_device_path(40, "/dev/ttyUSB0");
  EXPECT_EQ(plat_serial_device_path(40), "/dev/ttyUSB0");
  // Paths and root are process-wide, so both are reset here; otherwise later tests would see them.
  plat_serial_set_device_path(40, nullptr);
  plat_serial_set_device_root(nullptr);
  EXPECT_EQ(plat_serial_device_path(40), "/dev/ttyS39");
  EXPECT_EQ(plat_serial_device_path(41), "");
}

TEST(PlatSerial, ControlTextParsing) {
  plat_serial_settings s;
  ASSERT_TRUE(plat_serial_parse_control_text(
      "baud=115200 data=8 parity=n stop=1 xon=off to=off odsr=off dtr=on rts=on", &s));
  EXPECT_EQ(s.baud, 115200u);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, 'n');
  EXPECT_EQ(s.stop_bits, 1);
  EXPECT_FALSE(s.xon);
  // s still holds the first text's values here. Parsing starts from the defaults, so words missing
  // from this text do not carry over.
  ASSERT_TRUE(plat_serial_parse_control_text("baud=128000 data=7 parity=e stop=2 xon=on", &s));
  EXPECT_EQ(s.baud, 128000u);
  EXPECT_EQ(s.parity, 'e');
  EXPECT_TRUE(s.xon);
  // "baud=" parses as 0, "speed" is an unknown key, and in "baud 9600" the space splits off a word
  // without an equals sign.
  for (const char* bad :
       {"baud=", "baud=x", "data=9", "parity=x", "stop=3", "speed=9600", "baud 9600", "dtr=maybe"})
    EXPECT_FALSE(plat_serial_parse_control_text(bad, &s)) << bad;
}

// Makes COM5 a pseudo-terminal: the port code opens the slave by name, while the test plays the
// device at the other end through master_. The fixture's own slave_ keeps the terminal alive
// between opens, so an exclusive mark left behind could block a reopen.
class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0) << strerror(errno);
    plat_serial_set_device_path(5, name);
  }
  void TearDown() override {
    plat_serial_set_device_path(5, nullptr);
    close(slave_);
    close(master_);
  }
  int master_ = -1, slave_ = -1;
};

TEST_F(PtyPort, OpensExclusivelyAppliesSettingsAndReadsWithoutBlocking) {
  const int fd = plat_serial_open(5);
  ASSERT_GE(fd, 0) << strerror(errno);
  // The exclusive mark refuses an ordinary user's second open; a privileged one gets through to
  // the advisory lock. Both end in EBUSY.
  EXPECT_EQ(plat_serial_open(5), -1);  // in use
  EXPECT_EQ(errno, EBUSY);
  plat_serial_settings s;
  ASSERT_TRUE(plat_serial_parse_control_text("baud=921600 data=8 parity=o stop=2 dtr=on rts=on", &s));
  ASSERT_TRUE(plat_serial_apply(fd, s));
  ASSERT_TRUE(plat_serial_set_nonblocking(fd));
  struct termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  // 921600 is in the rate table, so the termios call can confirm it; custom rates are checked with
  // plat_serial_get_rate.
  EXPECT_EQ(cfgetospeed(&t), (speed_t)B921600);
  EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);

  char buf[64];
  EXPECT_EQ(plat_serial_read(fd, buf, sizeof buf), 0);  // nothing yet: at once, no block
  ASSERT_EQ(write(master_, "\xFA\x01\x48", 3), 3);
  long got = 0;
  // Bytes written to the master may take a moment to reach the slave, so this polls up to 100
  // times, about 1 ms apart.
  for (int i = 0; i < 100 && got == 0; ++i) {
    got = plat_serial_read(fd, buf, sizeof buf);
    if (got == 0) usleep(1000);
  }
  ASSERT_EQ(got, 3);
  EXPECT_EQ(memcmp(buf, "\xFA\x01\x48", 3), 0);
  EXPECT_EQ(plat_serial_write(fd, "\x2E\x10", 2), 2);
  char back[2];
  ASSERT_EQ(read(master_, back, 2), 2);
  EXPECT_EQ(memcmp(back, "\x2E\x10", 2), 0);
  plat_serial_close(fd);
  // slave_ still holds the terminal open, so an ordinary user's reopen relies on plat_serial_close
  // having lifted the exclusive mark.
  const int again = plat_serial_open(5);  // free again after close
  EXPECT_GE(again, 0);
  plat_serial_close(again);
}

TEST_F(PtyPort, RatesWithoutATermiosConstantGoThroughTheCustomRateCall) {
  const int fd = plat_serial_open(5);
  ASSERT_GE(fd, 0);
  // The first two rates have no table entry; 115200 comes last to show that a standard rate takes
  // hold again after a custom one.
  for (uint32_t rate : {128000u, 256000u, 115200u}) {
    plat_serial_settings s;
    s.baud = rate;
    ASSERT_TRUE(plat_serial_apply(fd, s)) << rate;
    uint32_t now = 0;
    ASSERT_TRUE(plat_serial_get_rate(fd, &now));
    EXPECT_EQ(now, rate);
  }
  plat_serial_close(fd);
}

TEST(PlatSerial, MissingDevicesAndNonTerminalsDoNotOpen) {
  plat_serial_set_device_path(7, "/nonexistent/ttyS6");
  EXPECT_EQ(plat_serial_open(7), -1);
  EXPECT_EQ(errno, ENOENT);
  const std::string file = qvx_test::test_path("not-a-tty");
  FILE* f = fopen(file.c_str(), "w");
  fclose(f);
  // A regular file opens without error and is then turned down by the isatty check.
  plat_serial_set_device_path(7, file.c_str());
  EXPECT_EQ(plat_serial_open(7), -1);
  EXPECT_EQ(errno, ENOTTY);
  plat_serial_set_device_path(7, nullptr);
  // Number 0 gives an empty path, which open_device refuses before it calls open.
  EXPECT_EQ(plat_serial_open(0), -1);
}

TEST(PlatSerial, HeadUnitLinksMapToTheirDevices) {
  // "ttyAMA12" fails on the character after its first digit, and "/dev/ttyAMA1" fails because only
  // bare names count.
  struct Case {
    const char* name;
    int link;
  } cases[] = {{"ttyAMA1", 1}, {"ttyAMA3", 3}, {"ttyAMA0", 0},      {"ttyAMA4", 0}, {"ttyAMA12", 0},
               {"ttyAMA", 0},  {"COM1", 0},    {"/dev/ttyAMA1", 0}, {nullptr, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(plat_serial_head_unit_number(c.name), c.link) << (c.name ? c.name : "null");
  const std::string root = qvx_test::test_path("head_unit_root");
  // Starts from an empty root, since a link left by an earlier run would make the symlink call
  // below fail.
  ASSERT_EQ(system(("rm -rf '" + root + "' && mkdir -p '" + root + "/dev'").c_str()), 0);
  plat_serial_set_device_root(root.c_str());
  EXPECT_EQ(plat_serial_head_unit_path(2), root + "/dev/ttyAMA2");
  EXPECT_EQ(plat_serial_head_unit_path(4), "");
  // absent: the link stays closed, as on a PC
  EXPECT_FALSE(plat_serial_head_unit_present(1));
  EXPECT_LT(plat_serial_open_head_unit(1), 0);
  // the device under the root: a terminal opens, exclusively
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0) << strerror(errno);
  // access and open follow the link, so the pseudo-terminal answers as /dev/ttyAMA1 under the
  // root.
  ASSERT_EQ(symlink(name, (root + "/dev/ttyAMA1").c_str()), 0) << strerror(errno);
  EXPECT_TRUE(plat_serial_head_unit_present(1));
  const int fd = plat_serial_open_head_unit(1);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_LT(plat_serial_open_head_unit(1), 0);
  EXPECT_EQ(errno, EBUSY);
  plat_serial_close(fd);
  // a configured path wins over the root
  plat_serial_set_head_unit_path(3, name);
  EXPECT_EQ(plat_serial_head_unit_path(3), name);
  EXPECT_TRUE(plat_serial_head_unit_present(3));
  // Back to the default path, for which no file was made under this root.
  plat_serial_set_head_unit_path(3, nullptr);
  EXPECT_FALSE(plat_serial_head_unit_present(3));
  plat_serial_set_device_root(nullptr);
  close(slave);
  close(master);
}
