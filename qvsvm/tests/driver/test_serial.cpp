// The serial links: packet search and checksums of the four framings, the receive buffer's
// rules across reads, the printed packet line, the COM port layer's checks, and a link over a
// pseudo-terminal pair end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/comport.h"
#include "driver/korvana.h"
#include "log_capture.h"
#include "plat_serial.h"

using qvx_test::LogCapture;
using Bytes = std::vector<uint8_t>;

namespace {

// One row of the search table. A negative answer carries a count: minus the number of positions
// examined, minus one. The six-byte PM row with a bad checksum examines 6 - 3 = 3 positions and
// answers -4, and a row too short to examine anything answers -1.
struct SearchCase {
  const char* what;
  uint32_t framing;
  Bytes bytes;
  int found;  // search_packet's answer
  int size;   // size of the packet found
};

// The length field differs by framing. T7 holds it in bytes 3 and 4, high byte first, and adds 7:
// 00 02 gives 9. PM and EXPM hold it in byte 2 and add 4: 02 gives 6. KRVN holds it in byte 1,
// already counting the checksum, and adds 2: 05 gives 7.
TEST(SerialPacket, SearchFindsTheFirstValidPacket) {
  const SearchCase cases[] = {
      {"T7 start frame alone", kFramingT7, {0xFA, 0x01, 0x48, 0x00, 0x00, 0x48, 0xFE}, 0, 7},
      {"PM", kFramingPm, {0x2E, 0x10, 0x02, 0xAA, 0xBB, 0x88}, 0, 6},
      {"EXPM as PM", kFramingExpm, {0x00, 0x2E, 0x10, 0x02, 0xAA, 0xBB, 0x88, 0x00}, 1, 6},
      {"KRVN after garbage", kFramingKrvn, {0x00, 0x33, 0x94, 0x05, 0x01, 0x02, 0x03, 0x04, 0x0A}, 2, 7},
      {"T7 payload", kFramingT7, {0xFA, 0x00, 0x10, 0x00, 0x02, 0x70, 0x01, 0x03, 0xFE, 0x00}, 0, 9},
      // checksum matches, first byte is not 0xFA: skipped, 7 - 4 positions examined
      {"T7 wrong start byte", kFramingT7, {0xFB, 0x01, 0x48, 0x00, 0x00, 0x48, 0xFE}, -4, 0},
      {"PM wrong checksum", kFramingPm, {0x2E, 0x10, 0x02, 0xAA, 0xBB, 0x89}, -4, 0},
      {"KRVN length 0", kFramingKrvn, {0x94, 0x00, 0x00, 0x00}, -2, 0},
      {"KRVN cut short", kFramingKrvn, {0x94, 0x05, 0x01, 0x02, 0x03, 0x04}, -4, 0},
      {"two bytes", kFramingKrvn, {0x94, 0x05}, -1, 0},
      {"nothing", kFramingT7, {}, -1, 0},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int got = search_packet(c.bytes.data(), (int)c.bytes.size(), c.framing);
    EXPECT_EQ(got, c.found);
    // Only a non-negative answer is an offset; a negative one would point before the bytes.
    if (got >= 0) {
      EXPECT_EQ(packet_size(c.bytes.data() + got, c.framing), c.size);
    }
  }
}

// The four bytes add up to 0x177. KRVN keeps the low byte, 0x77, while PM and EXPM invert it to
// 0x88.
TEST(SerialPacket, ChecksumsOfTheFramings) {
  const Bytes pm = {0x10, 0x02, 0xAA, 0xBB};
  EXPECT_EQ(packet_checksum(pm.data(), 4, kFramingPm), 0x88);
  EXPECT_EQ(packet_checksum(pm.data(), 4, kFramingExpm), 0x88);
  EXPECT_EQ(packet_checksum(pm.data(), 4, kFramingKrvn), 0x77);  // the sum, modulo 256
  // 0x77 already fits in seven bits, so T7 agrees with the plain sum here. The seven-bit mask
  // shows in the search table's T7 payload row, where 0x10 + 0x00 + 0x02 + 0x70 + 0x01 = 0x83 is
  // stored as 0x03.
  EXPECT_EQ(packet_checksum(pm.data(), 4, kFramingT7), 0x77);
  const Bytes t7 = {0x48, 0x40, 0x7F};
  EXPECT_EQ(packet_checksum(t7.data(), 3, kFramingT7), (0x48 + 0x40 + 0x7F) & 0xFF & 0x7F);
  // With no bytes the sum is 0, and PM inverts that to 0xFF.
  EXPECT_EQ(packet_checksum(t7.data(), 0, kFramingPm), 0xFF);
}

// The bytes form a valid KRVN packet, so the unknown framing alone is what makes the search fail.
TEST(SerialPacket, UnknownFramingFindsNothing) {
  LogCapture log;
  const Bytes b = {0x94, 0x05, 0x01, 0x02, 0x03, 0x04, 0x0A};
  EXPECT_EQ(search_packet(b.data(), (int)b.size(), korvana_fourcc("XXXX")), -1);
  EXPECT_TRUE(log.contains('!', "worng input ")) << log.dump();
}

// The leading X marks a checksum that does not match. cs= shows the packet's own byte first and
// the computed one in brackets, and net_l is the length without the checksum, so 5 prints as 4.
TEST(SerialPacket, PrintedLine) {
  char line[256];
  const Bytes good = {0x94, 0x05, 0x01, 0x02, 0x03, 0x04, 0x0A};
  format_packet(line, sizeof line, good.data(), 7, kFramingKrvn);
  EXPECT_STREQ(line, "  id=0x94, net_l=4, cmd=0x01 params=02 03 04 cs=0x0a(0x0a)\n");
  const Bytes bad = {0x94, 0x05, 0x01, 0x02, 0x03, 0x04, 0x0B};
  format_packet(line, sizeof line, bad.data(), 7, kFramingKrvn);
  EXPECT_STREQ(line, "X id=0x94, net_l=4, cmd=0x01 params=02 03 04 cs=0x0b(0x0a)\n");
  // T7's length 0 reads as 255 net bytes: the line keeps to the packet's own 7 bytes
  format_packet(line, sizeof line, kT7StartFrame, 7, kFramingT7);
  // The last byte, 0xFE, is taken as the checksum. The computed one covers the four bytes before
  // it: 0x48 + 0x00 + 0x00 + 0x48 = 0x90, masked to 0x10.
  EXPECT_STREQ(line, "X id=0xfa, net_l=4, cmd=0x48 params=00 00 48 cs=0xfe(0x10)\n");
}

// A port object fed directly, recording what it hands on.
struct Receiver {
  explicit Receiver(uint32_t framing) : port(framing, 115200) {
    // The callback captures nothing and finds its receiver through this static pointer, so only
    // one Receiver may be alive at a time.
    current = this;
    port.callback = [](uint8_t first, const uint8_t* third, int size, uint32_t) {
      // The callback gets the first byte by value and a pointer to the third, with size counting
      // the whole packet. The second byte is therefore read just before the pointer, and size - 2
      // bytes follow from it.
      Bytes p = {first, third[-1]};
      p.insert(p.end(), third, third + size - 2);
      current->packets.push_back(p);
    };
  }
  ~Receiver() { current = nullptr; }
  void feed(const Bytes& b) { port.receive(b.data(), (int)b.size()); }
  Bytes buffered() const { return Bytes(port.buffer, port.buffer + port.count); }

