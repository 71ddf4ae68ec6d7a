#pragma once
// Where the core's free-standing windows open the first time (no saved place yet): tiles of
// the display. The engineering window takes the left column, the log the bottom strip, and the
// windows opened from the engineering window the columns beside it: the calibration panel's
// options over the evaluation, the camera information (or the master calibration window) at
// the right. The windows that follow a view's rectangle place themselves.
#include <cstdint>

enum class WindowSlot : int32_t {
  kEngineering,        // "Quelvo SVM Engineering Tools"
  kLog,                // "Log"
  kCalOptions,         // "Optimization Options"
  kCalCameraInfo,      // "Camera Information"
  kEvaluation,         // "Calibration Evaluation"
  kMasterCalibration,  // "Calibration" as the master calibration window
  kCustomView,         // "Custom View"
  kCount,
};

struct WindowRect {
  float x, y, w, h;
};

// A row of controls in the library's default font and style: 13-pixel text, 3 pixels of frame
// padding above and below.
constexpr float kDefaultFrameHeight = 19;

// The slot's rectangle on a display of w x h pixels, in whole pixels, for controls of the frame
// height (the tiles hold the windows' rows of controls). A display size that is not a positive
// finite number is taken as 1280 x 720, a frame height that is not as the default.
WindowRect WindowSlotRect(WindowSlot slot, float display_w, float display_h,
                          float frame_h = kDefaultFrameHeight);
// The title of the window of the slot.
const char* WindowSlotTitle(WindowSlot slot);

// The next window opens in its slot of the current display and frame height, unless it has a
// place already.
void PlaceNextWindowFirstUse(WindowSlot slot);
// The next window is put in its slot of the current display now.
void PlaceNextWindowNow(WindowSlot slot);
