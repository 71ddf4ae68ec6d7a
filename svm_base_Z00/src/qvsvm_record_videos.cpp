/*
 * Draws the recordings list with its popups, the video player and the recording indicator, all
 * from one shared RecordVideoState. Each draw call reads that state, draws widgets at places
 * looked up in the layout, and writes presses straight back, so a press can change what the rest
 * of the same frame sees. Pressing a row closes the menu and opens the player; CloseVideoPlayer
 * undoes this and clears the playback state. The player shows a fixed five-second timeline that
 * moves when AdvanceVideoPlayer is called, not when the player is drawn.
 */
#include "qvsvm_record_videos.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "host/qvsvm_core.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_ui_widgets.h"
#include "qvsvm_view_selection.h"
#include "qvsvm_view_switch.h"
#include "qvx/ui/qvx_imgui.h"
#include "startup/qvsvm_startup.h"

namespace {

constexpr int32_t kRowPitch = 90;  // layout pixels from one list row to the next
constexpr int32_t kLayoutWidth = 1280, kLayoutHeight = 720;
// Lies outside the kinds 0 to 10 that have a message, so a popup left at this kind draws no
// dialog.
constexpr int32_t kAcknowledgedKind = 11;
constexpr int64_t kTimelineMs = 5000, kFrameStepMs = 30;
// Width of the full bar: kTimelineMs / 10, the same division draw_progress uses. Change them
// together.
constexpr int32_t kFullProgress = 500;
constexpr int32_t kFrontView3d = 13, kFrontView2d = 1;
const ImU32 kNameColour = IM_COL32(25, 25, 23, 255), kSelectedNameColour = IM_COL32(28, 97, 255, 255);

// Text places in layout pixels (times the UI scale in UI styles 1 and 2, as the images).
constexpr float kPageTextPos[2] = {1080, 640};
constexpr float kNameOffset[2] = {110, 24};  // from the row's rectangle
constexpr float kElapsedPos[2] = {330, 560}, kTotalPos[2] = {900, 560};

const uint8_t* layout() { return UiState().layout.data(); }

// Factor between layout and display pixels. At a UI scale of 1.5, styles 1 and 2 move a text from
// (1080, 640) to (1620, 960); other styles leave it in place.
float text_scale() { return UiStyle() == 1 || UiStyle() == 2 ? UiState().ui_scale : 1.0f; }
ImVec2 text_pos(float x, float y) { return ImVec2(x * text_scale(), y * text_scale()); }

// Index into the per-type arrays selected and current_page. A missing core or a type other than 1
// falls back to 0, so the index stays within their two entries.
int32_t type_index() {
  const TQVSVM* core = g_core.load();
  return core && core->record_video_type == 1 ? 1 : 0;
}

// The layout holds one rectangle for the whole list, one pitch above the first row: row 0 moves
// down 90 pixels, row 2 moves 270.
ScreenRect row_offset(ScreenRect r, int32_t row) {
  r.y += (row + 1) * kRowPitch;
  return r;
}

// The record video type buttons of UI style 2.
void draw_type_buttons() {
  TQVSVM* core = g_core.load();
  // The button comes before the core test so that it is still drawn when there is no core.
  if (LabelButton(layout(), "record video type always btn") && core) core->record_video_type = 0;
  if (LabelButton(layout(), "record video type event btn") && core) core->record_video_type = 1;
  LabelImage(layout(), "split btn line ");
}

void draw_page_text(int32_t page, int32_t pages) {
  if (UiStyle() == 2) LabelImage(layout(), "page text");
  char text[32];
  snprintf(text, sizeof text, "(%d/%d)", (int)page, (int)pages);
  qv::DrawTextSized(text_pos(kPageTextPos[0], kPageTextPos[1]), 32 * UiState().ui_scale,
                    IM_COL32(0, 0, 0, 255), text);
}

// A row pressed: the menu closes and the player opens, playing.
void play_entry() {
  ToggleMenuMode();
  RecordVideoState& rv = RecordVideos();
  rv.player_open = rv.player_playing = true;
}

// k is the index in the whole list, not on the page: it names the layout label and is compared
// with the selection, while its remainder gives the row on screen.
void draw_row(const RecordListEntry& entry, int32_t k) {
  const RecordVideoState& rv = RecordVideos();
  char label[32];
  snprintf(label, sizeof label, "list_item_%d", (int)k);
  const int32_t row = k % kRecordRowsPerPage;
  const bool selected = rv.selected[type_index()] == k;
  UiLabelRects icon, line;
  if (ResolveUiLabel(layout(), label, 0, false, &icon))
    ImageButtonScaledAtRect(label, rv.record_popup, row_offset(icon.screen, row), icon.atlas, 1, 1);
  if (ResolveUiLabel(layout(), label, 1, selected, &line)) {
    const ScreenRect r = row_offset(line.screen, row);
    // Icon and line share one label, so the extra ID keeps ImGui from taking them for the same
    // button. A press on the line is the one that opens the player.
    ImGui::PushID("row");
    const bool pressed = ImageButtonScaledAtRect(label, rv.record_popup, r, line.atlas, 1, 1);
    ImGui::PopID();
    const float size = 42 * UiState().ui_scale;
    qv::DrawTextSized(text_pos((float)r.x + kNameOffset[0], (float)r.y + kNameOffset[1]), size,
                      selected ? kSelectedNameColour : kNameColour, entry.name.c_str(), 1.0f);
    if (pressed) play_entry();
  }
  UiLabelRects under;
  if (ResolveUiLabel(layout(), "list item under line texutre", 0, false, &under))
    ImageAtRect("list item under line texutre", row_offset(under.screen, row), under.atlas,
                ImVec4(1, 1, 1, 1));
}

// Back to the settings tab: paging and selection of both types reset, the front view shown.
void leave_list() {
  QvUiState& ui = UiState();
  RecordVideoState& rv = RecordVideos();
  ui.settings_tab = 1;
  ui.record_list_open = false;
  // -1 matches no list index, so no row is drawn as selected; pages count from 1.
  rv.selected[0] = rv.selected[1] = -1;
  rv.current_page[0] = rv.current_page[1] = 1;
  const int32_t mode = Core3dViewVisible() ? kFrontView3d : kFrontView2d;
  ApplyViewMode(mode, CoreVehicleSpec());
  // All three view records get the same mode, so none of them still names the view from before the
  // list was left.
  ui.current_view_mode = ui.remembered_view_mode = ui.previous_view_id = mode;
  ui.orbit_active = false;
  SetKeyOverlayAlpha(0);
}

// False without drawing when the layout lacks the label. The alternate flag picks the image and is
// separate from disabled, so callers that want a greyed look pass both.
bool label_button(const char* label, bool disabled, bool alternate = false) {
  UiLabelRects r;
  return ResolveUiLabel(layout(), label, 0, alternate, &r) &&
         ImageButtonScaledAtRect(label, disabled, r.screen, r.atlas, 1, 1);
}

void draw_paging(int32_t page, int32_t pages) {
  const bool popup = RecordVideos().record_popup;
  // On page 1 of 3 up is off and down is on; an open popup turns both off.
  const bool up_off = page <= 1 || popup, down_off = page >= pages || popup;
  label_button("record video window up btn", up_off, up_off);
  label_button("record video window down btn", down_off, down_off);
}

// The progress bar's rectangles as the layout gives them.
void restore_progress_bar() {
  RecordVideoState& rv = RecordVideos();
  UiLabelRects r;
  rv.progress_known = FindUiLabel(layout(), "Video Player Progress Bar", 0, false, &r);
  rv.progress_rect = rv.progress_known ? r.screen : ScreenRect{0, 0, 0, 0};
  rv.progress_atlas = rv.progress_known ? r.atlas : AtlasRect{0, 0, 0, 0};
}

void draw_player_buttons() {
  RecordVideoState& rv = RecordVideos();
  LabelButton(layout(), "Video Player backword button");
  LabelButton(layout(), "Video Player forword button");
  if (LabelButton(layout(), "Video Player play icon", rv.player_playing ? 0 : 1))
    rv.player_playing = !rv.player_playing;
  if (LabelButton(layout(), "Video Player exit button")) {
    CloseVideoPlayer();
    UiState().settings_tab = 3;
  }
}

std::string minutes_seconds(int64_t minutes, int64_t seconds) {
  // Two 64-bit numbers of up to 20 characters, the colon and the terminator need 42 bytes.
  char text[48];
  snprintf(text, sizeof text, "%02lld:%02lld", (long long)minutes, (long long)seconds);
  return text;
}

void draw_progress(int64_t elapsed) {
  RecordVideoState& rv = RecordVideos();
  if (!rv.progress_known) restore_progress_bar();
  // One pixel per 10 ms: 2500 ms gives 250. The last step of the timeline reaches 5010 ms, which
  // would give 501, so the clamp holds it at 500.
  const int32_t p = (int32_t)std::clamp<int64_t>(elapsed / 10, 0, kFullProgress);
  rv.progress_rect.width = p;
  // The atlas width shrinks with the drawn width, so the bar is cropped at its right end instead
  // of squeezed.
  rv.progress_atlas.x1 = rv.progress_atlas.x0 + (float)p;
  LabelImage(layout(), "Video Player Progress Bar BG");
  ImageAtRect("Video Player Progress Bar", rv.progress_rect, rv.progress_atlas, ImVec4(1, 1, 1, 1));
}

// Rounds up, so a partly filled last page counts; no entries give 0 pages.
int32_t page_count(size_t entries) {
  return (int32_t)std::min<size_t>((entries + kRecordRowsPerPage - 1) / kRecordRowsPerPage, INT32_MAX);
}

}  // namespace

