#pragma once
// The outline cloud: floor points along the last board's grid lines and the last markers'
// sides, and the picture's Canny edge pixels nearest to a position.
#include <cstdint>

#include "mevra_geometry.h"
#include "mevra_state.h"

namespace mevra {

constexpr float kEdgeReach = 10.0f;  // pixels

// Rebuilds the camera's cloud from its last board and marker searches; answers its size.
int32_t build_cloud(CameraState* camera);

// Up to capacity edge pixels (pixel indices) within kEdgeReach of p, nearest first; the edges
// are found on the first query after a new picture.
int32_t nearest_edges(CameraState* camera, vec2_f32 p, int32_t capacity, vec2_f32* out);

}  // namespace mevra
