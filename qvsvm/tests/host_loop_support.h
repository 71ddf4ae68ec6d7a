// A host of the calibration core inside the test process: qvsMainProcessLoop runs headless on a
// thread of its own over a sample folder (its device root and application folder inside it),
// and every reply is kept with the frame it came in. A test's own hook may run inside the
// reply callback, as a host's window procedure does when it handles the message.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "qvs_host.h"

namespace qvsvm_test {

struct HostReplyRecord {
  uint32_t code;
  std::string bytes;  // all cbData bytes, the terminating NUL included
  uint32_t length;
  int32_t frame;  // the core's frame counter when the reply came
};

#ifdef QVSVM_PACK_PATH
// Unpacks the sample's configuration in dir to "svm.cfg" with display 0 of width x height
// pixels instead of the sample's 1280 x 720: small frames come quickly also under the sanitizer.
inline ::testing::AssertionResult UseDisplaySize(const std::string& dir, int width, int height) {
  if (Shell("'" QVSVM_PACK_PATH "' decrypt '" + dir + "/svm.cfg.qvs' '" + dir + "/svm.cfg'") != 0)
    return ::testing::AssertionFailure() << "the configuration does not unpack";
  std::string config = ReadFile(dir + "/svm.cfg");
  const std::string size = "size: { width: 1280, height: 720 }";
  const size_t at = config.find(size);
  if (at == std::string::npos) return ::testing::AssertionFailure() << "no display size in " << config;
  WriteFile(dir + "/svm.cfg", config.replace(at, size.size(),
                                             "size: { width: " + std::to_string(width) +
                                                 ", height: " + std::to_string(height) + " }"));
  return ::testing::AssertionSuccess();
}
#endif

// Display 0's pixels of one frame: width x height RGBA bytes, bottom row first.
struct FramePixels {
  int32_t frame = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

class HostLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // Set before Start: every frame's pixels are read back, so that NextPixels can take one.
  bool keep_pixels = false;

  // Runs on the loop thread inside the reply callback, after the reply was kept.
  std::function<void(const HostReplyRecord&)> on_reply;

  ~HostLoop() { Stop(); }

  // Starts the core on the sample in dir ("svm.cfg" with its base directory dir/) and waits
  // for its first frame; false when it did not start.
  bool Start(const std::string& dir) {
    plat_set_device_root((dir + "/root").c_str());
    plat_set_appdata_dir((dir + "/app").c_str());
    base_ = dir + "/";
    config_ = dir + "/svm.cfg";
    host_ = QVS_HOST{reply, this, 0, frame, QVS_HOST_OFFSCREEN};
    host_.started = started;
    if (keep_pixels) host_.pixels = pixels, host_.pixels_every = 1;
    thread_ = std::thread([this] {
      char* argv[] = {base_.data(), config_.data(), nullptr};
      result_ = qvsMainProcessLoop(&host_, 2, argv);
      std::lock_guard<std::mutex> hold(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return ended_ || first_frame_; });
    return first_frame_ && !ended_;
  }

  // Ends the loop and joins it; answers what qvsMainProcessLoop returned (-1 never started).
  int32_t Stop() {
    if (!thread_.joinable()) return result_;
    while (!Ended()) {
      qvsSendCommand("exit");
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait_for(hold, std::chrono::milliseconds(50), [this] { return ended_; });
    }
    thread_.join();
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
    return result_;
  }

  bool Ended() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ended_;
  }

  std::vector<HostReplyRecord> Replies() {
    std::lock_guard<std::mutex> hold(mutex_);
    return replies_;
  }

  // Waits until the kept replies include one of the code after the first `after` replies;
  // false when the loop ended or the time ran out first. The reply comes in *out.
  bool WaitForReply(uint32_t code, size_t after, std::chrono::milliseconds limit,
                    HostReplyRecord* out = nullptr) {
    std::unique_lock<std::mutex> hold(mutex_);
    bool found = false;
    changed_.wait_until(hold, Clock::now() + limit, [&] {
      for (size_t i = after; i < replies_.size() && !found; ++i)
        if (replies_[i].code == code) {
          found = true;
          if (out) *out = replies_[i];
        }
      return found || ended_;
    });
    return found;
  }

  // Waits until at least count replies of the code were kept; false when the loop ended or the
  // time ran out first.
  bool WaitForCount(uint32_t code, size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    const auto enough = [&] {
      size_t n = 0;
      for (const HostReplyRecord& r : replies_) n += r.code == code;
      return n >= count;
    };
    changed_.wait_until(hold, Clock::now() + limit, [&] { return enough() || ended_; });
    return enough();
  }

