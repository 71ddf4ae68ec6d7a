#pragma once
// Small objects of the on-device UI: the periodic observer with the loading indicator and its
// ticker, and the software-update objects whose search looks for one update package on the
// USB stick.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace qv_gui {

// Called periodically by a UI worker thread.
class QvGuiObserver {
 public:
  virtual ~QvGuiObserver() = default;
  virtual void Update() = 0;
};

// The loading indicator's animation: Update steps `frame` and wraps it at `frame_count`, and
// counts its steps in `steps`. The worker writes both, the loop thread reads and resets them.
class QvGuiLoading : public QvGuiObserver {
 public:
  QvGuiLoading(int32_t first, int32_t count) : frame(first), frame_count(count) {}
  void Update() override;
  std::atomic<int32_t> frame;
  std::atomic<int32_t> frame_count;
  std::atomic<int32_t> steps{0};  // since the loop thread last reset it
};

}  // namespace qv_gui

// The global indicator: frame 0 of 8.
qv_gui::QvGuiLoading& LoadingIndicator();

// A worker's tick of an observer until `stop` is set.
struct LoadingTicker {
  std::atomic<bool> stop{false};
  qv_gui::QvGuiObserver* observer = nullptr;
};
// The start-up ticker over the global indicator (null after FreeLoadingTicker).
LoadingTicker* Ticker();
void CreateLoadingTicker();
// At exit: the ticker stopped and freed.
void FreeLoadingTicker();

// Search results of the update package: 0 one ".zu3" package, 2 none (or no stick),
// 3 a ".qvu" package (the unsupported format), 4 more than one package.
class QVSvmUpdate {
 public:
  virtual ~QVSvmUpdate() = default;
  virtual void NotifyResult() = 0;
  virtual int32_t SearchUpdateFile() = 0;

  std::function<void(int32_t)> on_result;  // empty unless a user installs one
  int32_t state = 0;                       // 0 idle, 1 update under way, 2 finished or failed
  int32_t result = 0;                      // last search result
  uint8_t busy = 0;                        // a notification runs
};

class QVSvmUpdateWindow : public QVSvmUpdate {
 public:
  ~QVSvmUpdateWindow() override = default;
  void NotifyResult() override;
  int32_t SearchUpdateFile() override;

  uint8_t package_seen = 0;  // a package line was seen; never cleared
};

// The update window of the library's life, made on first use.
QVSvmUpdateWindow& UpdateWindow();

// What a listing of the stick holds, read line by line (at most 255 characters each, every
// line echoed to standard output): the ".zu3" lines, whether a ".qvu" line ended the reading,
// and whether the reading came to the listing's end. A name counts only when the extension
// is followed directly by the line end.
struct UpdateListingScan {
  int32_t packages = 0;
  bool unsupported = false;
  bool complete = false;
};
UpdateListingScan ScanUpdateListing(FILE* listing);
// The search result of a scan (the printed verdict with it).
int32_t UpdateSearchResult(const UpdateListingScan& scan);
