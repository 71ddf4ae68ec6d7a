/*
 * Steps the loading animation and searches the USB stick for one update package. The ticker points
 * at the global indicator without owning it, so freeing the ticker leaves the indicator alive. A
 * search runs in one direction: the folder listing is scanned into counts, the counts become a
 * result code, and the code is stored before the callback receives it.
 */
#include "qvsvm_qv_gui.h"

#include <cstring>

#include "plat_svm_device.h"
#include "plat_svm_listing.h"
#include "qvsvm_system_menu.h"

namespace {

constexpr const char* kUsbFolder = "/run/media/sda1";
constexpr int kLineBuffer = 256;  // lines of at most 255 characters

LoadingTicker* g_ticker = nullptr;

}  // namespace

void qv_gui::QvGuiLoading::Update() {
  // With 8 frames, 6 steps to 7, and 7 gives 8, which wraps to 0.
  int32_t next = frame.load() + 1;
  if (next >= frame_count.load()) next = 0;
  frame.store(next);
  steps.fetch_add(1);
}

qv_gui::QvGuiLoading& LoadingIndicator() {
  static qv_gui::QvGuiLoading loading(0, 8);
  return loading;
}

LoadingTicker* Ticker() { return g_ticker; }

void CreateLoadingTicker() {
  if (g_ticker) return;
  g_ticker = new LoadingTicker;
  g_ticker->observer = &LoadingIndicator();
}

void FreeLoadingTicker() {
  if (!g_ticker) return;
  g_ticker->stop.store(true);
  StopUiTicker();  // its thread reads the ticker
  delete g_ticker;
  g_ticker = nullptr;
}

UpdateListingScan ScanUpdateListing(FILE* listing) {
  UpdateListingScan scan;
  char line[kLineBuffer];
  while (fgets(line, sizeof line, listing)) {
    fputs(line, stdout);
    if (strstr(line, ".qvu\n")) {
      // Leaves complete false even if this was the last line; the caller tests unsupported first.
      scan.unsupported = true;
      return scan;
    }
    if (strstr(line, ".zu3\n")) ++scan.packages;
  }
  scan.complete = feof(listing) != 0;
  return scan;
}

int32_t UpdateSearchResult(const UpdateListingScan& scan) {
  if (scan.unsupported) return 3;
  if (scan.packages == 1) {
    printf("update file(zu3) search ok\n");
    return 0;
  }
  printf("update file(zu3) search more than two...\n");
  return scan.packages > 1 ? 4 : 2;
}

int32_t QVSvmUpdateWindow::SearchUpdateFile() {
  int32_t found = 2;
  FILE* listing = plat_listing_open(plat_device_path(kUsbFolder).c_str());
  if (!listing) {
    printf("zu3 open fail on usb memory.\n");
  } else {
    const UpdateListingScan scan = ScanUpdateListing(listing);
    // Also set when a ".qvu" line ended the scan after a ".zu3" line.
    if (scan.packages > 0) package_seen = 1;
    const int status = plat_listing_close(listing);
    if (!scan.unsupported) {
      if (scan.complete)
        printf("Process returned %d\n", status);
      else
        printf("Failed to read the pipe to the end.\n");
    }
    found = UpdateSearchResult(scan);
  }
  result = found;
  printf("notify result\n");
  fflush(stdout);
  if (on_result) on_result(found);
  return found;
}

void QVSvmUpdateWindow::NotifyResult() {
  // Held at 1 while the callback runs, so code called from there can see the notification is still
  // going on.
  busy = 1;
  state = 2;
  result = 0;
  printf("notify result\n");
  fflush(stdout);
  if (on_result) on_result(result);
  busy = 0;
}

QVSvmUpdateWindow& UpdateWindow() {
  static QVSvmUpdateWindow* window = new QVSvmUpdateWindow;  // kept for the library's life
  return *window;
}