  // The pixels of a frame that began `skip` frames after the first one to begin after the call
  // (so it shows what host calls made before the call changed); false when the loop ended or the
  // time ran out first.
  bool NextPixels(FramePixels* out, int skip, std::chrono::milliseconds limit) {
    const TQVSVM* core = g_core.load();
    std::unique_lock<std::mutex> hold(mutex_);
    pixels_ = FramePixels{};
    pixels_from_ = (core ? core->frame_counter.load() : 0) + 1 + skip;
    changed_.wait_until(hold, Clock::now() + limit, [&] { return pixels_.frame != 0 || ended_; });
    pixels_from_ = 0;
    if (pixels_.frame == 0) return false;
    *out = std::move(pixels_);
    return true;
  }

  // Frames rendered so far (the frame callback's counter).
  int32_t Frames() const { return frames_.load(); }
  // Bumped by every frame and every reply: a watchdog reads it (Watchdog::kDone once the loop
  // has ended).
  uint64_t Progress() { return Ended() ? ~0ull : progress_.load(); }

 private:
  static void reply(void* user, uint32_t code, const void* data, uint32_t length) {
    auto* self = static_cast<HostLoop*>(user);
    TQVSVM* core = g_core.load();
    HostReplyRecord r{code, data ? std::string(static_cast<const char*>(data), length) : std::string(),
                      length, core ? core->frame_counter.load() : -1};
    {
      std::lock_guard<std::mutex> hold(self->mutex_);
      self->replies_.push_back(r);
      if (code == 3) self->first_frame_ = true;
      self->changed_.notify_all();
    }
    ++self->progress_;
    if (self->on_reply) self->on_reply(r);
  }
  static void frame(void* user, int32_t counter) {
    auto* self = static_cast<HostLoop*>(user);
    self->frames_.store(counter);
    ++self->progress_;
    // a display paces the frames; headless, the loop would take the core mutex back at once
    // after each frame (the lock is not fair) and keep the host's calls waiting
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void pixels(void* user, int32_t frame, int32_t width, int32_t height, const void* rgba) {
    auto* self = static_cast<HostLoop*>(user);
    std::lock_guard<std::mutex> hold(self->mutex_);
    if (self->pixels_from_ == 0 || frame < self->pixels_from_ || self->pixels_.frame != 0) return;
    const auto* bytes = static_cast<const uint8_t*>(rgba);
    self->pixels_ = {frame, width, height, {bytes, bytes + (size_t)width * (size_t)height * 4}};
    self->changed_.notify_all();
  }
  static void started(void* user, int32_t ok, const char* reason) {
    if (!ok) ADD_FAILURE() << "the core did not start: " << (reason ? reason : "");
  }

  QVS_HOST host_{};
  std::string base_, config_;
  std::thread thread_;
  int32_t result_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool first_frame_ = false, ended_ = false;
  std::vector<HostReplyRecord> replies_;
  int32_t pixels_from_ = 0;  // the first frame NextPixels takes; 0: none wanted
  FramePixels pixels_;
  std::atomic<int32_t> frames_{0};
  std::atomic<uint64_t> progress_{0};
};

// Fails the run when one of the watched counters stands still for the limit: a stalled loop or
// a host thread caught in a deadlock ends the process with a message instead of hanging the
// test run. A counter reads kDone once its source has finished.
class Watchdog {
 public:
  static constexpr uint64_t kDone = ~0ull;
  // A stall, not a slow frame: a first frame under a sanitizer on a loaded two-core machine
  // can stand still for tens of seconds, a deadlock stands still for ever.
  static constexpr std::chrono::seconds kStallLimit{60};

  Watchdog(std::function<std::vector<uint64_t>()> counters, std::chrono::seconds limit)
      : counters_(std::move(counters)) {
    thread_ = std::thread([this, limit] {
      std::vector<uint64_t> seen = counters_();
      std::vector<HostLoop::Clock::time_point> moved(seen.size(), HostLoop::Clock::now());
      std::unique_lock<std::mutex> hold(mutex_);
      while (!done_) {
        changed_.wait_for(hold, std::chrono::milliseconds(100));
        const std::vector<uint64_t> now = counters_();
        for (size_t i = 0; i < now.size() && i < seen.size(); ++i) {
          if (now[i] != seen[i]) {
            seen[i] = now[i], moved[i] = HostLoop::Clock::now();
          } else if (now[i] != kDone && HostLoop::Clock::now() - moved[i] > limit) {
            fprintf(stderr, "watchdog: counter %zu stood still for %lld s: a stall\n", i,
                    (long long)limit.count());
            fflush(stderr);
            std::abort();
          }
        }
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

 private:
  std::function<std::vector<uint64_t>()> counters_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

}  // namespace qvsvm_test