  korvana_port port;
  std::vector<Bytes> packets;
  static Receiver* current;
};
Receiver* Receiver::current = nullptr;

const Bytes kKrvn = {0x94, 0x05, 0x01, 0x02, 0x03, 0x04, 0x0A};
const Bytes kPm = {0x2E, 0x10, 0x02, 0xAA, 0xBB, 0x88};

// The count of 0 shows that the three garbage bytes leave the buffer together with the packet,
// while the packet handed on starts at its own first byte.
TEST(SerialReceive, GarbageBeforeAPacketIsConsumed) {
  Receiver r(kFramingKrvn);
  Bytes b = {0x00, 0x00, 0x13};
  b.insert(b.end(), kKrvn.begin(), kKrvn.end());
  r.feed(b);
  ASSERT_EQ(r.packets.size(), 1u);
  EXPECT_EQ(r.packets[0], kKrvn);
  EXPECT_EQ(r.port.count, 0);
}

// Two bytes are too few for the search to examine a position, so nothing may be dropped yet: they
// could be the start of a packet, as they are here.
TEST(SerialReceive, TwoBytesStayForTheNextRead) {
  Receiver r(kFramingKrvn);
  r.feed({0x94, 0x05});
  EXPECT_TRUE(r.packets.empty());
  EXPECT_EQ(r.buffered(), (Bytes{0x94, 0x05}));
}

TEST(SerialReceive, APacketSplitAcrossReadsIsFoundWithItsLastByte) {
  struct Split {
    uint32_t framing;
    Bytes packet;
  };
  const Split cases[] = {
      {kFramingKrvn, kKrvn}, {kFramingPm, kPm}, {kFramingT7, Bytes(kT7StartFrame, kT7StartFrame + 7)}};
  for (const Split& c : cases) {
    // Every cut from one byte up to all but the last is tried. Each round has a fresh Receiver, so
    // no leftover bytes can complete the next packet.
    for (size_t cut = 1; cut < c.packet.size(); ++cut) {
      SCOPED_TRACE(cut);
      Receiver r(c.framing);
      r.feed(Bytes(c.packet.begin(), c.packet.begin() + (long)cut));
      EXPECT_TRUE(r.packets.empty());
      r.feed(Bytes(c.packet.begin() + (long)cut, c.packet.end()));
      ASSERT_EQ(r.packets.size(), 1u);
      EXPECT_EQ(r.packets[0], c.packet);
      EXPECT_EQ(r.port.count, 0);
    }
  }
}

TEST(SerialReceive, OnlyBytesThatCanStartNoPacketAreDropped) {
  Receiver r(kFramingT7);
  // a wrong start byte, a T7 candidate with a wrong checksum, then the start of a real one
  r.feed({0x00, 0xFA, 0x01, 0x48, 0x00, 0x00, 0x47, 0xFE, 0xFA, 0x01, 0x48});
  EXPECT_TRUE(r.packets.empty());
  // Eight bytes are gone: the 0x00 and the seven of the candidate, whose checksum should be 0x48
  // but is 0x47. The last three stay because they may still grow into a packet, which the next
  // four bytes make them do.
  EXPECT_EQ(r.buffered(), (Bytes{0xFA, 0x01, 0x48}));
  r.feed({0x00, 0x00, 0x48, 0xFE});
  ASSERT_EQ(r.packets.size(), 1u);
  EXPECT_EQ(r.packets[0], Bytes(kT7StartFrame, kT7StartFrame + 7));
}

// Keeping such a claim would leave the port waiting for an end that cannot fit, with the buffer
// never freed for later packets.
TEST(SerialReceive, ClaimsLargerThanTheBufferAreDropped) {
  Receiver r(kFramingT7);
  r.feed({0xFA, 0x01, 0x48, 0x02, 0x00});  // 512 + 7 bytes: can never be held whole
  EXPECT_EQ(r.port.count, 0);
}

TEST(SerialReceive, ALongStreamOfPacketsAndNoiseKeepsTheBufferBounded) {
  Receiver r(kFramingPm);
  Bytes stream;
  for (int i = 0; i < 200; ++i) {
    // The two 0x2E bytes of noise look like PM starts. Read as such, the first claims 0x2E + 4 =
    // 50 bytes and the second 0x10 + 4 = 20, yet the real packet right behind them must still be
    // found.
    stream.insert(stream.end(), {0x00, 0x2E, 0x2E});
    stream.insert(stream.end(), kPm.begin(), kPm.end());
  }
  // Each round adds 9 bytes, 1800 in all. As 37 is no multiple of 9, the reads cut packets and
  // noise at changing places.
  for (size_t at = 0; at < stream.size();) {  // reads of 37 bytes
    const size_t n = std::min<size_t>(37, stream.size() - at);
    r.feed(Bytes(stream.begin() + (long)at, stream.begin() + (long)(at + n)));
    at += n;
    EXPECT_LT(r.port.count, kKorvanaBufferSize);
  }
  EXPECT_EQ(r.packets.size(), 200u);
}

// The port is built directly because a Receiver would install a callback. Without one, receive
// prints the same line as format_packet.
TEST(SerialReceive, PacketsWithoutACallbackArePrinted) {
  korvana_port port(kFramingKrvn, 115200);
  testing::internal::CaptureStdout();
  port.receive(kKrvn.data(), (int)kKrvn.size());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  id=0x94, net_l=4, cmd=0x01 params=02 03 04 cs=0x0a(0x0a)\n");
}

// An index of -1 means not open. The other tests open port objects of their own, so these shared
// ones keep that value.
TEST(SerialReceive, ThePortObjectsOfTheProcess) {
  const struct {
    int which;
    uint32_t framing;
    int baud;
  } expected[] = {{kPortKrvn1, kFramingKrvn, 115200},
                  {kPortKrvn2, kFramingKrvn, 115200},
                  {kPortPm, kFramingPm, 115200},
                  {kPortExpm, kFramingExpm, 115200},
                  {kPortT7, kFramingT7, 921600}};
  for (const auto& e : expected) {
    EXPECT_EQ(SerialPort(e.which).framing, e.framing);
    EXPECT_EQ(SerialPort(e.which).baud, e.baud);
    EXPECT_EQ(SerialPort(e.which).index, -1);
  }
  // The first character sits in the lowest byte: 'T' is 0x54 and '7' is 0x37.
  EXPECT_EQ(kFramingT7, 0x20203754u);  // "T7" and two blanks
}

// --- the COM port layer ---

std::string stdout_of(const std::function<void()>& f) {
  // GoogleTest allows a single stdout capture at a time, so f must not start one itself.
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Each row has one bad setting, so the text shows which check refused it. The rate must match
// exactly (115201 is refused), and the mode must be exactly three characters long.
TEST(Comport, RefusedSettingsPrintTheirReason) {
  const struct {
    int index;
    uint32_t baud;
    const char* mode;
    const char* printed;
  } cases[] = {
      {kComportCount + kComportHeadUnitLinks, 115200, "8N1", "illegal comport number\n"},
      {0, 115201, "8N1", "invalid baudrate\n"},
      {0, 115200, "8N", "invalid mode \"8N\"\n"},
      {0, 115200, "8N1x", "invalid mode \"8N1x\"\n"},
      {0, 115200, "9N1", "invalid number of data-bits '9'\n"},
      {0, 115200, "8X1", "invalid parity 'X'\n"},
      {0, 115200, "8N3", "invalid number of stop bits '3'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Starts at a value other than the expected 1, so a call that never assigned it would fail the
    // check.
    int answer = -1;
    EXPECT_EQ(stdout_of([&] { answer = open_comport(c.index, c.baud, c.mode); }), c.printed);
    EXPECT_EQ(answer, 1);
  }
}

TEST(Comport, ControlTextOfRateAndMode) {
  char text[128];
  ASSERT_TRUE(comport_control_text(115200, "8N1", text, sizeof text));
  EXPECT_STREQ(text, "baud=115200 data=8 parity=n stop=1 xon=off to=off odsr=off dtr=on rts=on");
  ASSERT_TRUE(comport_control_text(256000, "7e2", text, sizeof text));
  EXPECT_STREQ(text, "baud=256000 data=7 parity=e stop=2 xon=off to=off odsr=off dtr=on rts=on");
  // Parses the second text back, which shows that the writer and the platform's parser agree on
  // the format.
  plat_serial_settings s;
  ASSERT_TRUE(plat_serial_parse_control_text(text, &s));
  EXPECT_EQ(s.baud, 256000u);
  EXPECT_EQ(s.data_bits, 7);
  EXPECT_EQ(s.parity, 'e');
  EXPECT_EQ(s.stop_bits, 2);
}

// Indexes count from 0 while COM numbers count from 1. The lookup wants the exact table spelling,
// so a leading zero or a missing device prefix finds nothing; the port object's open, by contrast,
// takes the bare "COM3".
TEST(Comport, TableNames) {
  EXPECT_STREQ(comport_name(0), "\\\\.\\COM1");
  EXPECT_STREQ(comport_name(39), "\\\\.\\COM40");
  EXPECT_EQ(comport_name(40), nullptr);
  EXPECT_EQ(comport_index("\\\\.\\COM3"), 2);
  EXPECT_EQ(comport_index("\\\\.\\COM03"), -1);
  EXPECT_EQ(comport_index("COM3"), -1);
}

// An unknown name answers 0, unlike the -1 for a known name whose device cannot be opened. In both
// cases index stays -1.
TEST(SerialOpen, NamesOutsideTheTable) {
  LogCapture log;
  korvana_port port(kFramingT7, 921600);
  for (const char* name : {"ttyAMA1", "COM41", "COM0", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(port.open(name), 0);
    EXPECT_EQ(port.index, -1);
    EXPECT_FALSE(port.is_open);
    EXPECT_TRUE(log.contains('!', std::string("Cannot find port number from device name ") + name))
        << log.dump();
  }
}

TEST(SerialOpen, AMissingDeviceIsNotOpened) {
  LogCapture log;
  // The path override takes the COM number, 5, not the table index, 4.
  plat_serial_set_device_path(5, "/nonexistent/tty-for-com5");
  korvana_port port(kFramingKrvn, 115200);
  int answer = 0;
  EXPECT_EQ(stdout_of([&] { answer = port.open("COM5"); }), "unable to open comport\n");
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(port.index, -1);
  EXPECT_TRUE(log.contains('!', "Cannot open 5 port")) << log.dump();
  // The override outlives the port object, so it is removed for the tests that follow.
  plat_serial_set_device_path(5, nullptr);
}

// --- over a pseudo-terminal pair: the port's COM entry maps to the slave ---

struct PtyLink : ::testing::Test {
  void SetUp() override {
    int slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);  // the port opens it by name
    slave_path = name;
    // Non-blocking, so a read on the master returns at once when there is nothing to fetch.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    // These are the COM numbers the tests below map to the slave; a test using another one must
    // add it here.
    for (int com : {3, 7}) plat_serial_set_device_path(com, nullptr);
    if (master >= 0) close(master);
  }
  // Returns what arrived within 5 seconds, so a silent port gives a short result and a failed
  // comparison instead of a hang. It can return more than want, since each read takes up to 256
  // bytes.
  Bytes read_master(size_t want) {
    Bytes got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t b[256];
      const ssize_t n = read(master, b, sizeof b);
      if (n > 0) got.insert(got.end(), b, b + n);
    }
    return got;
  }
  // A failing ASSERT here leaves only this helper; the calling test goes on.
  void write_master(const Bytes& b) { ASSERT_EQ(write(master, b.data(), b.size()), (ssize_t)b.size()); }
  // Services the port once a millisecond until the condition holds (5 s at most).
  bool process_until(korvana_port& port, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      // The port is serviced before the condition is tested, so even a condition that already
      // holds gets one pass.
      port.process();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  int master = -1;
  std::string slave_path;
};

TEST_F(PtyLink, OpenCom3GivesIndex2AndTheControlText) {
  plat_serial_set_device_path(3, slave_path.c_str());
  korvana_port port(kFramingKrvn, 115200);
  ASSERT_EQ(port.open("COM3"), 2);
  EXPECT_TRUE(port.is_open);
  EXPECT_STREQ(comport_last_control_text(2),
               "baud=115200 data=8 parity=n stop=1 xon=off to=off odsr=off dtr=on rts=on");
  // opened exclusively: a second port object cannot have it
  korvana_port other(kFramingKrvn, 115200);
  int answer = 0;
  EXPECT_EQ(stdout_of([&] { answer = other.open("COM3"); }), "unable to open comport\n");
  EXPECT_EQ(answer, -1);
  // The refused second open must leave the first port's entry open.
  EXPECT_TRUE(comport_is_open(2));
  port.close_port();
  EXPECT_FALSE(comport_is_open(2));
  EXPECT_EQ(port.index, -1);
}

TEST_F(PtyLink, StartFrameIsSentAndPacketsAreReadAcrossFrames) {
  plat_serial_set_device_path(7, slave_path.c_str());
  korvana_port t7(kFramingT7, 921600);
  ASSERT_EQ(t7.open("COM7"), 6);
  // Queuing only stores the bytes; process() is the call that writes them out.
  t7.queue_send(kT7StartFrame, sizeof kT7StartFrame);
  t7.process();
  EXPECT_EQ(t7.queued(), 0u);
  EXPECT_EQ(read_master(7), Bytes(kT7StartFrame, kT7StartFrame + 7));
  // The link is exclusive, so the T7 port must give up COM7 before the KRVN port can open it.
  t7.close_port();

  korvana_port krvn(kFramingKrvn, 115200);
  ASSERT_EQ(krvn.open("COM7"), 6);
  testing::internal::CaptureStdout();
  write_master({0x55, 0x94, 0x05, 0x01, 0x02, 0x03, 0x04, 0x0A});
  // The result is kept and asserted only after the capture is collected, because a failing ASSERT
  // returns at once and would leave stdout captured.
  const bool printed = process_until(krvn, [&] { return krvn.count == 0; });
  const std::string one = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(printed);
  EXPECT_EQ(one, "  id=0x94, net_l=4, cmd=0x01 params=02 03 04 cs=0x0a(0x0a)\n");

  // a packet in two halves, written on two frames
  testing::internal::CaptureStdout();
  write_master({0x94, 0x05, 0x01});
  // Waiting for exactly 3 buffered bytes ensures the first half was read by itself before the
  // second is written, so the packet really spans two reads.
  ASSERT_TRUE(process_until(krvn, [&] { return krvn.count == 3; }));
  write_master({0x02, 0x03, 0x04, 0x0A});
  ASSERT_TRUE(process_until(krvn, [&] { return krvn.count == 0; }));
  // Equal to the line of the unsplit packet, so the half packet printed nothing and the whole one
  // printed once.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), one);
  krvn.close_port();
}

}  // namespace