RecordVideoState& RecordVideos() {
  static RecordVideoState state;
  return state;
}

void DrawRecordVideoList(const std::vector<RecordListEntry>& entries) {
  RecordVideoState& rv = RecordVideos();
  const int32_t n = (int32_t)std::min<size_t>(entries.size(), INT32_MAX);
  const int32_t pages = page_count(entries.size());
  // A reference into the shared state, so the corrections below persist. It is bound before the
  // type buttons run, so this frame keeps the page of the type it began with.
  int32_t& page = rv.current_page[type_index()];
  // Entries may have gone since the last frame: page 3 of a list that now has 2 pages becomes 2.
  // An empty list has 0 pages and keeps its page number, and the row loop then runs zero times.
  if (pages != 0 && page > pages) page = pages;
  if (page < 1) page = 1;
  if (UiStyle() == 2) draw_type_buttons();
  if (n > kRecordRowsPerPage) draw_page_text(page, pages);
  const int32_t first = (page - 1) * kRecordRowsPerPage, end = std::min(page * kRecordRowsPerPage, n);
  for (int32_t k = first; k < end; ++k) draw_row(entries[(size_t)k], k);
  LabelImage(layout(), "record video delete btn");
  LabelButton(layout(), "record video delete all btn");
  if (label_button("record video window back btn", rv.record_popup)) leave_list();
  // After leave_list in this same frame, page already reads 1 through the reference.
  if (n > kRecordRowsPerPage) draw_paging(page, pages);
  // Comes last so that the grey layer and the dialog cover the rows and buttons drawn before.
  if (rv.record_popup) DrawRecordPopup();
}

