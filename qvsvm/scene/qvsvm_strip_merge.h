// Fewer, larger triangles for the flat runs of a surround mesh's strips.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/qvsvm_surround.h"

// The triangles of an index list (16-bit, triangles), each run of a strip's quads that lies
// flat merged into one quad of the run's corners. A strip's quads come as the grid emits
// them: {p, q+1, q, p, p+1, q+1} with p and q one point further along their columns at each
// next quad. A run merges when each of its two columns is straight (its points on one line,
// in order), both columns lie in one plane and, with colour_used, every point has the same
// colour: then the merged quad covers the same area and every attribute interpolates to the
// same values as over the run's quads. Any other triangle is copied unchanged, in order.
// Answers false (out empty) when an index reaches past the vertex count.
bool MergeFlatStrips(const uint16_t* indices, int32_t count, const QV_V3C* vertices, int32_t vertex_count,
                     bool colour_used, std::vector<uint16_t>* out);
