#include "qvsvm_usb_update.h"

#include <cstring>

#include "plat_svm_device.h"
#include "plat_svm_listing.h"
#include "qvsvm_qv_gui.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_ui_state.h"
#include "qvx/ui/qvx_imgui.h"
#include "system/qvx_system.h"

namespace {

constexpr int kLineBuffer = 256;  // lines of at most 255 characters
constexpr uint32_t kErrorColour = IM_COL32(255, 255, 0, 255);
constexpr float kErrorPosition[2] = {450, 30}, kTextSize = 50;

// Reads the listing's first line to its end; false when there is none.
bool drop_heading(FILE* listing) {
  int c = getc(listing);
  if (c == EOF) return false;
  while (c != '\n' && c != EOF) c = getc(listing);
  return true;
}

FILE* open_stick_listing() { return plat_listing_open(plat_device_path(kUsbStickFolder).c_str()); }

}  // namespace

UsbListingCheck ScanQvuListing(FILE* listing) {
  UsbListingCheck check;
  check.heading = drop_heading(listing);
  const UpdateListingScan scan = ScanUpdateListing(listing);
  check.packages = scan.packages;
  check.unsupported = scan.unsupported;
  check.complete = scan.complete;
  return check;
}

UsbListingCheck ScanZu3Listing(FILE* listing) {
  UsbListingCheck check;
  check.heading = drop_heading(listing);
  char line[kLineBuffer];
  while (fgets(line, sizeof line, listing)) {
    fputs(line, stdout);
    ++check.lines;
    if (strstr(line, ".zu3\n")) ++check.packages;
  }
  check.complete = feof(listing) != 0;
  return check;
}

bool CheckQvuFile() {
  FILE* listing = open_stick_listing();
  if (!listing) {
    QVX_LOG('!', "qvu file search fail.");
    return false;
  }
  QvUiState& ui = UiState();
  const UsbListingCheck check = ScanQvuListing(listing);
  fflush(stdout);
  if (!check.heading) {
    ui.hidden_section = false;
    QVX_LOG('!', "qvu file search fail..");
  }
  if (check.unsupported) {
    ui.qvu_found = true;
    ui.hidden_section = false;
  }
  plat_listing_close(listing);
  if (ui.qvu_found) {
    ui.update_error = 2;
    QVX_LOG('!', "File format (*.qvu) is not supported format.");
    return true;
  }
  if (!check.complete) QVX_LOG('!', "Failed to read the pipe to the end.");
  return false;
}

void CheckZu2File() {
  FILE* listing = open_stick_listing();
  if (!listing) {
    QVX_LOG('!', "zu3 usb mem open fail.");
    return;
  }
  QvUiState& ui = UiState();
  const UsbListingCheck check = ScanZu3Listing(listing);
  fflush(stdout);
  plat_listing_close(listing);
  // the flag tells what this check saw: a package of an earlier check does not count
  ui.zu3_found = check.packages > 0;
  if (!check.heading) {
    ui.hidden_section = false;
    QVX_LOG('!', "zu3 file search fail..");
  }
  if (check.lines > 0) ui.hidden_section = false;
  if (ui.zu3_found && check.packages == 1) {
    ui.update_warning = true;
    return;
  }
  QVX_LOG('!', "zu3 file search fail...");
  ui.update_error = check.packages > 1 ? 3 : 1;
  if (!check.complete) QVX_LOG('!', "Failed to read the pipe to the end.");
  ui.update_warning = false;
}

void StartUpdateCheckStyle0() {
  UiState().update_taps = 0;
  if (CheckQvuFile()) return;
  CheckZu2File();
}

const char* UpdateErrorText(uint8_t code) {
  switch (code) {
    case 1:
      return "UPDATE FILE IS NOT EXIST";
    case 2:
      return "Update file is not supported.\n[Error code : 002]";
    case 3:
      return "Please check update file.\n[Error code : 003]";
    default:
      return nullptr;
  }
}

void StartUpdateSearch() {
  QVSvmUpdateWindow& window = UpdateWindow();
  QvUiState& ui = UiState();
  const int32_t result = window.SearchUpdateFile();
  ui.style1_menu_item = 0;
  ui.style2_menu_item = 5;
  if (result != 0) {
    ui.hidden_section = false;
    window.state = 2;
    return;
  }
  window.NotifyResult();
  window.state = 1;
}

void AcknowledgeUpdateFailure() {
  QvUiState& ui = UiState();
  ui.qvu_found = false;
  ui.update_error = 0;
  ui.update_taps = 0;
  UpdateWindow().state = 0;
  ui.style1_menu_item = 5;
  ui.style2_menu_item = 10;
  ui.update_error_shown = 0;
}

int32_t UpdateErrorImageIndex(int32_t result) {
  switch (result) {
    case 2:
      return 0;
    case 3:
      return 1;
    case 4:
    case 5:
      return 2;
    default:
      return 3;
  }
}

void DrawScreenText(float x, float y, float size, uint32_t colour, const char* text, bool shadowed) {
  const float s = DisplayScale();
  const ImVec2 window = ImGui::GetWindowPos(), content = ImGui::GetWindowContentRegionMin();
  qv::DrawTextSized(ImVec2(window.x + content.x + x * s, window.y + content.y + y * s), size * s, colour,
                    text, shadowed ? 1.0f : 0.0f);
}

void F1_UpdateErrMsg() {
  const uint8_t code = UiState().update_error;
  if (code == 0) return;
  const char* text = UpdateErrorText(code);
  if (!text) {
    QVX_LOG('!', "working fault at update err msg function");
    return;
  }
  DrawScreenText(kErrorPosition[0], kErrorPosition[1], kTextSize, kErrorColour, text, true);
}
