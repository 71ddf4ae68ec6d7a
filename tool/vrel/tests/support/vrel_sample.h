#pragma once
// The tool's sample texture map: a car seen from above drawn into a 1024 x 512 texture, with two
// grids ("Hood" over the bonnet, "Roof" over the roof, the latter with tags, dimensions and
// rotated axes) in its "mesh" chunk. Test and demonstration data only.
#include <cstdint>
#include <string>
#include <vector>

namespace vrel_sample {

constexpr int kWidth = 1024, kHeight = 512;

// The texture's pixels, RGBA bytes row by row from the top.
std::vector<uint32_t> CarPixels();
// The car document's JSON text.
const char* CarDocumentJson();
// Writes the texture map to path (the "png" image format is registered first); empty on
// success, else why not.
std::string WriteSample(const std::string& path);

}  // namespace vrel_sample
