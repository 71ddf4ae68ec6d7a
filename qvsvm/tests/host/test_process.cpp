// The core in a process of its own, started by the test host: start-up from a plain
// configuration and from the package alone, the package bytes against openssl, the ways out
// of the loop, and the UI style through the package configuration file.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <string>
#include <vector>

#include "core_test_support.h"

using qvsvm_test::Count;
using qvsvm_test::FileExists;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

const char* kConfig =
    "{\n"
    "  options: { show_fps: true },\n"
    "  display: { main: { desc: 'qvsvm', size: { width: 160, height: 120 }, pixel_format: 'RGBA' } }\n"
    "}\n";

std::string hex_of(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

// Pads to whole 16-byte blocks with blanks, as the package does.
std::string blank_padded(std::string text) {
  if (text.size() % 16) text.append(16 - text.size() % 16, ' ');
  return text;
}

struct Process : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(Shell("mkdir -p '" + dir + "/root/usr/bin/config' '" + dir + "/app'"), 0);
    config = dir + "/svm.cfg";
  }
  // Runs the host; out and err receive its output. stdin: text fed to the console.
  int Host(const std::string& host_options, const std::string& core_args, const std::string& stdin_text = "",
           const std::string& env = "") {
    WriteFile(dir + "/stdin.txt", stdin_text);
    std::string cmd = "cd '" + dir + "' && " + limits + "env -u DISPLAY " + qvsvm_test::kHostSanitizerEnv +
                      " QVSVM_DEVICE_ROOT='" + dir + "/root' QVSVM_APPDATA='" + dir + "/app' " + env +
                      " " QVSVM_HOST_HANG_GUARD QVSVM_HOST_PATH " --core " QVSVM_CORE_PATH " " +
                      host_options + " -- " + core_args + " < stdin.txt > out.txt 2> err.txt";
    int rc = Shell(cmd);
    out = ReadFile(dir + "/out.txt");
    log = ReadFile(dir + "/app/qvsvm_log.txt");
    return rc;
  }
  // The last line the host printed.
  std::string LastLine() const {
    const size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1) + 1);
  }
  std::string dir, config, out, log;
  std::string limits;  // shell limits for the host ("ulimit -v N && ")
};

TEST_F(Process, StartsHeadlessAndEndsOnExit) {
  WriteFile(config, kConfig);
  ASSERT_EQ(Host("--probe --send exit", config), 0) << ReadFile(dir + "/err.txt");
  EXPECT_NE(out.find("qvsSendCommand before start: 1"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "reply 3 length 0"), 1u) << out;
  EXPECT_NE(out.find("sent exit: 0"), std::string::npos) << out;
  // The host prints "sent exit" on its own thread while the loop closes: only the loop's own
  // lines keep their order.
  const size_t closing = out.find("Closing SVM\n");
  const size_t destroying = out.find("Destroying SVM ...\n");
  const size_t destroyed = out.find("Destroying SVM ... done\n");
  EXPECT_NE(closing, std::string::npos) << out;
  EXPECT_LT(closing, destroying) << out;
  EXPECT_LT(destroying, destroyed) << out;
  EXPECT_NE(destroyed, std::string::npos) << out;
  EXPECT_NE(out.find("qvsMainProcessLoop returned 0"), std::string::npos);
  EXPECT_NE(out.find("qvsSendCommand after end: 1"), std::string::npos);
  // Reply 3 comes before the first frame is rendered.
  EXPECT_LT(log.find("First frame render begins"), log.find("First frame was displayed")) << log;
  EXPECT_NE(log.find("Cannot find port number from device name ttyAMA1"), std::string::npos);
}

TEST_F(Process, ConsoleQuitEndsTheLoop) {
  WriteFile(config, kConfig);
  ASSERT_EQ(Host("", config, "x\nq\n"), 0);
  EXPECT_NE(out.find("qvsMainProcessLoop returned 0"), std::string::npos) << out;
  EXPECT_NE(log.find("# Quit!"), std::string::npos) << log;
}

// Neither the configuration nor its package is there: the line names the path as given.
TEST_F(Process, FailedStartUpExitsOneWithTheReason) {
  for (const std::string& given : {dir + "/missing.cfg", std::string("--x"), std::string("svm.cfg")}) {
    ASSERT_EQ(Host("--send exit", given), 1) << given;
    EXPECT_EQ(Count(out, "reply 3"), 0u);
    EXPECT_NE(out.find("Destroying SVM ... done\n"), std::string::npos) << out;
    EXPECT_NE(out.find("qvsMainProcessLoop returned 0"), std::string::npos) << out;
    const std::string line = "cannot open file: " + given + ": No such file or directory";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(LastLine(), "qvsvm-host: the core did not start: " + line) << out;
    EXPECT_EQ(out.find("Closing SVM"), std::string::npos);
  }
}

