// Forwarded CAN frames into the vehicle status: steering, speed, wheel rotation, parking
// sensors, gear and turn signals. Bit n is bit n % 8 of data byte n / 8.
#include <algorithm>

#include "driver/qvsvm_mcu_first.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "render/qvsvm_dpgl.h"
#include "view/qvsvm_view_first.h"

namespace {

uint32_t bits(const CanFrameRecord& f, int first, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    const int b = first + i;
    if (b / 8 < (int)sizeof f.data && (f.data[b / 8] >> (b % 8) & 1)) v |= 1u << i;
  }
  return v;
}

QV_VEHICLE_INPUT* status() { return FirstView().status; }

void decode_steering(const CanFrameRecord& f) {
  const int16_t tenths = (int16_t)(f.data[0] | f.data[1] << 8);
  if (QV_VEHICLE_INPUT* s = status()) s->steering = -(float)tenths / 10;
}

void decode_speed(const CanFrameRecord& f) {
  if (QV_VEHICLE_INPUT* s = status()) s->second = 0.5f * (float)bits(f, 8, 9);
}

// The model's roll angles of the four wheels, in degrees within 0 to 360.
void decode_wheels(const CanFrameRecord& f, float divisor) {
  McuSignals& m = Mcu();
  QV_VEHICLE_INPUT* s = status();
  for (int w = 0; w < 4; ++w) {
    m.wheel_previous[w] = m.wheel_current[w];
    m.wheel_current[w] = f.data[w];
  }
  for (int w = 0; w < 4; ++w) {
    float& rate = m.wheel_rate[w];
    if (m.wheel_current[w] == m.wheel_previous[w]) {
      rate = rate * 4 / 5;
      continue;
    }
    const uint8_t delta = (uint8_t)(m.wheel_current[w] - m.wheel_previous[w]);
    rate = (8.0f * delta + 4.0f * rate) / divisor;
    if (!s) continue;
    float& angle = s->wheel_angles[2 + w];
    if (angle > 360)
      angle -= 360;
    else if (angle < 0)
      angle += 360;
    rate = std::clamp(rate, 0.0f, 81.9f);
    float target = angle;
    if (s->gear == 'D')
      target = angle + 5 * rate;
    else if (s->gear == 'R')
      target = angle - 5 * rate;
    else
      continue;
    StartTween(&angle, 300, QV_TWEEN_F32, &target);
  }
}

// Segment levels from the 2-bit fields at the given first bits (segments 0 to 7).
void decode_parking(const CanFrameRecord& f, const int (&first_bit)[8]) {
  McuSignals& m = Mcu();
  std::copy(m.pdc_level, m.pdc_level + 12, m.pdc_previous);
  for (int i = 0; i < 8; ++i) m.pdc_level[i] = (uint8_t)(0xC0 >> bits(f, first_bit[i], 2));
  static const int kCopies[4] = {0, 3, 4, 7};
  for (int i = 0; i < 4; ++i) m.pdc_level[8 + i] = m.pdc_level[kCopies[i]];
  TQVSVM* core = FirstView().core;
  QV_VEHICLE_INPUT* s = status();
  if (!core || !core->switches.pdc_3d) {
    for (int i = 0; i < 8; ++i) m.pdc_zone[i] = m.pdc_level[i] / 16;
    return;
  }
  if (!s) return;
  for (int i = 0; i < 12; ++i) {
    const uint8_t level = m.pdc_level[i];
    if (level == 192) {
      s->pdc_distance[i] = 1920;
    } else if (level != m.pdc_previous[i]) {
      const int16_t target = (int16_t)(level * 10);
      StartTween(&s->pdc_distance[i], 200, QV_TWEEN_I16, &target);
    }
  }
}

// A gear code takes effect on its fifth arrival in a row; codes outside P, R, N, D do nothing.
void decode_gear(uint8_t code, uint8_t* last, const int8_t (&index_of_code)[16]) {
  McuSignals& m = Mcu();
  if (code != *last) {
    *last = code;
    m.gear_repeat = 0;
    return;
  }
  m.gear_repeat = (uint8_t)std::min(m.gear_repeat + 1, 10);
  if (m.gear_repeat < 4) return;
  const int index = index_of_code[code & 15];
  if (index < 0) return;
  m.gear_index = index;
  m.signal_flags = (uint8_t)((m.signal_flags & 0xF0) | 1 << index);
  if (QV_VEHICLE_INPUT* s = status()) s->gear = "PRND"[index];
}

enum class Turn { kNone, kHazard, kLeft, kRight };

// The first signal found wins: hazard, then left, then right.
Turn turn_of(uint32_t hazard, uint32_t left, uint32_t right) {
  return hazard ? Turn::kHazard : left ? Turn::kLeft : right ? Turn::kRight : Turn::kNone;
}

void apply_turn(Turn t) {
  McuSignals& m = Mcu();
  const uint8_t nibble = t == Turn::kLeft ? 0x20 : t == Turn::kRight ? 0x40 : 0x10;
  m.turn_active = t == Turn::kLeft || t == Turn::kRight ? 1 : 0;
  m.signal_flags = (uint8_t)((m.signal_flags & 0x0F) | nibble);
}

constexpr int kParking436[8] = {0, 8, 8, 3, 16, 11, 11, 19};
constexpr int kParking510[8] = {48, 50, 50, 46, 22, 41, 41, 19};
// gear index by code: 0x52A 1 P, 2 R, 4 N, 8 D; 0x59B 0 P, 7 R, 6 N, 5 or 8 D
constexpr int8_t kGear52A[16] = {-1, 0, 1, -1, 2, -1, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1};
constexpr int8_t kGear59B[16] = {0, -1, -1, -1, -1, 3, 2, 1, 3, -1, -1, -1, -1, -1, -1, -1};

}  // namespace

void DecodeCanFrame(const CanFrameRecord& f) {
  McuSignals& m = Mcu();
  switch (f.id & 0x7FF) {
    case 0x2B0:
      decode_steering(f);
      break;
    case 0x4F1:
      decode_speed(f);
      break;
    case 0x387:
      decode_wheels(f, 5);
      break;
    case 0x4B1:
      decode_wheels(f, 7);
      break;
    case 0x436:
      decode_parking(f, kParking436);
      break;
    case 0x510:
      decode_parking(f, kParking510);
      break;
    case 0x52A:
      decode_gear((uint8_t)bits(f, 9, 4), &m.gear_code_52a, kGear52A);
      break;
    case 0x59B:
      decode_gear((uint8_t)bits(f, 8, 4), &m.gear_code_59b, kGear59B);
      break;
    case 0x541:
      apply_turn(turn_of(bits(f, 33, 2), bits(f, 19, 2), bits(f, 62, 2)));
      break;
    case 0x690:
      apply_turn(turn_of(bits(f, 49, 1), bits(f, 24, 1), bits(f, 25, 1)));
      break;
    default:
      break;
  }
}
