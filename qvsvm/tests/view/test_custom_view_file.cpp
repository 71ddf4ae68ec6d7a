// The custom view file: the table written and read back, the saved bytes decrypted by the
// openssl command line (the JSON text with its keys in order and its blank padding), a file
// encrypted by openssl read back, the resolution check that deletes only the encrypted file,
// the duplicate slot, the messages of each failure, and a failed save on a full disk that keeps
// the old file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "qvsvm_custom_view.h"
#include "qvsvm_single_cam_setup.h"
#include "view_test_support.h"

using qvsvm_test::FileExists;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

// The package key as openssl takes it: 32 bytes in hex, zero padded.
std::string key_hex() {
  std::string key = QVSVM_TEST_PACKAGE_KEY;
  // AES-256 takes exactly 32 key bytes: a shorter key is filled with zero bytes here and a longer
  // one cut, so openssl gets all 64 hex digits and fills in nothing itself.
  key.resize(32, '\0');
  std::string hex;
  // Room for two hex digits and the terminating zero.
  char b[3];
  // Read as unsigned, because a negative char would be widened to "ffffff80" and cut to "ff" by
  // the three-byte buffer.
  for (unsigned char c : key) {
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

// The offset table is shared by the whole process, so it is reset both before and after a test.
// Files live below the root of the base fixture, whose SetUp therefore runs first.
struct CustomViewFile : qvsvm_test::BareViewCore {
  void SetUp() override {
    BareViewCore::SetUp();
    ASSERT_EQ(Shell("mkdir -p '" + root + "/home/root'"), 0);
    InitViewOriginTables();
  }
  void TearDown() override {
    // The result is ignored, since in the other tests nothing is mounted here. It comes before the
    // base's teardown so that the mount does not outlive the fixture, and the lazy detach works
    // even while a file is open.
    umount2((root + "/home/root").c_str(), MNT_DETACH);  // the full-disk case's, when it stopped early
    InitViewOriginTables();
    BareViewCore::TearDown();
  }
  std::string home(const char* name) const { return root + "/home/root/" + name; }
  std::string encrypted() const { return plat_device_path(kCustomViewFile); }
  std::string plain() const { return plat_device_path(kCustomViewPlainFile); }
  // Encrypts the text (padded with blanks to whole blocks) as the device tools do.
  void openssl_encrypt(std::string text, const std::string& to) {
    // Rounds the length up to a multiple of 16, which -nopad demands: 20 characters become (20 +
    // 15) / 16 * 16 = 32, while 32 stay 32 and gain no extra block.
    text.resize((text.size() + 15) / 16 * 16, ' ');
    WriteFile(root + "/plain.txt", text);
    ASSERT_EQ(Shell("openssl enc -e -aes-256-ecb -nopad -K " + key_hex() + " -in '" + root +
                    "/plain.txt' -out '" + to + "'"),
              0);
  }
  std::string openssl_decrypt(const std::string& from) {
    // EXPECT and not ASSERT, as ASSERT returns without a value and this method returns a string.
    EXPECT_EQ(Shell("openssl enc -d -aes-256-ecb -nopad -K " + key_hex() + " -in '" + from + "' -out '" +
                    root + "/decrypted.txt'"),
              0);
    // With -nopad the blanks at the end are still in the text, so a caller can check the padding
    // too.
    return ReadFile(root + "/decrypted.txt");
  }
  static ViewOffsetEntry entry(int32_t id, float x, float y, float sx, float sy, float dx, float dy) {
    return ViewOffsetEntry{id, {x, y}, {sx, sy}, {dx, dy}};
  }
};

bool same(const ViewOffsetEntry& a, const ViewOffsetEntry& b) {
  // Floats are compared by their bits, so -0.0 and 0.0 differ here although == takes them as
  // equal. Comparing field by field keeps padding bytes of the struct out of it.
  return a.id == b.id && memcmp(a.vp_origin, b.vp_origin, sizeof a.vp_origin) == 0 &&
         memcmp(a.scale, b.scale, sizeof a.scale) == 0 &&
         memcmp(a.direction, b.direction, sizeof a.direction) == 0;
}

// The second entry sits in slot 3 but has id 9, so a reader that confused the slot with the id
// would be noticed.
const char* kTwoSlots = R"({"resolution": "HD", "view modes": [[0, {"id": 0, "vp_origin": [0.01, -0.02],
  "scale": [0.5, 0.25], "direction": [0, 1]}], [3, {"id": 9, "vp_origin": [0, 0], "scale": [0, 0],
  "direction": [0.125, 0]}]]})";

