#pragma once
// The view modes and view tuning as the engine reaches them: the core's view-tune members,
// the view-tune file and the view-origin table.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TQVSVM;

// The view-tune members and the view-tune file (qvsvm/view): every member to its reset value;
// the file of the directory read after a reset (a failing member ends the read, what was read
// stays); the file written (or, with nothing tuned, deleted): false when it could not be
// written, the old file then whole.
void ResetViewTuneData(TQVSVM* core);
void LoadViewTune(TQVSVM* core, const char* directory, const char* file_name);
bool SaveViewTune(TQVSVM* core, const char* directory);
void InitViewOriginTables();
void PrintViewOriginTable();

// The host's guide-line tuning (the core's record, which the host's setter and the view-tune
// file write) and the drawer's untuned record.
struct GuideLineParams {
  uint8_t enable = 0;
  uint8_t hidden = 0;
  float dpgl_line_width = -1;
  float distance_line_width = -1;
  float offset_x = 0, offset_y = 0;
  float width = 0, height = 0;
};
// The defaults the adjustable guide-line profiles refresh whenever they build (the width the
// wide lines span, the line widths and the height of the marks).
GuideLineParams& DefaultGuideLineParams();
