// The calibration parameter vector of a camera: which members a fit moves, in which order.
#include <cstddef>

#include "calib/qvsvm_cal.h"
#include "scene/qvsvm_camera.h"

// Copies the selected members of a camera into a flat vector and writes such a vector back.
// Packing, unpacking and the listing of the bits walk one table in the same order and skip the
// rows whose bit is clear in this mask, so entry n stands for the same member in all three as long
// as the mask does not change between the calls.
uint32_t cal_param_mask = CAL_MASK_DEFAULT;

namespace {

// The vector's order: each selectable member with its bit.
struct ParamSlot {
  uint32_t bit;
  float* (*member)(TQVCamera* camera);
};

// The calibration file packs with every bit selected, so the order of these rows is also the order
// of the 13 floats in its records: moving a row makes existing files load into the wrong members.
const ParamSlot kOrder[kCalParamMax] = {
    {CAL_POS_X, [](TQVCamera* c) { return &c->pos.coord.x; }},
    {CAL_POS_Y, [](TQVCamera* c) { return &c->pos.coord.y; }},
    {CAL_POS_Z, [](TQVCamera* c) { return &c->pos.coord.z; }},
    {CAL_YAW, [](TQVCamera* c) { return &c->pos.yaw; }},
    {CAL_ROLL, [](TQVCamera* c) { return &c->pos.roll; }},
    {CAL_PITCH, [](TQVCamera* c) { return &c->pos.pitch; }},
    {CAL_CENTER_X, [](TQVCamera* c) { return &c->lens.center.x; }},
    {CAL_CENTER_Y, [](TQVCamera* c) { return &c->lens.center.y; }},
    {CAL_SCALE, [](TQVCamera* c) { return &c->scale.y; }},
    {CAL_K3, [](TQVCamera* c) { return &c->lens.crv.w; }},
    {CAL_K2, [](TQVCamera* c) { return &c->lens.crv.z; }},
    {CAL_K1, [](TQVCamera* c) { return &c->lens.crv.y; }},
    {CAL_K0, [](TQVCamera* c) { return &c->lens.crv.x; }},
};

template <class T>
int32_t pack(T* out, const TQVCamera* camera) {
  // the members are only read here
  TQVCamera* c = const_cast<TQVCamera*>(camera);
  // Skipped rows leave no gap: with CAL_YAW and CAL_K0 alone selected, out[0] is the yaw and
  // out[1] is k0.
  int32_t n = 0;
  for (const ParamSlot& slot : kOrder)
    if (cal_param_mask & slot.bit) out[n++] = (T)*slot.member(c);
  return n;
}

template <class T>
int32_t unpack(TQVCamera* camera, const T* in) {
  int32_t n = 0;
  for (const ParamSlot& slot : kOrder) {
    if (!(cal_param_mask & slot.bit)) continue;
    *slot.member(camera) = (float)in[n++];
    // one scale entry: the horizontal scale follows the vertical one
    if (slot.bit == CAL_SCALE) camera->scale.x = camera->scale.y;
  }
  // Runs once after the last write, because the view matrix depends on all six pose members.
  camera->Update();
  return n;
}

}  // namespace

int32_t cal_packed_bits(uint32_t* out) {
  int32_t n = 0;
  for (const ParamSlot& slot : kOrder)
    if (cal_param_mask & slot.bit) out[n++] = slot.bit;
  return n;
}

int32_t cal_pack_params(double* out, const TQVCamera* camera) { return pack(out, camera); }
int32_t cal_pack_params_f(float* out, const TQVCamera* camera) { return pack(out, camera); }
int32_t cal_unpack_params_d(TQVCamera* camera, const double* in) { return unpack(camera, in); }
int32_t cal_unpack_params(TQVCamera* camera, const float* in) { return unpack(camera, in); }
