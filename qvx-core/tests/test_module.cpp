#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "system/qvx_system.h"

namespace {

typedef int (*entry_fn)(int);

const std::string kPlain = QVX_TEST_PLUGIN_PLAIN;
const std::string kUnderscore = QVX_TEST_PLUGIN_UNDERSCORE;
const std::string kDir = QVX_TEST_PLUGIN_DIR;

bool is_loaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Working folder moved to the plug-ins' parent folder while a test runs, so that the plug-ins can
// be named by a relative path that holds no '.': the extension fall-back cuts the name at its
// last '.', and a dot anywhere in the build folder's own path would otherwise decide the name
// that is retried.
class InPluginParent {
 public:
  InPluginParent() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) saved_ = cwd;
    size_t slash = kDir.rfind('/');
    leaf_ = slash == std::string::npos ? kDir : kDir.substr(slash + 1);
    std::string parent = slash == std::string::npos ? "." : kDir.substr(0, slash);
    entered_ = chdir(parent.empty() ? "/" : parent.c_str()) == 0;
  }
  ~InPluginParent() {
    if (entered_ && !saved_.empty() && chdir(saved_.c_str()) != 0)
      ADD_FAILURE() << "cannot return to " << saved_;
  }
  bool entered() const { return entered_ && !saved_.empty(); }
  // "plugins/<file>": relative, dot-free as long as the file name is
  std::string relative(const std::string& file) const { return leaf_ + "/" + file; }

 private:
  std::string saved_, leaf_;
  bool entered_ = false;
};

struct Expected {
  char level;
  std::string message;  // a trailing '*' matches any rest
};

bool matches(const qvx_test::LogRecord& r, const Expected& e) {
  if (r.level != e.level) return false;
  if (!e.message.empty() && e.message.back() == '*')
    return r.message.compare(0, e.message.size() - 1, e.message, 0, e.message.size() - 1) == 0 &&
           r.message.size() >= e.message.size();
  return r.message == e.message;
}

struct ModuleCase {
  const char* what;
  std::string name;
  const char* entry;
  int call_result;  // 0: no entry expected
  std::string loaded_file;
  std::vector<Expected> log;
};

// Loading by name with the platform's extension as fall-back, the entry looked up plain and
// then with a leading underscore; every failure logged and answered with null.
TEST(Module, OpenModuleCases) {
  InPluginParent here;
  ASSERT_TRUE(here.entered()) << kDir;
  const std::string bare = here.relative("qvx_test_plugin_plain");
  const std::string missing = here.relative("no_such_plugin");
  ASSERT_EQ(bare.find('.'), std::string::npos) << bare;
  const std::vector<ModuleCase> cases = {
      {"plain entry", kPlain, "qvx_test_entry", 101, kPlain, {}},
      {"underscore entry",
       kUnderscore,
       "qvx_test_entry",
       201,
       kUnderscore,
       {{' ', "> qvx_test_entry is not found, trying _ functions"}}},
      {"missing entry",
       kPlain,
       "no_entry",
       0,
       kPlain,
       {{' ', "> no_entry is not found, trying _ functions"},
        {'X', "Cannot find function no_entry in the " + kPlain}}},
      {"no extension",
       bare,
       "qvx_test_entry",
       101,
       kPlain,
       {{' ', bare + " is not found, trying default ext, " + bare + ".so"}}},
      {"other extension",
       bare + ".dll",
       "qvx_test_entry",
       101,
       kPlain,
       {{' ', bare + ".dll is not found, trying default ext, " + bare + ".so"}}},
      {"missing library",
       missing,
       "qvx_test_entry",
       0,
       "",
       {{' ', missing + " is not found, trying default ext, " + missing + ".so"},
        {'X', "Cannot open module " + missing + " - *"}}},
      {"relative name with extension", bare + ".so", "qvx_test_entry", 101, kPlain, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.loaded_file.size() && is_loaded(c.loaded_file));
    qvx_test::LogCapture capture;
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* handle = sentinel;
    auto fn = reinterpret_cast<entry_fn>(open_module(&handle, c.name.c_str(), c.entry));
    auto r = capture.records();
    ASSERT_EQ(r.size(), c.log.size()) << capture.dump();
    for (size_t i = 0; i < r.size(); ++i) EXPECT_TRUE(matches(r[i], c.log[i])) << capture.dump();
    if (c.call_result) {
      ASSERT_NE(fn, nullptr);
      EXPECT_NE(handle, sentinel);
      EXPECT_EQ(fn(1), c.call_result);
      EXPECT_TRUE(is_loaded(c.loaded_file));
      EXPECT_NE(close_library(handle), 0);
    } else {
      EXPECT_EQ(fn, nullptr);
      EXPECT_EQ(handle, sentinel);  // untouched on failure
    }
    // failures unload again; successes were closed above
    if (!c.loaded_file.empty()) {
      EXPECT_FALSE(is_loaded(c.loaded_file));
    }
  }
}

TEST(Module, LoadLibraryReportsTheSystemText) {
  ustr error = ustr_from_strn("old text", USTR_ZTERM);
  EXPECT_EQ(load_library((kDir + "/absent.so").c_str(), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error), "old text");
  EXPECT_NE(std::string(error).find("absent.so"), std::string::npos) << error;
  EXPECT_EQ(load_library("", nullptr), nullptr);

  void* h = load_library(kPlain.c_str(), &error);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(get_library_func(h, "qvx_test_entry"), nullptr);
  EXPECT_EQ(get_library_func(h, "_qvx_test_entry"), nullptr);
  EXPECT_EQ(get_library_func(h, nullptr), nullptr);
  EXPECT_EQ(get_library_func(nullptr, "qvx_test_entry"), nullptr);
  EXPECT_NE(close_library(h), 0);
  svec_free(&error);

  // a path written with backslashes names the same file
  std::string back = kPlain;
  for (char& ch : back)
    if (ch == '/') ch = '\\';
  h = load_library(back.c_str(), nullptr);
  EXPECT_NE(h, nullptr);
  if (h) close_library(h);
}

TEST(Module, NoEntrySymbolTriesTheBareUnderscore) {
  qvx_test::LogCapture capture;
  void* handle = nullptr;
  EXPECT_EQ(open_module(&handle, kPlain.c_str(), nullptr), nullptr);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(capture.contains(' ', "> (null) is not found, trying _ functions")) << capture.dump();
  EXPECT_TRUE(capture.contains('X', "Cannot find function (null) in the " + kPlain)) << capture.dump();
  EXPECT_FALSE(is_loaded(kPlain));
}

}  // namespace
