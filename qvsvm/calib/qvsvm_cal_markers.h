#pragma once
// Calibration targets read from the evaluated configuration into a master-calibration camera
// record: marker shapes (rectangles, polygons, point grids) and the smart method's marker
// configurations (a chequerboard in front of each camera plus two floor markers). Positions
// are vehicle millimetres. Loop thread only.
#include <cstdint>

#include "calib/qvsvm_master_camera.h"
#include "qvx/qvx_var.h"

// Appends the points and outline edges of one marker-shape object to the record; answers the
// number of points appended (0 when the value is no object).
int32_t cal_load_marker_shapes(MasterCalCamera* record, qv::qv_var_t shape);

// Builds the whole point list of the named camera ("front", "rear", "left", "right") from
// "cal_panel" -> section (the smart method's "Smart"), sets the record's layout fields and
// rebuilds the core's list of marker-configuration names. Answers the record's point count,
// or 0 with nothing changed when "cal_panel" has no object of that name.
int32_t cal_load_marker_configs(MasterCalCamera* record, const char* section, const char* camera_name);
