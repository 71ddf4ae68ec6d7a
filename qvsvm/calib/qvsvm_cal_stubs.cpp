// Stand-ins for calibration stages that are not in the core yet: the calibration-method
// store.
#include "calib/qvsvm_cal_pattern.h"

// "Smart" is the store's initial and only method.
bool IsSmartCalMethod() { return true; }
