#pragma once
// qvx-geo: curves, rectangle tests and linear systems.
#include <cstdint>

#include "curves.h"
#include "linear_system.h"
#include "qvx_geo_api.h"
#include "rect_geometry.h"

#define QVX_GEO_VERSION 0x01000094u

QVX_GEO_API uint32_t qvx_geo_version();