TEST_F(CustomViewFile, RoundTripThroughTheEncryptedFile) {
  ViewOffsets()[1] = entry(1, 0.005f, -0.015f, 0.1f, 0.2f, 0.3f, -0.4f);
  // Values that are easily lost in text: a small exponent, a number close to the largest float and
  // a negative zero. Slot 7 holds id 44, so both numbers must survive separately.
  ViewOffsets()[7] = entry(44, 1e-7f, 3.4e38f, -0.0f, 2, 3, 4);
  // A copy, not a reference, since the table itself is cleared before the load.
  const ViewOffsetTable saved = ViewOffsets();
  SaveCustomViewTune(encrypted().c_str(), "WHD");
  ASSERT_TRUE(FileExists(encrypted()));
  ViewOffsets().clear();
  std::string r;
  ASSERT_TRUE(LoadViewModes(encrypted().c_str(), &r));
  EXPECT_EQ(r, "WHD");
  // Checked before the loop, because indexing the table with a missing slot would create it and
  // hide the loss.
  ASSERT_EQ(ViewOffsets().size(), saved.size());
  for (const auto& [slot, e] : saved) EXPECT_TRUE(same(ViewOffsets()[slot], e)) << "slot " << slot;
}

TEST_F(CustomViewFile, OpensslDecryptsTheSavedJsonWithItsBlanks) {
  ViewOffsets()[2] = entry(8, 0.005f, 0, 0, 0.25f, 0, 0);
  SaveCustomViewTune(encrypted().c_str(), "HD");
  const std::string bytes = ReadFile(encrypted());
  EXPECT_EQ(bytes.size() % 16, 0u);
  const std::string text = openssl_decrypt(encrypted());
  // The same text without padding, made from the table that was just saved; the file must hold it
  // followed by blanks alone.
  const std::string json = CustomViewText("HD");
  ASSERT_GE(text.size(), json.size());
  EXPECT_EQ(text.substr(0, json.size()), json);
  EXPECT_EQ(text.substr(json.size()), std::string(text.size() - json.size(), ' ')) << "padded with blanks";
  // Fewer than 16 blanks: a text that already fills its last block gets no further block.
  EXPECT_LT(text.size() - json.size(), 16u);
  // keys in alphabetical order, four-space indentation, numbers as the doubles of the floats
  EXPECT_EQ(json.find("{\n    \"resolution\": \"HD\",\n    \"view modes\": ["), 0u) << json;
  const size_t d = json.find("\"direction\""), i = json.find("\"id\""), s = json.find("\"scale\""),
               v = json.find("\"vp_origin\"");
  EXPECT_TRUE(d < i && i < s && s < v) << json;
  // 0.005f widened to double; the writer neither rounds nor shortens it to 0.005, which is what
  // lets floats return bit for bit.
  EXPECT_NE(json.find("0.004999999888241291"), std::string::npos) << json;
  EXPECT_NE(json.find("\"id\": 8,"), std::string::npos) << json;
}

TEST_F(CustomViewFile, FileEncryptedByOpensslReadsBack) {
  openssl_encrypt(kTwoSlots, encrypted());
  std::string r;
  ASSERT_TRUE(LoadViewModes(encrypted().c_str(), &r));
  EXPECT_EQ(r, "HD");
  // The load replaces the table: the four entries set up by the fixture are gone, not merged with
  // the two of the file.
  ASSERT_EQ(ViewOffsets().size(), 2u);
  EXPECT_TRUE(same(ViewOffsets()[0], entry(0, 0.01f, -0.02f, 0.5f, 0.25f, 0, 1)));
  EXPECT_TRUE(same(ViewOffsets()[3], entry(9, 0, 0, 0, 0, 0.125f, 0)));
}

