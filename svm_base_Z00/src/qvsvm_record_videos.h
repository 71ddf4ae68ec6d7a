#pragma once
// The recorded-video list of the on-device settings window (its fourth tab), the video player
// opened from it, the record and file popups, and the recording indicator over the live view.
// The settings window feeds the list a fixed set of entries and the player runs a fixed
// five-second timeline: no video file is read, listed, played or deleted. Loop thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "qvsvm_ui_labels.h"

struct RecordListEntry {
  int32_t number = 0;
  std::string name;
};
constexpr int32_t kRecordRowsPerPage = 5;

// A record popup's message image: its screen and atlas rectangles.
struct RecordPopupMessage {
  ScreenRect rect{0, 0, 0, 0};
  AtlasRect atlas{0, 0, 0, 0};
};

// The list's, the player's and the indicator's UI state, at their start values.
struct RecordVideoState {
  int32_t current_page[2] = {1, 1};  // per record video type, 1-based
  int32_t selected[2] = {-1, -1};    // per record video type; -1 none
  bool record_popup = false;         // the list shows the record popup (nothing sets it)
  int32_t record_popup_kind = 0;     // 0 to 9; 11 once a result was acknowledged
  bool player_open = false;          // the video player is shown
  bool player_playing = false;       // its play look
  int64_t player_elapsed_ms = -30;   // advanced by the UI pass before the player is drawn
  std::string elapsed_text, total_text;
  int64_t total_minutes = 0, total_seconds = 0;
  bool progress_known = false;  // the progress bar's rectangles below are its own
  ScreenRect progress_rect{0, 0, 0, 0};
  AtlasRect progress_atlas{0, 0, 0, 0};
  bool continuous_recording = false;  // the recording flags (nothing in this system sets them)
  bool event_recording = false;
  int32_t indicator_frame = 0;  // 0 or 1
};
RecordVideoState& RecordVideos();

// One frame of the list page over `entries`, five to a page.
void DrawRecordVideoList(const std::vector<RecordListEntry>& entries);
// The record popup of the current popup kind.
void DrawRecordPopup();
// The body of a file popup of type 1 to 9 with a message; answers 0 (nothing pressed),
// 1 (Cancel or the result button) or 2 (OK).
int32_t DrawFilePopup(int32_t type, const RecordPopupMessage& message);
// The message of a popup kind 0 to 10 (8 and 10 share 0's and 6's); other kinds all zero.
RecordPopupMessage GetRecordPopupMessage(int32_t kind);

// The UI pass's step before the player is drawn: below 5000 ms the elapsed time grows by 30,
// otherwise it starts over at 0.
void AdvanceVideoPlayer();
// One frame of the player (the UI pass draws it while it is open).
void DrawVideoPlayer();
// Stops the player and brings the settings window back.
void CloseVideoPlayer();
// The recording indicator over the live view, every frame outside UI style 3.
void DrawRecordState();
