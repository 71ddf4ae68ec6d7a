// Projection-surface parameters and vehicle outlines as they may come from files: the bytes
// fill the parameter record and the vehicle's dimensions; every builder must refuse or build,
// never read or write outside its buffers, and a surface appended after it stays addressable.
#include <cstdint>
#include <cstring>

#include "qvsvm_surface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TOPVIEW_PARAMS_V1 p;
  TOPVIEW_PARAMS_V1_InitDefault(&p);
  VEH_UNIT unit{};
  VEH_UNIT_Init(&unit, 4700, 1900, 1500, -1000);
  const size_t np = size < sizeof p ? size : sizeof p;
  memcpy(&p, data, np);
  if (size > sizeof p) {
    float dims[8] = {unit.length,   unit.width,      unit.origin,      unit.rect.left,
                     unit.rect.top, unit.rect.right, unit.rect.bottom, 0};
    const size_t nd = size - sizeof p < sizeof dims ? size - sizeof p : sizeof dims;
    memcpy(dims, data + sizeof p, nd);
    unit.length = dims[0];
    unit.width = dims[1];
    unit.origin = dims[2];
    unit.rect = {dims[3], dims[4], dims[5], dims[6]};
  }
  for (int kind = 0; kind < 2; ++kind) {
    TGLAttribBuffer vbo;
    TGLIndexBuffer ibo;
    uint16_t b[8];
    const int w = kind ? BuildTopviewProjSurface(b, &vbo, &ibo, &unit, &p, true, false)
                       : BuildBowlProjSurface(b, &vbo, &ibo, &unit, &p, true, false);
    // a free-standing surface appended after whatever was staged, its vectors from the bytes:
    // it is staged whole within 16-bit indices or refused
    const float* f = reinterpret_cast<const float*>(&p);
    const tag_vec3_f32 centre{f[0], f[1], f[2]}, axis{f[3], f[4], f[5]};
    const int before = vbo.GetLocalLength();
    if (kind ? BuildSphericalProjSurface(&vbo, &ibo, centre, axis, false) > 0
             : BuildCylindricalProjSurface(&vbo, &ibo, centre, axis, false) > 0) {
      if (vbo.GetLocalLength() - before != (kind ? 37 * 73 : 2 * 37)) __builtin_trap();
    }
    if (w > 0 || ibo.GetLocalLength() > 0) {
      // every index must name a staged vertex
      const auto* idx = static_cast<const uint16_t*>(ibo.GetLocalData());
      const int nv = vbo.GetLocalLength();
      if (nv > 65536) __builtin_trap();
      for (int i = 0; i < ibo.GetLocalLength(); ++i)
        if (idx[i] >= nv) __builtin_trap();
    }
  }
  return 0;
}
