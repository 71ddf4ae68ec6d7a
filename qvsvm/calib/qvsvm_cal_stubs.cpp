// Stand-ins for calibration stages that are not in the core yet: the camera types and the
// calibration-method store.
#include "calib/qvsvm_cal_pattern.h"

// No camera-type file is read yet.
bool LoadCamTypeInfo(TQVCamera*) { return false; }

// Cameras hold no camera-type values yet.
bool GetCamTypeValues(const TQVCamera*, CalCameraTypeValues*) { return false; }

// "Smart" is the store's initial and only method.
bool IsSmartCalMethod() { return true; }
