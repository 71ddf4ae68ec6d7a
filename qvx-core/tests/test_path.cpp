/*
 * Runs the path helpers as text operations and then checks the calls that touch real files. A
 * table row names a helper by string, a map of lambdas calls it with the row's two C strings, and
 * the answer comes back as optional text, so that a null result and an empty one stay different. A
 * second test covers what text comparison cannot show: pointer identity, length limits and shared
 * strings. The fixture at the end makes a temporary file, so that existence and opening can be
 * tried with both separators.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "system/qvx_system.h"

namespace {

using Text = std::optional<std::string>;  // nullopt: null

// Null stays null, so a nullptr in the table reaches the helper as a null ustr. The helper takes
// over the reference made here; the tests do not free what they pass in.
ustr u(const char* s) { return s ? ustr_from_strn(s, USTR_ZTERM) : nullptr; }

// Copies the text out before freeing the result, which must therefore be a reference the caller
// owns.
Text take(ustr s) {
  Text t;
  if (s) t = std::string(s);
  svec_free(&s);
  return t;
}

// For results that point into the argument: nothing is freed here, unlike in take().
Text raw_text(const char* s) { return s ? Text(s) : std::nullopt; }

// A null name goes to the raw helpers as null with length 0.
uint64_t len(const char* s) { return s ? std::strlen(s) : 0; }

// One call: fn is a key of the map in the test, and b is ignored by the helpers that take a single
// name.
struct PathCase {
  const char* fn;
  const char* a;
  const char* b;
  Text expect;
};

// The file-name helpers are pure text operations on '/' and '\' alike.
TEST(Path, HelpersAsOneTable) {
  // The helpers differ in signature, ownership and result type; each lambda hides that behind one
  // shape.
  const std::map<std::string, std::function<Text(const char*, const char*)>> fns = {
      {"find_last_delimiter",
       [](const char* a, const char*) {
         // The index travels as text to fit the common result type; "-1" stands for no delimiter.
         return Text(std::to_string(find_last_path_delimiter_raw(a, len(a))));
       }},
      {"extract_file_path", [](const char* a, const char*) { return take(extract_file_path(u(a))); }},
      {"extract_file_path_raw",
       [](const char* a, const char*) { return take(extract_file_path_raw(a, len(a))); }},
      {"extract_file_name", [](const char* a, const char*) { return take(extract_file_name(u(a))); }},
      {"extract_file_name_raw",
       [](const char* a, const char*) { return raw_text(extract_file_name_raw(a, len(a))); }},
      {"extract_file_ext", [](const char* a, const char*) { return take(extract_file_ext(u(a))); }},
      {"change_file_ext", [](const char* a, const char* b) { return take(change_file_ext(u(a), u(b))); }},
      {"adjust_file_name", [](const char* a, const char* b) { return take(adjust_file_name(u(a), u(b))); }},
      {"adjust_file_name_u8",
       [](const char* a, const char* b) { return take(adjust_file_name_u8(a, len(a), b, len(b))); }},
  };
  // In "a/b\c" the delimiters stand at 1 and 3, so the answer is 3. The two joining helpers differ
  // in the separator they insert: adjust_file_name puts '\', adjust_file_name_u8 puts '/'. A name
  // that starts with a dot or a separator, or has a drive colon, comes back without the directory.
  const std::vector<PathCase> cases = {
      {"find_last_delimiter", "a/b\\c", nullptr, "3"},
      {"find_last_delimiter", "abc", nullptr, "-1"},
      {"find_last_delimiter", "/", nullptr, "0"},
      {"extract_file_path", "dir\\file.txt", nullptr, "dir\\"},
      {"extract_file_path", "file.txt", nullptr, std::nullopt},
      {"extract_file_path", "a/b\\c", nullptr, "a/b\\"},
      {"extract_file_path", "/", nullptr, "/"},
      {"extract_file_path", nullptr, nullptr, std::nullopt},
      {"extract_file_path_raw", "dir\\file.txt", nullptr, "dir\\"},
      {"extract_file_path_raw", "file.txt", nullptr, std::nullopt},
      {"extract_file_name", "a/b/", nullptr, std::nullopt},
      {"extract_file_name", "name", nullptr, "name"},
      {"extract_file_name", "dir\\f.txt", nullptr, "f.txt"},
      {"extract_file_name", "a\\b/c.d", nullptr, "c.d"},
      {"extract_file_name_raw", "dir/f", nullptr, "f"},
      {"extract_file_name_raw", "f", nullptr, "f"},
      {"extract_file_name_raw", "a\\", nullptr, ""},
      {"extract_file_ext", "dir.old/file", nullptr, ".old/file"},
      {"extract_file_ext", "file", nullptr, std::nullopt},
      {"extract_file_ext", "a.tar.gz", nullptr, ".gz"},
      {"extract_file_ext", "x.", nullptr, "."},
      {"change_file_ext", "file.txt", ".dll", "file.dll"},
      {"change_file_ext", "file", ".dll", "file.dll"},
      {"change_file_ext", "a.b", ".so", "a.so"},
      {"change_file_ext", "dir.d/file", ".so", "dir.so"},  // the dot is searched over the whole text
      {"change_file_ext", ".hidden", ".x", ".x"},
      {"change_file_ext", "file.txt", nullptr, "file"},
      {"adjust_file_name", "C:\\data", "x.png", "C:\\data\\x.png"},
      {"adjust_file_name", "C:\\data", "D:\\x.png", "D:\\x.png"},
      {"adjust_file_name", "C:\\data", ".\\x.png", ".\\x.png"},
      {"adjust_file_name", "C:\\data", "/x.png", "/x.png"},
      {"adjust_file_name", "C:\\data", "\\x.png", "\\x.png"},
      {"adjust_file_name", "dir/", "x", "dir/x"},
      {"adjust_file_name", "dir\\", "x", "dir\\x"},
      {"adjust_file_name", nullptr, "x", "x"},
      {"adjust_file_name", "dir", nullptr, std::nullopt},
      {"adjust_file_name", "d", "x:", "x:"},
      {"adjust_file_name_u8", "data", "x.png", "data/x.png"},
      {"adjust_file_name_u8", "data\\", "x.png", "data\\x.png"},
      {"adjust_file_name_u8", "data/", "caf\xE9", "data/caf\xC3\xA9"},  // taken in as text
      {"adjust_file_name_u8", "", "x.png", "x.png"},
      {"adjust_file_name_u8", nullptr, "x.png", "x.png"},
      {"adjust_file_name_u8", "data", "C:x", "C:x"},
      {"adjust_file_name_u8", "data", ".hidden", ".hidden"},
      {"adjust_file_name_u8", "data", "x", "data/x"},
      {"adjust_file_name_u8", "data", "", std::nullopt},
      {"adjust_file_name_u8", "data", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + "(" + (c.a ? c.a : "null") + ", " + (c.b ? c.b : "null") + ")");
    auto f = fns.find(c.fn);
    // A misspelt fn stops here instead of calling through end().
    ASSERT_NE(f, fns.end());
    EXPECT_EQ(f->second(c.a, c.b), c.expect);
  }
}

TEST(Path, ReferencesPassAsTheContractSays) {
  // no delimiter: the very string comes back
  ustr s = u("name");
  // s is given away in the next call, so its address is kept to compare with the result.
  ustr same = s;
  EXPECT_EQ(extract_file_name(s), same);
  // One free is enough: the reference that went in is the one that came back.
  svec_free(&same);

  // raw lengths limit the search
  EXPECT_EQ(find_last_path_delimiter_raw("ab/cd/ef", 4), 2);
  // USTR_ZTERM searches up to the terminating zero and finds the slash at 5; length 4 covers just
  // "ab/c" and gives 2.
  EXPECT_EQ(find_last_path_delimiter_raw("ab/cd/ef", USTR_ZTERM), 5);
  const char* t = "x/y";
  // The result lies inside t, so it must not be freed and lives as long as t does.
  EXPECT_EQ(extract_file_name_raw(t, 3), t + 2);

  // a directory held by someone else is copied, not extended under them
  ustr dir = u("base");
  // With a second reference held in keep, the join has to build a new string.
  ustr keep = svec_share(dir);
  ustr joined = adjust_file_name(dir, u("f"));
  EXPECT_STREQ(joined, "base\\f");
  EXPECT_STREQ(keep, "base");
  // Two strings exist now, the joined one and the untouched "base"; dir was consumed by the join.
  svec_free(&joined);
  svec_free(&keep);
}

class FileBoundary : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/qvx-path-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/f.txt";
    FILE* f = std::fopen(file_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("content", f);
    std::fclose(f);
  }
  void TearDown() override {
    // The file goes first, because rmdir removes empty directories only.
    std::remove(file_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, file_;
};

// At the file system, '\' is a separator like '/'.
TEST_F(FileBoundary, ExistsAndOpenAcceptBothSeparators) {
  // Just the last separator is a backslash; the directory part keeps its slashes.
  std::string back = dir_ + "\\f.txt";
  for (const std::string& p : {file_, back}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(file_exists(p.c_str()));
    FILE* f = qvx_fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The zero fill ends the string after the 7 bytes read.
    char buf[16] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 7u);
    EXPECT_STREQ(buf, "content");
    std::fclose(f);
  }
  // A directory counts as existing too.
  EXPECT_TRUE(file_exists(dir_.c_str()));
  EXPECT_FALSE(file_exists((dir_ + "\\absent").c_str()));
  EXPECT_FALSE(file_exists(""));
  EXPECT_FALSE(file_exists(nullptr));
  EXPECT_EQ(qvx_fopen("", "rb"), nullptr);
  EXPECT_EQ(qvx_fopen(file_.c_str(), ""), nullptr);
  EXPECT_EQ(qvx_fopen(nullptr, "rb"), nullptr);
  EXPECT_EQ(qvx_fopen((dir_ + "/absent").c_str(), "rb"), nullptr);
  // the text helpers themselves leave the separators alone
  EXPECT_EQ(take(adjust_file_name_u8(dir_.c_str(), USTR_ZTERM, "f.txt", USTR_ZTERM)), dir_ + "/f.txt");
  // The join gives the backslash spelling, which the loop above has shown can be opened.
  EXPECT_EQ(take(adjust_file_name(u(dir_.c_str()), u("f.txt"))), back);
}

}  // namespace
