#pragma once
// The first build's on-device pass driven through its real inputs: the core as the host runs it
// on a copy of the UI style 1 sample (window_script_support.h), taps queued as the host queues
// them (qvsSet3DViewTouchEvent, pixels from the middle of the 3D view's viewport), one gesture
// step a frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "frame/qvsvm_device_frame_first.h"
#include "host/qvsvm_api.h"
#include "qvsvm_ui_state.h"
#include "sample_test_support.h"
#include "view/view_mode_test_support.h"
#include "window_script_support.h"

namespace qvsvm_test::device_ui {

using window_script::Script;

// A fresh copy of the UI style 1 sample at the sample's display size. Mesa's driver stays loaded
// past the core's end, so the leak check sees its allocations by name.
inline std::string StyleOneCopy() {
  gl_pin_driver();
  const std::string dir = FreshDir();
  const std::string sample = StyledSample(1, qvsvm_sample::kDisplayWidth, qvsvm_sample::kDisplayHeight);
  EXPECT_EQ(Shell("cp -r '" + sample + "/.' '" + dir + "/'"), 0);
  return dir;
}

// A display point as the touch queue takes it: relative to the 3D viewport's middle.
inline void queue_touch(TQVSVM* core, int32_t kind, float x, float y) {
  const rect_i16& vp = core->scene_views[1]->viewport;
  const int32_t cx = vp.left + (vp.right - vp.left) / 2, cy = vp.top + (vp.bottom - vp.top) / 2;
  EXPECT_EQ(qvsSet3DViewTouchEvent(kind, (int32_t)x - cx, (int32_t)y - cy), 0);
}

// A tap at a display point: the press in one frame, the release (which presses the widget under
// the pointer) in the next; the step after it sees the press's effect.
inline void Tap(Script& s, const char* name, std::function<void(TQVSVM*, float*, float*)> where) {
  auto at = std::make_shared<std::pair<float, float>>();
  s.Add(name, [=](TQVSVM* core) {
    where(core, &at->first, &at->second);
    queue_touch(core, 1, at->first, at->second);
    return true;
  });
  s.Add(name, [=](TQVSVM* core) {
    queue_touch(core, 3, at->first, at->second);
    return true;
  });
}

// The middle of a layout rectangle on the display (times the UI scale).
inline void LayoutMiddle(const ScreenRect& r, float* x, float* y) {
  const float k = UiState().ui_scale;
  *x = ((float)r.x + (float)r.width / 2) * k;
  *y = ((float)r.y + (float)r.height / 2) * k;
}

// A point of a cell (column, row from 0 at the top left) of the 3x3 grid over the 3D view: its
// left quarter, clear of the zoom buttons drawn over the middle column.
inline void GridCell(TQVSVM* core, int column, int row, float* x, float* y) {
  const rect_i16& vp = core->scene_views[1]->viewport;
  const float w = (float)(vp.right - vp.left) / 3, h = (float)(vp.bottom - vp.top) / 3;
  *x = (float)vp.left + w * ((float)column + 0.25f);
  *y = (float)vp.top + h * ((float)row + 0.5f);
}

}  // namespace qvsvm_test::device_ui
