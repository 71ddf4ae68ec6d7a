#pragma once
// The on-device UI state shared by the view modes, the key handling, the engine's UI pass and
// the screens: one process-wide record. Members join as their users are built; each starts at
// the value the device starts with.
#include <cstdint>

// Top-view side codes: four characters in memory order.
constexpr uint32_t kTopViewRight = 'T' | 'O' << 8 | 'P' << 16 | (uint32_t)'R' << 24;
constexpr uint32_t kTopViewLeft = 'T' | 'O' << 8 | 'P' << 16 | (uint32_t)'L' << 24;

struct QvUiState {
  int32_t current_view_mode = 29;          // last requested by the selection
  int32_t remembered_view_mode = 1;        // last requested one that is not transient
  bool orbit_active = false;               // a touch drag is orbiting the 3D view
  int32_t previous_view_id = 29;           // the 2D view the key handling returns to
  uint32_t top_view_side = kTopViewRight;  // "TOPR", "TOPL"; any other code: neither side
  bool parking_guide_on = true;            // parking guide lines shown (the settings start with them on)
};
QvUiState& UiState();