void DrawRecordPopup() {
  RecordVideoState& rv = RecordVideos();
  const float k = text_scale();
  // Draw lists take absolute screen positions, so the layer starts at the window's own corner.
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 end(origin.x + (float)kLayoutWidth * k, origin.y + (float)kLayoutHeight * k);
  ImGui::GetWindowDrawList()->AddRectFilled(origin, end, IM_COL32(125, 125, 125, 125));
  ImGui::PushID("Record popup");
  const int32_t kind = rv.record_popup_kind;
  switch (kind) {
    case 1:
    case 5:
    case 9:
      // These kinds ask a question with Cancel and Ok, and either answer closes the popup.
      if (DrawFilePopup(kind, GetRecordPopupMessage(kind)) != 0) rv.record_popup = false;
      break;
    case 0:
    case 3:
    case 4:
    case 7:
    case 8:
      if (DrawFilePopup(kind, GetRecordPopupMessage(kind)) == 1) {
        // Replaces the kind before closing, so the message just confirmed is not the one left in
        // the state.
        rv.record_popup_kind = kAcknowledgedKind;
        UiState().settings_window_on = true;
        UiState().settings_tab = 3;
        rv.record_popup = false;
      }
      break;
    default:
      break;  // 2, 6 and above 9: nothing more
  }
  ImGui::PopID();
}