TEST_F(CustomViewFile, ResolutionCheckDeletesOnlyTheEncryptedFile) {
  // no resolution: "XX" matches neither display, the encrypted file goes, its table stays
  openssl_encrypt(
      R"({"view modes": [[1, {"id": 1, "vp_origin": [0.5, 0], "scale": [0, 0], "direction": [0, 0]}]]})",
      encrypted());
  ValidateCustomViewTune();
  EXPECT_FALSE(FileExists(encrypted()));
  EXPECT_EQ(ViewOffsets().size(), 1u);
  EXPECT_EQ(ViewOffsets()[1].vp_origin[0], 0.5f);
  // the plain file of the wrong resolution is read first and stays; the encrypted one goes
  std::string wide = kTwoSlots;
  // The quotes belong to the four characters replaced, so only the whole value "HD" can match.
  wide.replace(wide.find("\"HD\""), 4, "\"WHD\"");
  WriteFile(plain(), wide);
  openssl_encrypt(kTwoSlots, encrypted());
  ValidateCustomViewTune();
  EXPECT_TRUE(FileExists(plain()));
  EXPECT_FALSE(FileExists(encrypted())) << "deleted also when the plain file mismatched";
  // The two entries come from a file that was rejected for its resolution, so a mismatch does not
  // undo the load.
  EXPECT_EQ(ViewOffsets().size(), 2u);
  // the right resolution keeps both
  core->display_rect[2] = 1920;
  // Written again because the check before deleted it; both files now say WHD, like the widened
  // display.
  openssl_encrypt(wide, encrypted());
  ValidateCustomViewTune();
  EXPECT_TRUE(FileExists(plain()));
  EXPECT_TRUE(FileExists(encrypted()));
  EXPECT_EQ(DisplayResolutionText(), "WHD");
}

TEST_F(CustomViewFile, DuplicateSlotKeepsItsFirstEntry) {
  WriteFile(home("dup.cvt"), R"({"resolution": "HD", "view modes": [
    [0, {"id": 0, "vp_origin": [1, 2], "scale": [3, 4], "direction": [5, 6]}],
    [0, {"id": 8, "vp_origin": [9, 9], "scale": [9, 9], "direction": [9, 9]}]]})");
  std::string r;
  ASSERT_TRUE(LoadViewModes(home("dup.cvt").c_str(), &r));
  ASSERT_EQ(ViewOffsets().size(), 1u);
  // Six different numbers, so that swapped fields would show as well as the second entry winning.
  EXPECT_TRUE(same(ViewOffsets()[0], entry(0, 1, 2, 3, 4, 5, 6)));
}

struct MessageCase {
  const char* name;
  const char* text;
  const char* out;  // standard output
  const char* err;  // the error stream's beginning
  size_t table;     // entries after the load (4: the table as it was)
  // What the caller's string holds afterwards: empty when the load fails before setting it, "XX"
  // when the key is absent, otherwise the file's value, even if the view modes then fail.
  const char* resolution;
};

