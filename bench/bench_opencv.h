#pragma once
// OpenCV's rows run on one thread, as the project's code runs on its caller's thread only; the
// row's "threads" counter tells the ratio table what the peer ran on.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

namespace bench {

class OpenCvThreads {
 public:
  explicit OpenCvThreads(benchmark::State& state, int threads = 1)
      : state_(state), was_(cv::getNumThreads()) {
    cv::setNumThreads(threads);
  }
  ~OpenCvThreads() {
    state_.counters["threads"] = cv::getNumThreads();
    cv::setNumThreads(was_);
  }
  OpenCvThreads(const OpenCvThreads&) = delete;
  OpenCvThreads& operator=(const OpenCvThreads&) = delete;

 private:
  benchmark::State& state_;
  int was_;
};

}  // namespace bench
