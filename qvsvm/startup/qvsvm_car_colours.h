#pragma once
// The car-colour palette of the shell: start-up paints the shell with the entry at the palette
// index, the demo animation steps through the entries.
#include <cstdint>

#include "qvx_types.h"

constexpr int kCarColourCount = 11;
extern const tag_vec4_f32 kCarColours[kCarColourCount];
// The palette index of the process (0 at start); the loop thread reads and writes it.
extern int32_t g_car_colour_index;
// The glass colour the windshields start with.
constexpr tag_vec4_f32 kGlassColour = {0.0706f, 0.1373f, 0.0706f, 0.7f};
