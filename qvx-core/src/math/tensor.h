#pragma once
// TENSOR: a view of an n-dimensional array of numeric elements in memory (data pointer,
// element descriptor, per-dimension extents and byte strides, outermost first), with the
// fixed-rank forms ARRAY1D/2D/3D, element access, an iterator over all elements, owned
// storage, and conversions between single and double precision in any layout.
//
// Access functions never check bounds: indices stay inside the dimensions.
#include <cstdint>

#include "qvx_api.h"

// 8 bytes, passed by value as one 64-bit word.
struct TENSOR_DESC {
  uint32_t type;       // low byte: var_t element tag (13 f32, 21 f64); next byte: components
  uint16_t elem_size;  // bytes per element
  uint8_t rank;        // 1 to 16
  uint8_t flags;       // TENSOR_CONTIGUOUS, TENSOR_OWNS_DATA; bits 4-7 are the storage's own
};
static_assert(sizeof(TENSOR_DESC) == 8);

constexpr uint8_t TENSOR_CONTIGUOUS = 0x01;  // the strides are the packed ones
constexpr uint8_t TENSOR_OWNS_DATA = 0x02;   // TENSOR_Free releases the data
constexpr int TENSOR_MAX_RANK = 16;

// Variable length: rank dims follow the descriptor, then rank strides.
struct TENSOR {
  void* data;
  TENSOR_DESC desc;
  uint32_t dims[];  // dims[rank], then strides[rank]
};
inline uint32_t* TENSOR_strides(TENSOR* t) { return t->dims + t->desc.rank; }
inline const uint32_t* TENSOR_strides(const TENSOR* t) { return t->dims + t->desc.rank; }

struct ARRAY1D {
  void* data;
  TENSOR_DESC desc;
  uint32_t dims[1];
  uint32_t strides[1];
};
struct ARRAY2D {
  void* data;
  TENSOR_DESC desc;
  uint32_t dims[2];
  uint32_t strides[2];
};
struct ARRAY3D {
  void* data;
  TENSOR_DESC desc;
  uint32_t dims[3];
  uint32_t strides[3];
};
// The fixed-rank forms are passed wherever a TENSOR* is expected.
inline TENSOR* TENSOR_of(ARRAY1D* a) { return reinterpret_cast<TENSOR*>(a); }
inline TENSOR* TENSOR_of(ARRAY2D* a) { return reinterpret_cast<TENSOR*>(a); }
inline TENSOR* TENSOR_of(ARRAY3D* a) { return reinterpret_cast<TENSOR*>(a); }
inline const TENSOR* TENSOR_of(const ARRAY1D* a) { return reinterpret_cast<const TENSOR*>(a); }
inline const TENSOR* TENSOR_of(const ARRAY2D* a) { return reinterpret_cast<const TENSOR*>(a); }
inline const TENSOR* TENSOR_of(const ARRAY3D* a) { return reinterpret_cast<const TENSOR*>(a); }

struct TENSOR_IT_LEVEL {
  uint8_t* cursor;
  uint8_t* end;
};
// Level 0 is the innermost dimension; the element under the iterator is at level 0's cursor.
struct TENSOR_IT {
  TENSOR_IT_LEVEL level[TENSOR_MAX_RANK];
  const uint32_t* dims_last;     // &dims[rank - 1]
  const uint32_t* strides_last;  // &strides[rank - 1]
  const TENSOR* tensor;
  int32_t levels;
};

QVX_CORE_API TENSOR_DESC TENSOR_DESC_Init(TENSOR_DESC* desc, uint32_t type, uint16_t elem_size, uint8_t rank,
                                          uint8_t flags);
// Then rank dimension values and rank stride values (uint32_t each). A stride of 0 becomes
// the packed one; TENSOR_CONTIGUOUS tells whether every stride is packed.
QVX_CORE_API TENSOR* TENSOR_Init(TENSOR* t, void* data, TENSOR_DESC desc, ...);
// Strides of 0 are filled from the inside out as packed.
QVX_CORE_API ARRAY1D* ARRAY1D_Init(ARRAY1D* a, void* data, TENSOR_DESC desc, uint32_t count, uint32_t stride);
QVX_CORE_API ARRAY2D* ARRAY2D_Init(ARRAY2D* a, void* data, TENSOR_DESC desc, uint32_t dim0, uint32_t dim1,
                                   uint32_t stride0, uint32_t stride1);
QVX_CORE_API ARRAY3D* ARRAY3D_Init(ARRAY3D* a, void* data, TENSOR_DESC desc, uint32_t dim0, uint32_t dim1,
                                   uint32_t dim2, uint32_t stride0, uint32_t stride1, uint32_t stride2);

// Storage of dims[0] x strides[0] bytes; alignments that are powers of two from 16 to 131072
// are honoured. Owned storage held before is released first. Null when memory runs out.
QVX_CORE_API void* TENSOR_Alloc(TENSOR* t, bool zero_fill, uint32_t alignment);
QVX_CORE_API void TENSOR_Free(TENSOR* t);

QVX_CORE_API uint32_t TENSOR_CalcCount(const TENSOR* t);
QVX_CORE_API int64_t TENSOR_CalcSize(const TENSOR* t);  // dims[0] x strides[0]

QVX_CORE_API void* TENSOR_GetPtrByIndices(const TENSOR* t, const uint32_t* indices);
// Then rank index values (int). For rank 1 a negative index counts from the end.
QVX_CORE_API void* TENSOR_Get(const TENSOR* t, ...);
// The element pointer; with a value, element-size bytes are copied from it.
QVX_CORE_API void* TENSOR_Set(TENSOR* t, const void* value, ...);
// The element with that row-major number; a negative one counts from the end.
QVX_CORE_API void* TENSOR_GetLinear(const TENSOR* t, int index);

// The iterator on the first element.
QVX_CORE_API TENSOR_IT* TENSOR_IT_Init(TENSOR_IT* it, const TENSOR* t);
// True when it moved to a further element; false at the end.
QVX_CORE_API bool TENSOR_IT_Next(TENSOR_IT* it);

// Elements converted. A count of 0 means the source's element count; the count never exceeds
// the element count of either tensor.
QVX_CORE_API int TENSOR_F64FromF32(TENSOR* dst, const TENSOR* src, int count);
QVX_CORE_API int TENSOR_F32FromF64(TENSOR* dst, const TENSOR* src, int count);
// Packed to packed (0 for counts below 1), strided destination, strided source.
QVX_CORE_API int TENSOR_F64FromF32_CC(double* dst, const float* src, int count);
QVX_CORE_API int TENSOR_F64FromF32_DC(TENSOR* dst, const float* src, int count);
QVX_CORE_API int TENSOR_F64FromF32_CD(double* dst, const TENSOR* src, int count);
QVX_CORE_API int TENSOR_F32FromF64_CC(float* dst, const double* src, int count);
QVX_CORE_API int TENSOR_F32FromF64_DC(TENSOR* dst, const double* src, int count);
QVX_CORE_API int TENSOR_F32FromF64_CD(float* dst, const TENSOR* src, int count);