// Each way the configuration cannot be read ends the host with 1 and the core's line last.
TEST_F(Process, UnreadableConfigurationsExitOneWithTheirLines) {
  WriteFile(config, kConfig);
  ASSERT_EQ(Host("--exit-after 2", config), 0);
  ASSERT_EQ(Shell("rm '" + config + "' && cp '" + config + ".qvs' '" + dir + "/whole.qvs'"), 0);
  const std::string package = config + ".qvs";
  struct Case {
    const char* name;
    std::string setup;  // shell commands in the test folder
    std::string line;   // the core's reason
    std::string env;
  } cases[] = {
      {"cut package", "head -c 40 whole.qvs > svm.cfg.qvs",
       "cannot open file: " + package + ": it is cut short (40 bytes are no whole number of 16-byte blocks)",
       ""},
      {"bad key", "cp whole.qvs svm.cfg.qvs", "script error",
       "QVSVM_PACKAGE_KEY=another-key-of-32-bytes-for-test"},
      {"package folder", "rm -f svm.cfg.qvs && mkdir svm.cfg.qvs",
       "cannot open file: " + package + ": it is a folder", ""},
      {"configuration folder", "rmdir svm.cfg.qvs && mkdir svm.cfg",
       "cannot open file: " + config + ": it is a folder", ""},
      {"package above the bound", "rmdir svm.cfg && truncate -s 17M svm.cfg.qvs",
       "cannot open file: " + package + ": it has 17825792 bytes, more than the 16777216 of a configuration",
       ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Shell("cd '" + dir + "' && " + c.setup), 0) << c.name;
    EXPECT_EQ(Host("--exit-after 2", config, "", c.env), 1) << c.name << out;
    EXPECT_EQ(Count(out, "reply 3"), 0u) << c.name;
    EXPECT_EQ(LastLine().rfind("qvsvm-host: the core did not start: " + c.line, 0), 0u) << c.name << "\n"
                                                                                        << out;
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << log;
  }
}

