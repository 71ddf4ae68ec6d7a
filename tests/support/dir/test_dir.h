#pragma once
// Tests of one executable run side by side in separate processes. Each test therefore gets a
// folder of its own, "by-test/<suite>.<test>" below the folder the executable was started in,
// emptied when the test starts and made the working directory for the test's length: no two
// tests share a file name, whether they name their files by path or relative to the working
// directory. The folder stays after the test: whole if the test failed, with only its pictures
// (PNG) if it passed.
#include <sys/resource.h>

#include <csignal>
#include <string>

namespace qvx_test {

// The running test's folder. Outside a test (a suite's set-up), a folder of the suite's for this
// process; outside a suite, the folder the executable was started in.
std::string test_dir();

// test_dir() + "/" + name.
std::string test_path(const std::string& name);

// The folder the executable was started in, for what tests share on purpose: a cache that one
// test makes under a lock and the others only read.
std::string shared_dir();

// What a generator program writes into a folder for these arguments ("<program> <folder>
// <args>"), written once into shared_dir() for every test process started there: keyed by the
// program's build and the arguments, made under a lock by the first test that asks. The files
// are only to be read. Empty if the program failed; what it printed is then in *output.
std::string generated_once(const std::string& program, const std::string& args,
                           std::string* output = nullptr);

// The same output copied into `dir`, for a test that changes the files: the program's output
// for a folder does not depend on the folder's name. False if the program or the copy failed.
bool copy_generated(const std::string& program, const std::string& args, const std::string& dir,
                    std::string* output = nullptr);

// A file size limit for the process while it lives; writes beyond it fail with EFBIG instead of
// raising SIGXFSZ. The limit binds root as well.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &r) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

}  // namespace qvx_test
