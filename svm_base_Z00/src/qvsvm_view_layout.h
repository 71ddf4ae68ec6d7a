#pragma once
// Screen layouts of the core's four views (top view, 3D view, front and rear 2D views) per UI
// style, chosen by an eight-character blank-padded name compared as one 64-bit value. The
// rectangles are fractions of the display area, written into the views' layout rectangles.
// Only the start-up's "NORMAL  " and the "WIDE    " layout stand so far; other names change
// nothing.
#include <cstdint>

// The eight characters of a layout name as the 64-bit value the tables compare.
uint64_t ViewLayoutName(const char* eight);

void SetViewLayoutStyle0(uint64_t name, bool top_view_right, bool skip);
void SetViewLayoutStyle1(uint64_t name, bool top_view_right, bool skip);
void SetViewLayoutStyle2(uint64_t name, bool top_view_right, bool skip);

// The named layout for the current UI style, the top view on the side the setting gives.
void ApplyViewLayout(const char* eight);

// The top-view side setting: "TOPR" (right, at start), "TOPL" (left); any other code puts
// the top view on neither side.
uint32_t TopViewSide();
void SetTopViewSide(uint32_t fourcc);
constexpr uint32_t kTopViewRight = 'T' | 'O' << 8 | 'P' << 16 | (uint32_t)'R' << 24;
constexpr uint32_t kTopViewLeft = 'T' | 'O' << 8 | 'P' << 16 | (uint32_t)'L' << 24;

// The view presets of the UI styles, refreshed after a calibration changed the views. Not
// built yet: they change nothing.
void InitViewPresets();
void InitViewPresetsStyle2();