// A sparse 2 GiB package under a 4 GB address-space limit: refused by its size, no abort. The
// sanitizers reserve more address space than the limit allows, so those builds skip it.
TEST_F(Process, HugePackageUnderAnAddressLimitIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot hold a sanitizer build";
#endif
  ASSERT_EQ(Shell("truncate -s 2G '" + config + ".qvs'"), 0);
  limits = "ulimit -v 4000000 && ";
  EXPECT_EQ(Host("", config), 1) << out;
  EXPECT_NE(LastLine().find(config + ".qvs: it has 2147483648 bytes, more than the 16777216"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("qvsMainProcessLoop returned 0"), std::string::npos) << out;
}

TEST_F(Process, PackageEqualsOpensslAndStartsAlone) {
  WriteFile(config, kConfig);
  ASSERT_EQ(Host("--exit-after 3", config), 0);
  const std::string package = ReadFile(config + ".qvs");
  WriteFile(dir + "/padded.txt", blank_padded(kConfig));
  ASSERT_EQ(Shell("openssl enc -aes-256-ecb -nopad -K " + hex_of(QVSVM_TEST_PACKAGE_KEY) + " -in '" + dir +
                  "/padded.txt' -out '" + dir + "/expected.qvs'"),
            0);
  EXPECT_EQ(package, ReadFile(dir + "/expected.qvs"));
  EXPECT_TRUE(FileExists(config));  // the plain file stays

  ASSERT_EQ(Shell("rm '" + config + "'"), 0);
  ASSERT_EQ(Host("--exit-after 3", config), 0);
  EXPECT_EQ(Count(out, "reply 3 length 0"), 1u) << out << log;
  EXPECT_NE(out.find("frame 3: exit"), std::string::npos);
  EXPECT_FALSE(FileExists(config));
}

TEST_F(Process, WrongRunTimeKeyFailsCleanly) {
  WriteFile(config, kConfig);
  ASSERT_EQ(Host("--exit-after 2", config), 0);
  ASSERT_EQ(Shell("rm '" + config + "'"), 0);
  ASSERT_EQ(Host("--exit-after 2", config, "", "QVSVM_PACKAGE_KEY=another-key-of-32-bytes-for-test"), 1);
  EXPECT_EQ(Count(out, "reply 3"), 0u) << out;
  EXPECT_NE(out.find("qvsMainProcessLoop returned 0"), std::string::npos);
  EXPECT_NE(log.find("script error"), std::string::npos) << log;
  EXPECT_EQ(log.find(QVSVM_TEST_PACKAGE_KEY), std::string::npos);
  EXPECT_EQ(log.find("another-key"), std::string::npos);
}

TEST_F(Process, PackToolAgreesWithOpensslBothWays) {
  const std::string text = "svm text that is not a whole number of blocks";
  WriteFile(dir + "/plain.txt", text);
  WriteFile(dir + "/padded.txt", blank_padded(text));
  const std::string key = "-K " + hex_of(QVSVM_TEST_PACKAGE_KEY);
  ASSERT_EQ(Shell(std::string(QVSVM_PACK_PATH) + " encrypt '" + dir + "/plain.txt' '" + dir + "/p.qvs'"), 0);
  ASSERT_EQ(Shell("openssl enc -aes-256-ecb -nopad " + key + " -in '" + dir + "/padded.txt' -out '" + dir +
                  "/o.qvs'"),
            0);
  EXPECT_EQ(ReadFile(dir + "/p.qvs"), ReadFile(dir + "/o.qvs"));
  ASSERT_EQ(Shell(std::string(QVSVM_PACK_PATH) + " decrypt '" + dir + "/o.qvs' '" + dir + "/back.txt'"), 0);
  EXPECT_EQ(ReadFile(dir + "/back.txt"), blank_padded(text));
  // A run-time key replaces the build's key.
  const std::string other = "0123456789abcdef0123456789abcdef";
  ASSERT_EQ(Shell("QVSVM_PACKAGE_KEY=" + other + " " QVSVM_PACK_PATH " encrypt '" + dir + "/plain.txt' '" +
                  dir + "/k.qvs'"),
            0);
  ASSERT_EQ(Shell("openssl enc -d -aes-256-ecb -nopad -K " + hex_of(other) + " -in '" + dir +
                  "/k.qvs' -out '" + dir + "/k.txt'"),
            0);
  EXPECT_EQ(ReadFile(dir + "/k.txt"), blank_padded(text));
  // A file that is no package fails and leaves an existing output whole.
  WriteFile(dir + "/keep.txt", "keep");
  EXPECT_NE(Shell(std::string(QVSVM_PACK_PATH) + " decrypt '" + dir + "/plain.txt' '" + dir +
                  "/keep.txt' 2>/dev/null"),
            0);
  EXPECT_EQ(ReadFile(dir + "/keep.txt"), "keep");
  EXPECT_EQ(Shell(std::string(QVSVM_PACK_PATH) + " 2>/dev/null"), 2);
}

// "-f2" then "-f3": the second call is refused, style 2 stays and the file records it; the
// configuration's own style is refused too.
TEST_F(Process, UiStyleFromTheCommandLineWins) {
  std::string cfg = kConfig;
  cfg.replace(cfg.find("show_fps: true"), 14, "show_fps: true, ui_style: 1");
  WriteFile(config, cfg);
  ASSERT_EQ(Host("--exit-after 1", "-f2 -f3 " + config), 0);
  EXPECT_NE(log.find("Already UI_STYLE : 2"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "Already UI_STYLE : 2"), 2u);
  EXPECT_EQ(ReadFile(dir + "/root/usr/bin/config/.qvpackageconfig"), "version : 0.0\nui_style : 2\n");
  // A stored file gives its style to the configuration's call; "-r" deletes it first.
  WriteFile(dir + "/root/usr/bin/config/.qvpackageconfig", "version : 2.10\nui_style : 3\n");
  ASSERT_EQ(Host("--exit-after 1", config), 0);
  EXPECT_EQ(ReadFile(dir + "/root/usr/bin/config/.qvpackageconfig"), "version : 2.10\nui_style : 3\n");
  ASSERT_EQ(Host("--exit-after 1", "-r " + config), 0);
  EXPECT_EQ(ReadFile(dir + "/root/usr/bin/config/.qvpackageconfig"), "version : 0.0\nui_style : 1\n");
}

TEST_F(Process, FramebufferNumberIsPrintedAndGiven) {
  WriteFile(config, kConfig);
  ASSERT_EQ(Host("--exit-after 1", "-fb 1 " + config + " second.cfg"), 0);
  EXPECT_NE(out.find("-------- Set FB Number 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("------- init display FB Number 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("reply 3"), std::string::npos);
}

TEST_F(Process, LogFileIsNewForEachProcess) {
  WriteFile(config, kConfig);
  WriteFile(dir + "/app/qvsvm_log.txt", "an old line\n");
  ASSERT_EQ(Host("--exit-after 1", config), 0);
  EXPECT_EQ(log.find("an old line"), std::string::npos);
  EXPECT_NE(log.find("set cacche path"), std::string::npos);
  // Every line has the layout "%6d %c %-80s [%s %s:%d]".
  size_t start = 0;
  for (size_t end = log.find('\n'); end != std::string::npos; start = end + 1, end = log.find('\n', start)) {
    std::string line = log.substr(start, end - start);
    ASSERT_GE(line.size(), 6u + 3 + 80 + 2) << line;
    EXPECT_EQ(line[6], ' ') << line;
    EXPECT_EQ(line[8], ' ') << line;
    EXPECT_GE(line.rfind(" ["), 89u) << line;  // the message is padded to 80 characters
    EXPECT_EQ(line.back(), ']') << line;
  }
}

// A configured capture device that never opens makes every frame fail; the loop goes on.
TEST_F(Process, ADeviceThatNeverOpensFailsEveryFrame) {
  WriteFile(config,
            "{ display: { main: { size: { width: 64, height: 48 } } }, capture: {"
            " image_format: { f: { planes: [ { size: { width: 8, height: 4 } } ] } },"
            " driver: { drv: { path: 'cap_dshow' } },"
            " device: { front: { driver: 'drv', dev_id: 'front0', image_format: 'f' } } } }\n");
  ASSERT_EQ(Host("--exit-after 4", config), 0) << ReadFile(dir + "/err.txt");
  EXPECT_NE(out.find("frame 4: exit"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "reply 3 length 0"), 1u) << out;
  EXPECT_NE(log.find("Cannot find initialize function init_interface_of_cap_dshow"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Cannot open front0"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "CaptureCameras failed"), 4u) << log;
  EXPECT_EQ(log.find("First frame was displayed"), std::string::npos) << log;
}

// The scene generator's view as the capture driver holds it: BGRA.
std::string bgra_of_png(const std::string& path) {
  int w = 0, h = 0, n = 0;
  uint8_t* rgba = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (!rgba) return "";
  std::string out(reinterpret_cast<const char*>(rgba), (size_t)w * h * 4);
  stbi_image_free(rgba);
  for (size_t p = 0; p < out.size(); p += 4) std::swap(out[p], out[p + 2]);
  return out;
}

// A host thread copies camera 0's frame while the loop captures and renders, switching the
// capture entry before every copy: each copy is one whole tile of one entry, never a mix.
TEST_F(Process, RetrievedFramesDuringFramesAreWholeTiles) {
  const int w = 320, h = 240;
  const std::string scene = dir + "/scene";
  ASSERT_EQ(Shell("mkdir -p '" + scene + "' && " QVX_MAKE_SCENE_PATH " '" + scene + "' " + std::to_string(w) +
                  " " + std::to_string(h) + " > /dev/null"),
            0);
  const char* views[4] = {"front", "rear", "left", "right"};
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(Shell("cd '" + dir + "' && cp scene/scene_" + views[i] + ".png a" + std::to_string(i) +
                    ".png && cp scene/scene_" + views[(i + 1) % 4] + ".png b" + std::to_string(i) + ".png"),
              0);
  WriteFile(dir + "/cap_file.list", "a%d.png\nb%d.png\n");
  const std::string a0 = bgra_of_png(dir + "/a0.png"), b0 = bgra_of_png(dir + "/b0.png");
  ASSERT_EQ(a0.size(), (size_t)w * h * 4);
  ASSERT_NE(a0, b0);
  WriteFile(config,
            "{ display: { main: { size: { width: 64, height: 48 } } }, capture: {"
            " image_format: { f: { pixel_format: 'BGRA', planes: [ { size: { width: " +
                std::to_string(w) + ", height: " + std::to_string(h) +
                " } } ] } }, driver: { drv: { path: 'cap_v4l2' } },"
                " device: { dev0: { driver: 'drv', dev_id: 'id0', image_format: 'f' } } },"
                " camera: { front: { device: 'dev0', area: { left: 0, top: 0, right: 1, bottom: 1 } } } }\n");
  const int copies = 12;
  ASSERT_EQ(Host("--retrieve " + std::to_string(copies) + ":0:" + dir + "/copy --send exit", config), 0)
      << ReadFile(dir + "/err.txt");
  EXPECT_NE(out.find("qvsMainProcessLoop returned 0"), std::string::npos) << out;
  EXPECT_EQ(Count(log, "CaptureCameras failed"), 0u) << log;
  int of_a = 0, of_b = 0;
  for (int i = 0; i < copies; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(out.find("retrieve " + std::to_string(i) + ": 0 320x240 BGRA\n"), std::string::npos) << out;
    const std::string copy = ReadFile(dir + "/copy" + std::to_string(i) + ".raw");
    ASSERT_EQ(copy.size(), a0.size());
    of_a += copy == a0;
    of_b += copy == b0;
  }
  EXPECT_EQ(of_a + of_b, copies) << "torn copies";
  EXPECT_GT(of_a, 0);
  EXPECT_GT(of_b, 0) << "the entry switch reached the frames";
}

}  // namespace
