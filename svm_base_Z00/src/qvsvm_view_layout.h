#pragma once
// Screen layouts of the core's four views (top view, 3D view, front and rear 2D views) per UI
// style, chosen by an eight-character blank-padded name compared as one 64-bit value. The
// rectangles are fractions of the display area, written into the views' layout rectangles.
// A name a style's table lacks, or skip, changes nothing.
#include <cstdint>

#include "qvsvm_ui_state.h"

// The eight characters of a layout name as the 64-bit value the tables compare.
uint64_t ViewLayoutName(const char* eight);

void SetViewLayoutStyle0(uint64_t name, bool top_view_right, bool skip);
void SetViewLayoutStyle1(uint64_t name, bool top_view_right, bool skip);
void SetViewLayoutStyle2(uint64_t name, bool top_view_right, bool skip);

// The named layout of the current UI style (none in other styles), the top view on the side
// of the UI state's top-view code; a code that is neither "TOPL" nor "TOPR" keeps the
// rectangles.
void ApplyViewLayout(const char* eight);

// The right edge of the top view in the trailer layouts (view modes 46 to 48).
float TrailerSplitRatio();
void SetTrailerSplitRatio(float ratio);

// The preset value of a view mode 0 to 11 (0 for any other id or until set).
float ViewPresetValue(int32_t mode);
void SetViewPresetValue(int32_t mode, float value);

// The presets of UI styles 0 and 1, respectively of style 2: the preset values, the 3D view's
// start-up eye and look-at by the vehicle length, then the front 2D view.
void InitViewPresets();
void InitViewPresetsStyle2();
