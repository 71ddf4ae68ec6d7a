#pragma once
// The check of a rectangle marker's floor grid against its detected corners.
#include <cstdint>

#include "mevra_state.h"

namespace mevra {

// The scale the caller registers its grids with (cell = scale x block size / columns); an
// update brings its own.
constexpr float kRegisterScale = 1.8f;

// Mean distance in pixels between marker `marker`'s corners as the grid places them and as the
// camera's best candidate detected them; -1 without a detection or a usable grid.
float rect_marker_distance(const CameraState& camera, int32_t marker, const RectGrid& grid);

// A marker's score from that distance: 1 where the grid meets the corners, falling by half each
// kScoreHalving pixels; 0 for no distance (negative or not finite).
constexpr float kScoreHalving = 1.0f;
float rect_marker_score(float distance);

}  // namespace mevra
