#include "test_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const fs::path& start_dir() {
  static const fs::path dir = fs::current_path();
  return dir;
}

// Parameterised names hold '/', which would nest folders.
std::string flat(std::string s) {
  for (char& c : s)
    if (c == '/') c = '_';
  return s;
}

fs::path folder_of(const testing::TestInfo* test, const testing::TestSuite* suite) {
  if (test) return start_dir() / "by-test" / (flat(test->test_suite_name()) + "." + flat(test->name()));
  // A suite's set-up runs in every process that runs one of its tests, side by side.
  if (suite) return start_dir() / "by-test" / (flat(suite->name()) + ".set-up-" + std::to_string(getpid()));
  return start_dir();
}

class TestDirListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& test) override {
    const fs::path dir = folder_of(&test, nullptr);
    std::error_code ec;
    // A death test's child process runs inside its parent's test: it must not empty the folder
    // the parent is using.
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec || chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot make the test's folder " << dir;
  }
  void OnTestEnd(const testing::TestInfo& test) override {
    if (chdir(start_dir().c_str()) != 0) ADD_FAILURE() << "cannot return to " << start_dir();
    if (test.result()->Passed()) keep_only_pictures(folder_of(&test, nullptr));
  }

  // A passed test's frames, caches and configuration files are a gigabyte over a whole run and
  // tell nothing more; its pictures stay to be looked at, a failed test's folder stays whole.
  static void keep_only_pictures(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_directory(ec) && it->path().extension() != ".png") doomed.push_back(it->path());
    }
    for (const fs::path& p : doomed) fs::remove(p, ec);
  }
};

const bool registered = [] {
  start_dir();
  testing::UnitTest::GetInstance()->listeners().Append(new TestDirListener);
  return true;
}();

}  // namespace

namespace qvx_test {

std::string test_dir() {
  testing::UnitTest* unit = testing::UnitTest::GetInstance();
  const fs::path dir = folder_of(unit->current_test_info(), unit->current_test_suite());
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir.string();
}

std::string test_path(const std::string& name) { return test_dir() + "/" + name; }

std::string shared_dir() { return start_dir().string(); }

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The cache's folder name: the program's name, build and arguments, spelt for a path.
std::string cache_name(const std::string& program, const std::string& args) {
  struct stat st {};
  stat(program.c_str(), &st);
  std::string name = fs::path(program).filename().string() + "-" + std::to_string((long long)st.st_mtime) +
                     "-" + std::to_string((long long)st.st_size);
  for (char c : args) name += std::isalnum((unsigned char)c) || c == '-' ? c : '_';
  return name;
}

}  // namespace

std::string generated_once(const std::string& program, const std::string& args, std::string* output) {
  const fs::path cache = start_dir() / "generated" / cache_name(program, args);
  const std::string log = cache.string() + ".txt", done = cache.string() + ".done";
  std::error_code ec;
  fs::create_directories(cache.parent_path(), ec);
  // The lock is held while one process writes; the others then find the mark and only read.
  const std::string make = "flock '" + cache.string() + ".lock' sh -c \"test -e '" + done + "' || (rm -rf '" +
                           cache.string() + "' && '" + program + "' '" + cache.string() + "' " + args +
                           " > '" + log + "' 2>&1 && touch '" + done + "')\"";
  const bool ok = std::system(make.c_str()) == 0 && fs::exists(done, ec);
  if (output) *output = read_all(log);
  return ok ? cache.string() : std::string();
}

bool copy_generated(const std::string& program, const std::string& args, const std::string& dir,
                    std::string* output) {
  const std::string cache = generated_once(program, args, output);
  if (cache.empty()) return false;
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::copy(cache, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace qvx_test
