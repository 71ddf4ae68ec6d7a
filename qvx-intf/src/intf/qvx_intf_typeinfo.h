#pragma once
// The interface library's record descriptors. They carry the framework core's names inside this
// library's namespace, so neither library's references can be bound to the other's copy; the
// size descriptor has no short JSON keys.
#include "qvx_intf_api.h"
#include "typeinfo.h"

namespace qvx_intf {
QVX_INTF_API extern const typeinfo_t rect_f32_typeinfo;
QVX_INTF_API extern const typeinfo_t rect_i16_typeinfo;
QVX_INTF_API extern const typeinfo_t size2_i16_typeinfo;
QVX_INTF_API extern const typeinfo_t vec4_u8_typeinfo;
}  // namespace qvx_intf
