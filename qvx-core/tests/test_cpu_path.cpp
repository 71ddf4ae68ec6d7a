/*
 * Tests how a textual cap limits the CPU path, first as a plain function over a table, then in
 * whole processes. For the latter, the binary starts itself again with a changed environment, runs
 * a single test there and takes the exit code as the verdict.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_path.h"

extern char** environ;

namespace {

TEST(CpuPath, CapIsTheLowerOfCapAndHardware) {
  // A cap can only lower the path: Avx2 capped by "avx512" stays Avx2. Null, empty and inexact
  // names such as "AVX2" or "sse2x" leave the hardware's path.
  struct Case {
    CpuPath hardware;
    const char* cap;
    CpuPath expect;
  } cases[] = {
      {CpuPath::Avx512, nullptr, CpuPath::Avx512},  {CpuPath::Avx512, "", CpuPath::Avx512},
      {CpuPath::Avx512, "avx2", CpuPath::Avx2},     {CpuPath::Avx512, "sse2", CpuPath::Sse2},
      {CpuPath::Avx512, "scalar", CpuPath::Scalar}, {CpuPath::Avx512, "avx512", CpuPath::Avx512},
      {CpuPath::Avx2, "avx512", CpuPath::Avx2},     {CpuPath::Sse2, "avx2", CpuPath::Sse2},
      {CpuPath::Scalar, "sse2", CpuPath::Scalar},   {CpuPath::Avx512, "AVX2", CpuPath::Avx512},
      {CpuPath::Avx512, "avx", CpuPath::Avx512},    {CpuPath::Avx2, "avx2 ", CpuPath::Avx2},
      {CpuPath::Avx512, "sse2x", CpuPath::Avx512},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CpuPathCap(c.hardware, c.cap), c.expect)
        << CpuPathName(c.hardware) << " cap " << (c.cap ? c.cap : "(none)");
}

// Run in a child with QVX_CPU_PATH set by EnvironmentCapsEveryPath; in a plain run it checks
// the process against its own environment.
TEST(CpuPath, ProcessFollowsItsEnvironment) {
  const char* cap = getenv("QVX_CPU_PATH");
  EXPECT_EQ(CpuPathMax(), CpuPathCap(CpuPathHardware(), cap));
  EXPECT_LE(CpuPathMax(), CpuPathHardware());
  const std::string d = CpuPathDescription();
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(d.rfind(CpuPathName(CpuPathMax()), 0), 0u) << d;
  EXPECT_NE(d.find(std::string("cpu has ") + CpuPathName(CpuPathHardware())), std::string::npos) << d;
  const char* want = getenv("QVX_CPU_PATH_EXPECT");
  if (want) EXPECT_STREQ(CpuPathName(CpuPathMax()), want) << d;
#if defined(__x86_64__)
  EXPECT_GE(CpuPathHardware(), CpuPath::Sse2);
#endif
}

// Returns the child's exit code, or -1 if it could not be started, waited for or ended by a
// signal.
int run_child(const std::string& cap, const std::string& expect) {
  std::vector<std::string> env;
  // The 12-character prefix also drops an inherited QVX_CPU_PATH_EXPECT; GTEST_ settings must not
  // alter the child's run.
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "QVX_CPU_PATH", 12) != 0 && strncmp(*e, "GTEST_", 6) != 0) env.push_back(*e);
  env.push_back("QVX_CPU_PATH=" + cap);
  env.push_back("QVX_CPU_PATH_EXPECT=" + expect);
  std::vector<char*> envp;
  // These pointers go into env's strings, so env must not grow from here on.
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=CpuPath.ProcessFollowsItsEnvironment";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CpuPath, EnvironmentCapsEveryPath) {
  const CpuPath hw = CpuPathHardware();
  for (const char* cap : {"scalar", "sse2", "avx2", "avx512", "bogus"}) {
    // "bogus" caps nothing, so the child must report the hardware's own path.
    const std::string expect = CpuPathName(CpuPathCap(hw, cap));
    EXPECT_EQ(run_child(cap, expect), 0) << "QVX_CPU_PATH=" << cap;
  }
}

}  // namespace