// Answers 2 for Ok, 1 for Cancel or the single result button, and 0 while nothing is pressed.
// Types outside 1 to 9 show the background and message without icon or buttons.
int32_t DrawFilePopup(int32_t type, const RecordPopupMessage& message) {
  LabelImage(layout(), "Video Player PopUp");
  ImageAtRect("Rec Popup Message", message.rect, message.atlas, ImVec4(1, 1, 1, 1));
  if (type < 1 || type > 9) return 0;
  switch (type) {
    case 1:
    case 3:
    case 4:
      LabelImage(layout(), "File Popup save state icon");
      break;
    case 5:
    case 7:
    case 8:
      LabelImage(layout(), "File Popup delete state icon");
      break;
    case 9:
      LabelImage(layout(), "File Popup delete all state icon");
      break;
    default:
      break;
  }
  if (type == 1 || type == 5 || type == 9) {
    // Both calls run before the choice, because each also draws its button; joining them in one
    // condition could skip drawing the second.
    const bool cancel = LabelButton(layout(), "File Popup Cancel");
    const bool ok = LabelButton(layout(), "File Popup Ok");
    return ok ? 2 : cancel ? 1 : 0;
  }
  if (type == 2 || type == 6) return 0;
  return LabelButton(layout(), "File Popup Message Result") ? 1 : 0;
}

RecordPopupMessage GetRecordPopupMessage(int32_t kind) {
  if (kind < 0 || kind > 10) return {};
  // Kinds 8 and 10 have no image of their own here: 8 shares image 0 and 10 shares image 6.
  const int32_t image = kind == 8 ? 0 : kind == 10 ? 6 : kind;
  UiLabelRects r;
  if (!FindUiLabel(layout(), "Rec Popup Message", image, false, &r)) return {};
  return {r.screen, r.atlas};
}

void AdvanceVideoPlayer() {
  int64_t& e = RecordVideos().player_elapsed_ms;
  // The test precedes the step, so the time runs 0, 30 and so on to 4980, then 5010, and the next
  // call returns it to 0.
  e = e < kTimelineMs ? e + kFrameStepMs : 0;
}

void DrawVideoPlayer() {
  RecordVideoState& rv = RecordVideos();
  UiState().style_alpha = 1;
  LabelImage(layout(), "Video Player PopUp", 0, false, ImVec4(1, 1, 1, 0.5f));
  draw_player_buttons();
  if (!rv.player_open) return;  // the exit button closed it
  const int64_t e = rv.player_elapsed_ms;
  rv.total_minutes = 0;
  rv.total_seconds = kTimelineMs / 1000;
  rv.total_text = minutes_seconds(rv.total_minutes, rv.total_seconds);
  // 5010 ms splits into 0 minutes and 5 seconds, shown as 00:05, the same text as the total.
  rv.elapsed_text = minutes_seconds(e / 60000, (e % 60000) / 1000);
  draw_progress(e);
  const float size = 28 * UiState().ui_scale;
  qv::DrawTextSized(text_pos(kElapsedPos[0], kElapsedPos[1]), size, IM_COL32(255, 255, 255, 255),
                    rv.elapsed_text.c_str(), 1.0f);
  qv::DrawTextSized(text_pos(kTotalPos[0], kTotalPos[1]), size, IM_COL32(255, 255, 255, 255),
                    rv.total_text.c_str(), 1.0f);
}

// Does not check that the player is open: the menu mode is toggled on each call, so call it once
// per opening to balance the toggle in play_entry.
void CloseVideoPlayer() {
  RecordVideoState& rv = RecordVideos();
  rv.player_open = rv.player_playing = false;
  restore_progress_bar();
  rv.total_minutes = rv.total_seconds = 0;
  rv.player_elapsed_ms = 0;
  rv.elapsed_text.clear();
  rv.total_text.clear();
  rv.elapsed_text.shrink_to_fit();
  rv.total_text.shrink_to_fit();
  UiState().settings_window_on = true;
  ToggleMenuMode();
}

void DrawRecordState() {
  const RecordVideoState& rv = RecordVideos();
  // Event recording takes precedence when both flags are set; with neither set nothing is drawn.
  const char* label = rv.continuous_recording && !rv.event_recording ? "Record State UI"
                      : rv.event_recording                           ? "Record State Event UI"
                                                                     : nullptr;
  if (!label) return;
  UiLabelRects r;
  if (!ResolveUiLabel(layout(), label, rv.indicator_frame == 1 ? 1 : 0, false, &r)) return;
  const TQVSVM* core = g_core.load();
  // the shift is in display pixels; the image's rectangle is scaled in UI styles 1 and 2
  if (core && core->scene_views[0])
    r.screen.x += (int32_t)((float)core->scene_views[0]->viewport.left / text_scale());
  ImageAtRect(label, r.screen, r.atlas, ImVec4(1, 1, 1, 1));
}
