// The command line of the process loop and the console lines of the console thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "core_test_support.h"
#include "host/qvsvm_main.h"

namespace {

// Puts "base" in the program name's place, because ParseArguments does not take element 0 as an
// argument. The vector comes by value, so the insertion leaves the caller's table row as it was.
ParsedArguments parse(std::vector<const char*> args) {
  args.insert(args.begin(), "base");
  return ParseArguments((int32_t)args.size(), const_cast<char**>(args.data()));
}

// One command line without its program name, and the result it must give. fb is -1 in the rows
// where has_fb is false.
struct ArgCase {
  std::vector<const char*> args;
  bool has_fb;
  int32_t fb;
  const char* config;  // null: none
  std::vector<int> styles;
  int rebuilds;
};

TEST(Arguments, Table) {
  const ArgCase cases[] = {
      {{"-fb", "1", "cfg.txt"}, true, 1, "cfg.txt", {}, 0},
      {{"-fb"}, false, -1, nullptr, {}, 0},                      // no value: nothing happens
      {{"cfg", "-fb", "7", "-fb", "9"}, true, 7, "cfg", {}, 0},  // the first -fb wins
      {{"-f2", "-f3"}, false, -1, nullptr, {2, 3}, 0},
      {{"-fx"}, false, -1, nullptr, {0}, 0},  // -f with value 0
      {{"-r1"}, false, -1, nullptr, {}, 1},   // counts as -r
      {{"-r", "-f1"}, false, -1, nullptr, {1}, 1},
      {{"a", "b"}, false, -1, "a", {}, 0},           // a second plain argument is ignored
      {{"--x"}, false, -1, "--x", {}, 0},            // "--" starts a plain argument
      {{"", "-q", "cfg"}, false, -1, "cfg", {}, 0},  // empty and unknown options are ignored
      {{"-f99999999999"}, false, -1, nullptr, {INT32_MAX}, 0},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    ParsedArguments p = parse(c.args);
    EXPECT_EQ(p.has_framebuffer, c.has_fb);
    EXPECT_EQ(p.framebuffer, c.fb);
    EXPECT_EQ(p.has_config_path, c.config != nullptr);
    if (c.config) {
      EXPECT_EQ(p.config_path, c.config);
    }
    // Both kinds of action share one list and are sorted apart here: "-r", "-f1" must give styles
    // {1} and one rebuild. Their order relative to each other is lost this way; OrderIsKept checks
    // it.
    std::vector<int> styles;
    int rebuilds = 0;
    for (const ArgumentAction& a : p.actions) {
      if (a.kind == ArgumentAction::kUiStyle) styles.push_back(a.value);
      if (a.kind == ArgumentAction::kRebuild) ++rebuilds;
    }
    EXPECT_EQ(styles, c.styles);
    EXPECT_EQ(rebuilds, c.rebuilds);
  }
}

TEST(Arguments, OrderIsKept) {
  ParsedArguments p = parse({"-f1", "-r", "-f2"});
  // Ends the test if an action is absent, as the lines below index the vector.
  ASSERT_EQ(p.actions.size(), 3u);
  EXPECT_EQ(p.actions[0].kind, ArgumentAction::kUiStyle);
  EXPECT_EQ(p.actions[1].kind, ArgumentAction::kRebuild);
  EXPECT_EQ(p.actions[2].value, 2);
}

// A count of 0 with a null vector must be accepted, a lone program name gives no action, and a
// null entry is passed over so that the "cfg" after it still becomes the path.
TEST(Arguments, NullAndShortVectors) {
  EXPECT_FALSE(ParseArguments(0, nullptr).has_config_path);
  const char* only[] = {"x"};
  EXPECT_TRUE(ParseArguments(1, const_cast<char**>(only)).actions.empty());
  const char* holes[] = {"x", nullptr, "cfg"};
  EXPECT_EQ(ParseArguments(3, const_cast<char**>(holes)).config_path, "cfg");
}

// quit and kind are expected separately, because an interactive "q\n" sets quit while its kind
// stays kNone.
struct LineCase {
  const char* line;
  bool interactive;
  bool quit;
  ConsoleAction::Kind kind;
};

TEST(ConsoleLines, Table) {
  // The mouse rows split their literals after the first byte because a hex escape takes in every
  // hex digit that follows it, and 'A' is one.
  const LineCase cases[] = {
      {"q\n", false, true, ConsoleAction::kNone},
      {"Q\n", false, true, ConsoleAction::kNone},
      {"q\n", true, true, ConsoleAction::kNone},  // quits, then is UI input doing nothing
      {"q\r\n", false, false, ConsoleAction::kNone},
      {"q", false, false, ConsoleAction::kNone},
      {"save\n", false, false, ConsoleAction::kCaptureSave},
      {"save", false, false, ConsoleAction::kNone},  // end of input: no newline, no command
      {"save\r\n", false, false, ConsoleAction::kNone},
      {"incal\n", false, false, ConsoleAction::kInlineCalibration},
      {"mcal\n", false, false, ConsoleAction::kUserCalibration},
      {"E\n", false, false, ConsoleAction::kEnterEngineering},
      {"t\n", false, false, ConsoleAction::kEnterEngineering},
      {"t\n", true, false, ConsoleAction::kLeaveEngineering},
      {"L\n", true, false, ConsoleAction::kLeaveEngineering},
      {"L\n", false, false, ConsoleAction::kNone},
      {"E\n", true, false, ConsoleAction::kNone},
      {"save\n", true, false, ConsoleAction::kNone},  // commands are not UI input
      {"\x80"
       "AAAA\n",
       true, false, ConsoleAction::kMousePosition},
      {"\x80"
       "AAAA\n",
       false, false, ConsoleAction::kNone},
      {"\x80"
       "AA*A\n",
       true, false, ConsoleAction::kNone},
      {"\x80"
       "AAA\n",
       true, false, ConsoleAction::kNone},
      {"\x81"
       "AAAA\n",
       true, false, ConsoleAction::kMouseWheel},
      {"\xC1\n", true, false, ConsoleAction::kMouseButton},
      {"\xE0\n", true, false, ConsoleAction::kMouseButton},
      {"\xC2\n", true, false, ConsoleAction::kNone},
      {"\xF0\n", true, false, ConsoleAction::kNone},
      {"", false, false, ConsoleAction::kNone},
  };
  for (const LineCase& c : cases) {
    // PrintToString escapes the newline and the bytes above 0x7F, so a failing row stays readable
    // in the report.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.line)) + (c.interactive ? " interactive" : ""));
    ConsoleAction a = ClassifyConsoleLine(c.line, strlen(c.line), c.interactive);
    EXPECT_EQ(a.quit, c.quit);
    EXPECT_EQ(a.kind, c.kind);
  }
}

TEST(ConsoleLines, MouseValues) {
  // The length 6 is the marker byte, four base64 characters and the newline. "AAAA" is 24 zero
  // bits, so both coordinates are 0.
  ConsoleAction zero = ClassifyConsoleLine(
      "\x80"
      "AAAA\n",
      6, true);
  EXPECT_EQ(zero.x, 0);
  EXPECT_EQ(zero.y, 0);
  // V = 4096 as bytes 00 10 00 is "ABAA": the wheel stays where it is.
  ConsoleAction still = ClassifyConsoleLine(
      "\x81"
      "ABAA\n",
      6, true);
  EXPECT_EQ(still.kind, ConsoleAction::kMouseWheel);
  EXPECT_FLOAT_EQ(still.wheel, 0.0f);
  // The high half of the byte picks the button, C, D and E for 0, 1 and 2, and in these lines the
  // lowest bit tells pressed (0xC1) from released (0xD0).
  ConsoleAction buttons[] = {ClassifyConsoleLine("\xC1\n", 2, true), ClassifyConsoleLine("\xD0\n", 2, true),
                             ClassifyConsoleLine("\xE1\n", 2, true)};
  EXPECT_EQ(buttons[0].button, 0);
  EXPECT_TRUE(buttons[0].pressed);
  EXPECT_EQ(buttons[1].button, 1);
  EXPECT_FALSE(buttons[1].pressed);
  EXPECT_EQ(buttons[2].button, 2);
}

// Random byte triples encoded by coreutils base64 decode to the same V in both line kinds.
TEST(ConsoleLines, Base64AgainstCoreutils) {
  std::string dir = qvsvm_test::FreshDir();
  std::string bytes;
  srand(7);
  // A multiple of three bytes encodes without '=' padding, and each triple becomes four characters
  // of its own, so triple i is found at text offset 4 * i.
  for (int i = 0; i < 64 * 3; ++i) bytes.push_back((char)(rand() & 0xFF));
  qvsvm_test::WriteFile(dir + "/in.bin", bytes);
  // -w0 turns off line wrapping, which would put newlines between the groups.
  ASSERT_EQ(qvsvm_test::Shell("base64 -w0 '" + dir + "/in.bin' > '" + dir + "/out.txt'"), 0);
  std::string text = qvsvm_test::ReadFile(dir + "/out.txt");
  ASSERT_EQ(text.size(), 64u * 4);
  for (int i = 0; i < 64; ++i) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data() + 3 * i);
    // The first byte is the lowest: 34 12 AB gives V = 0xAB1234, so x is the upper twelve bits,
    // 0xAB1 = 2737, and y the lower twelve, 0x234 = 564.
    uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16);
    std::string line = "\x80" + text.substr(4 * i, 4) + "\n";
    ConsoleAction pos = ClassifyConsoleLine(line.data(), line.size(), true);
    ASSERT_EQ(pos.kind, ConsoleAction::kMousePosition) << text.substr(4 * i, 4);
    EXPECT_EQ(pos.x, (int32_t)(v >> 12));
    EXPECT_EQ(pos.y, (int32_t)(v & 0xFFF));
    // Only the marker changes, so the same four characters are now read as a wheel step.
    line[0] = '\x81';
    ConsoleAction wheel = ClassifyConsoleLine(line.data(), line.size(), true);
    // V is made signed before the subtraction, since a V below 4096 means a negative step: V = 0
    // gives -409.6, where unsigned arithmetic would wrap.
    EXPECT_FLOAT_EQ(wheel.wheel, (float)((int32_t)v - 4096) * 0.1f);
  }
}

}  // namespace
