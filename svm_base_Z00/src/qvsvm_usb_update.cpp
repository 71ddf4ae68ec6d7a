/*
 * Looks for an update package on the USB stick and draws what came of it. In style 0 a press runs
 * CheckQvuFile and then CheckZu2File over the stick's listing, which leave an error code or a
 * warning flag for the drawing functions. In the other styles DrawUpdateWindow follows the
 * window's state: StartUpdateSearch leads from 0 to 1 or 2, and AcknowledgeUpdateFailure from 2
 * back to 0. The tap count and hidden_section, which these functions reset, decide whether the
 * section stays open.
 */
#include "qvsvm_usb_update.h"

#include <cstring>

#include "plat_svm_device.h"
#include "plat_svm_listing.h"
#include "qvsvm_qv_gui.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_ui_widgets.h"
#include "qvx/ui/qvx_imgui.h"
#include "system/qvx_system.h"

namespace {

constexpr int kLineBuffer = 256;  // lines of at most 255 characters
constexpr uint32_t kErrorColour = IM_COL32(255, 255, 0, 255), kWarningColour = IM_COL32(255, 255, 255, 255);
constexpr float kErrorPosition[2] = {450, 30}, kWarningPosition[2] = {379, 294}, kTextSize = 50;
constexpr const char* kWarningText = "Do not turn off the vehicle power\nduring the update.";

// UI style 0's start button keeps its own place and image.
constexpr ScreenRect kStartButtonStyle0{420, 16, 224, 100};
constexpr AtlasRect kStartButtonAtlasStyle0{722, 4457, 946, 4557};

// The images of the update window's states: "Progress title" holds the under-way image, then
// the failed one; "Format Loading" one per loading-indicator frame; "update error image" the
// four error images of the failed state.
constexpr int32_t kTitleUnderWay = 0, kTitleFailed = 1;
constexpr const char* kErrorImageLabel = "update error image";

const uint8_t* layout() { return UiState().layout.data(); }

// Reads the listing's first line to its end; false when there is none.
bool drop_heading(FILE* listing) {
  // An int, so that EOF stays distinct from a byte of value 255.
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
  // fgets hands over at most 255 characters, so a line of 300 arrives in two pieces and adds 2 to
  // lines.
  while (fgets(line, sizeof line, listing)) {
    fputs(line, stdout);
    ++check.lines;
    // The newline is part of the match, so a last line that ends without one does not count.
    if (strstr(line, ".zu3\n")) ++check.packages;
  }
  // Tells the listing's end from a read error, as fgets returns null for both.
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
  // Tests the stored flag, which this function sets but does not clear; HoldUpdateSectionOpen (in
  // style 0) and AcknowledgeUpdateFailure do that. A flag still set from before therefore ends the
  // checks too.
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
  // No package gives code 1, two or more give code 3; code 2 belongs to CheckQvuFile.
  ui.update_error = check.packages > 1 ? 3 : 1;
  if (!check.complete) QVX_LOG('!', "Failed to read the pipe to the end.");
  ui.update_warning = false;
}

void StartUpdateCheckStyle0() {
  UiState().update_taps = 0;
  // A .qvu find ends the run here, so CheckZu2File cannot replace its error code.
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
    // The section still stays open through the tap count that HoldUpdateSectionOpen set, so the
    // failed state is drawn until OK resets that count.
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
  // Closes the section, as the failed search has already cleared hidden_section.
  // HoldUpdateSectionOpen has to run earlier in the frame, or it would raise the count again.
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

void DrawUpdateSectionStyle0() {
  // The press is handled before the flag is tested, so a warning it raises is drawn in the same
  // frame.
  if (ImageButtonAtRect("update start button", kStartButtonStyle0, kStartButtonAtlasStyle0, 1, 1))
    StartUpdateCheckStyle0();
  QvUiState& ui = UiState();
  if (!ui.update_warning) return;
  LabelImage(layout(), "pop up back ground1");
  DrawScreenText(kWarningPosition[0], kWarningPosition[1], kTextSize, kWarningColour, kWarningText, true);
  ui.update_warning = false;
}

namespace {

void draw_update_under_way() {
  // A plain image here, like "OK btn" below, so neither takes a press in this state.
  LabelImage(layout(), "update start button");
  LabelImage(layout(), "pop up back ground1");
  LabelImage(layout(), "pop up back ground ");
  LabelImage(layout(), "Progress title", kTitleUnderWay);
  LabelImage(layout(), "Progress contents");
  LabelImage(layout(), "Format Loading", LoadingIndicator().frame.load());
  LabelImage(layout(), "OK btn");
}

void draw_update_failed() {
  QVSvmUpdateWindow& window = UpdateWindow();
  LabelImage(layout(), "pop up back ground1");
  LabelImage(layout(), "pop up back ground ");
  LabelImage(layout(), "Progress title", kTitleFailed);
  if (LoadingTicker* ticker = Ticker()) ticker->stop.store(true);
  LoadingIndicator().frame.store(0);
  DrawUpdateErrorImage(window.result);
  UiState().update_error_shown = window.result;
  // Comes last because AcknowledgeUpdateFailure zeroes update_error_shown, which the line above
  // would otherwise set again.
  if (LabelButton(layout(), "OK btn")) AcknowledgeUpdateFailure();
}

}  // namespace

void DrawUpdateWindow() {
  switch (UpdateWindow().state) {
    case 0:
      if (LabelButton(layout(), "update start button")) StartUpdateSearch();
      break;
    case 1:
      draw_update_under_way();
      break;
    case 2:
      draw_update_failed();
      break;
    default:
      break;
  }
}

void DrawUpdateErrorImage(int32_t result) {
  UiLabelRects place;
  if (!ResolveUiLabel(layout(), kErrorImageLabel, UpdateErrorImageIndex(result), false, &place)) return;
  // The label just names the ImGui item; the picture comes from place.
  ImageAtRect("pop up back ground1", place.screen, place.atlas, ImVec4(1, 1, 1, 1));
}

void DrawScreenText(float x, float y, float size, uint32_t colour, const char* text, bool shadowed) {
  const float s = UiState().ui_scale;
  const ImVec2 window = ImGui::GetWindowPos(), content = ImGui::GetWindowContentRegionMin();
  // The position is in screen pixels, hence the window position plus the content origin. At scale
  // 1.5 an x of 450 lands 675 pixels right of that origin, and a size of 50 becomes 75.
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