TEST_F(CustomViewFile, FailuresSayWhatTheyAreAndKeepTheTable) {
  const MessageCase cases[] = {
      {"no view modes", R"({"resolution": "HD"})", "Error view mode key---------\n", "", 0, "HD"},
      {"syntax", R"({"resolution": "HD", )", "", "JSON Parsing Error : ", 4, ""},
      {"comment", "{\"resolution\": \"HD\" /* no */, \"view modes\": []}", "", "JSON Parsing Error : ", 4,
       ""},
      {"not an object", "[1, 2]", "", "exception: ", 4, ""},
      {"not an array", R"({"view modes": {}})", "", "exception: ", 4, "XX"},
      {"pair of three", R"({"view modes": [[0, {}, 1]]})", "", "exception: ", 4, "XX"},
      {"slot a text",
       R"({"view modes": [["0", {"id": 0, "vp_origin": [0, 0], "scale": [0, 0], "direction": [0, 0]}]]})", "",
       "exception: ", 4, "XX"},
      {"id a fraction",
       R"({"view modes": [[0, {"id": 0.5, "vp_origin": [0, 0], "scale": [0, 0], "direction": [0, 0]}]]})", "",
       "exception: ", 4, "XX"},
      {"one number",
       R"({"view modes": [[0, {"id": 0, "vp_origin": [0], "scale": [0, 0], "direction": [0, 0]}]]})", "",
       "exception: ", 4, "XX"},
      {"no direction", R"({"view modes": [[0, {"id": 0, "vp_origin": [0, 0], "scale": [0, 0]}]]})", "",
       "exception: ", 4, "XX"},
      {"beyond float",
       R"({"view modes": [[0, {"id": 0, "vp_origin": [1e39, 0], "scale": [0, 0], "direction": [0, 0]}]]})",
       "", "exception: ", 4, "XX"},
      {"resolution a number", R"({"resolution": 5, "view modes": []})", "", "exception: ", 4, ""},
      {"empty", "", "", "JSON Parsing Error : ", 4, ""},
  };
  for (const MessageCase& c : cases) {
    // Back to four entries for each case, since the first one empties the table and would spoil
    // the count of those after it.
    InitViewOriginTables();
    WriteFile(home("case.cvt"), c.text);
    std::string r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadViewModes(home("case.cvt").c_str(), &r)) << c.name;
    const std::string out = testing::internal::GetCapturedStdout(),
                      err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.out) << c.name;
    // Only the beginning is compared; the rest is detail that differs from case to case.
    EXPECT_EQ(err.substr(0, strlen(c.err)), c.err) << c.name << ": " << err;
    if (!strcmp(c.err, "JSON Parsing Error : "))
      EXPECT_NE(err.find("\nError Location: byte "), std::string::npos) << err;
    EXPECT_EQ(ViewOffsets().size(), c.table) << c.name;
    EXPECT_EQ(r, c.resolution) << c.name;
  }
  // a missing file: false and no message
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string r;
  // The missing file and the null path share one capture, so both must stay silent.
  EXPECT_FALSE(LoadViewModes(home("none.cvt").c_str(), &r));
  EXPECT_FALSE(LoadViewModes(nullptr, &r));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // a file encrypted under another key decrypts to no JSON
  WriteFile(home("other.cvt.qvs"), std::string(64, 'x'));
  // 64 bytes are four whole cipher blocks, so the length gives no reason to refuse the file and
  // the failure comes from parsing.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadViewModes(home("other.cvt.qvs").c_str(), &r));
  EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 21), "JSON Parsing Error : ");
  // Still the four entries that the last case of the loop set up.
  EXPECT_EQ(ViewOffsets().size(), 4u);
}

TEST_F(CustomViewFile, FailedSaveOnAFullDiskKeepsTheOldFile) {
  const std::string small = root + "/home/root";
  // Mounted over the folder of the encrypted file, so the save meets the small disk. Mounting
  // needs privileges, hence a skip and not a failure without them.
  if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0)
    GTEST_SKIP() << "a 16 KiB tmpfs cannot be mounted here (" << strerror(errno) << ")";
  // Saved while there is still room; this is the file that must survive.
  SaveCustomViewTune(encrypted().c_str(), "HD");
  const std::string old = ReadFile(encrypted());
  ASSERT_FALSE(old.empty());
  // 64 KiB into 16 KiB: dd is meant to run out of space, so its status is ignored and its message
  // hidden.
  Shell("dd if=/dev/zero of='" + small + "/filler' bs=1k count=64 2> /dev/null");
  // Slots 4 to 39 add 36 entries, so the new text is much longer than the old one and a save that
  // got through would change the file.
  for (int slot = 4; slot < 40; ++slot) ViewOffsets()[slot] = entry(slot, 1, 2, 3, 4, 5, 6);
  SaveCustomViewTune(encrypted().c_str(), "HD");
  EXPECT_EQ(ReadFile(encrypted()), old) << "the old file stays whole";
  // grep prints names other than the two expected; its exit status 1 means that it found none.
  EXPECT_EQ(Shell("ls '" + small + "' | grep -v -x -e filler -e qvsvm.cvt.qvs"), 1) << "no temporary is left";
  EXPECT_EQ(umount2(small.c_str(), MNT_DETACH), 0);
}

}  // namespace
