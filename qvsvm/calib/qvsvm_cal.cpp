/*
 * Stands in for inline calibration: it logs a notice and calibrates nothing.
 */
#include "calib/qvsvm_cal.h"

#include "system/qvx_system.h"

void cal_inline_calibrate_all(TQVSVM*) { QVX_LOG('!', "inline calibration is not available in this build"); }
