#pragma once
// The view modes and view tuning as the engine reaches them: the core's view-tune members,
// the view-tune file, the view-origin table, the layer sets and the guide-line option sync.
// Only the start-up entry points and the shared switches stand so far; each of the others
// leaves the core as it is.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TQVSVM;

struct LayerSwitch {
  int index;
  bool visible;
};
using LayerSetMap = std::map<std::string, std::vector<LayerSwitch>>;

// The default layer sets "normal", "rear", "right", "left" and "hazard".
LayerSetMap DefaultLayerSets();

void ResetViewTuneData(TQVSVM* core);
void LoadViewTune(TQVSVM* core, const char* directory, const char* file_name);
// Writes the view-tune file into the directory; true when written (nothing to write yet).
bool SaveViewTune(TQVSVM* core, const char* directory);
void InitViewOriginTables();
void ValidateCustomViewTune();
void PrintViewOriginTable();

// The vehicle role text of the view modes ("vehicle_role" of the options).
void SetVehicleRole(const char* role);
std::string VehicleRole();

// The guide-line option shared with the view modes; the host's guide-line commands set it
// and mark it changed for the per-frame sync.
void SetSharedGuideLineOption(bool on);
bool SharedGuideLineOption();
void MarkGuideLineFlagChanged();
bool TakeGuideLineFlagChanged();

// The host's guide-line tuning: the live record (the host's setter writes it) and the
// defaults it resets to (the line widths to -1).
struct GuideLineParams {
  uint8_t enable = 0;
  uint8_t hidden = 0;
  float dpgl_line_width = -1;
  float distance_line_width = -1;
  float offset_x = 0, offset_y = 0;
  float width = 0, height = 0;
};
GuideLineParams& LiveGuideLineParams();
// The defaults the adjustable guide-line profiles refresh whenever they build (the width the
// wide lines span, the line widths and the height of the marks).
GuideLineParams& DefaultGuideLineParams();
