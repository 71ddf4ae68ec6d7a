/*
 * Strided views over typed memory: their shape, storage, element access, iteration and
 * float/double conversion. An initialiser stores base pointer, descriptor, extents and strides,
 * then settle_strides fills in zero strides and decides the contiguity bit on which counting,
 * iteration and the choice of conversion loop rely. Allocation takes its size from the outermost
 * extent and stride, so the shape has to be set first. The flag byte also records ownership and
 * alignment, and release needs both to find the pointer to free. Conversions between tensors pick
 * one of four loops by the contiguity of each side, and the strided loops run on the iterator.
 */
#include "math/tensor.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/qvx_system.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bits 4-7 of the flags: alignment code k of aligned storage (alignment 4 << k), 0 for plain.
constexpr uint8_t kAlignShift = 4;
// Alignment 16 has code 2 and is stored as 0x20; 131072 has code 15, the largest the four bits can
// hold.
constexpr uint8_t kAlignMask = 0xF0;

// Checks before it stores, so a rejected call leaves the tensor as it was. The rank bound matters
// because later loops index extents and strides by it.
bool TENSOR_ValidateAndSetBase(TENSOR* t, void* data, TENSOR_DESC desc) {
  if (!t || desc.rank < 1 || desc.rank > TENSOR_MAX_RANK) {
    QVX_LOG('X', "Invalid parameter: self=%p, rank=%d", static_cast<void*>(t), int(desc.rank));
    return false;
  }
  t->data = data;
  t->desc = desc;
  return true;
}

// Fills zero strides with the packed ones from the inside out; sets or clears the contiguity
// bit by whether every stride is packed. A descriptor that claimed contiguity for strides
// that are not packed would make the packed paths read padding, so the bit follows the strides.
void settle_strides(TENSOR* t) {
  const int rank = t->desc.rank;
  uint32_t* strides = TENSOR_strides(t);
  uint64_t expected = t->desc.elem_size;
  bool packed = true;
  for (int k = rank - 1; k >= 0; --k) {
    if (strides[k] == 0) {
      strides[k] = uint32_t(expected);
    } else if (strides[k] != expected) {
      packed = false;
      // A given stride becomes the base for the levels outside it. Floats with extents 2, 3, 4 and
      // strides 0, 20, 4 get 20 * 3 = 60 as outer stride, and the contiguity bit is cleared
      // because 20 is not the packed 16.
      expected = strides[k];
    }
    expected *= t->dims[k];
  }
  if (packed)
    t->desc.flags |= TENSOR_CONTIGUOUS;
  else
    t->desc.flags &= uint8_t(~TENSOR_CONTIGUOUS);
}

bool valid(const TENSOR* t) { return t && t->desc.rank >= 1 && t->desc.rank <= TENSOR_MAX_RANK; }

inline uint8_t* at_offset(const TENSOR* t, int64_t offset) { return static_cast<uint8_t*>(t->data) + offset; }

// Frees only owned storage, then clears the ownership and alignment bits so that a second call
// does nothing. The data pointer is left in place; callers reset it.
void release(TENSOR* t) {
  if ((t->desc.flags & TENSOR_OWNS_DATA) && t->data) {
    // Aligned data does not start at the malloc block, so the block's address is read back from
    // the 8 bytes in front of the data, where TENSOR_Alloc put it.
    if (t->desc.flags & kAlignMask) {
      void* block;
      memcpy(&block, static_cast<uint8_t*>(t->data) - 8, sizeof block);
      free(block);
    } else {
      free(t->data);
    }
  }
  t->desc.flags &= uint8_t(~(TENSOR_OWNS_DATA | kAlignMask));
}

// Lengths are in bytes and the ranges are half-open, so arrays that merely touch do not count as
// overlapping.
bool overlap(const void* a, size_t an, const void* b, size_t bn) {
  uintptr_t x = uintptr_t(a), y = uintptr_t(b);
  return x < y + bn && y < x + an;
}

template <class D, class S>
int convert_packed(D* dst, const S* src, int count);

template <>
int convert_packed<double, float>(double* dst, const float* src, int count) {
  int i = 0;
#if defined(__SSE2__)
  // Eight elements per pass with unaligned loads and stores; for a count of 11 the scalar loop
  // finishes elements 8 to 10. Without SSE2 the scalar loop does everything.
  for (; i + 8 <= count; i += 8) {
    __m128 a = _mm_loadu_ps(src + i), b = _mm_loadu_ps(src + i + 4);
    _mm_storeu_pd(dst + i, _mm_cvtps_pd(a));
    // The widening instruction reads only the two low lanes, so the upper pair is moved down
    // first.
    _mm_storeu_pd(dst + i + 2, _mm_cvtps_pd(_mm_movehl_ps(a, a)));
    _mm_storeu_pd(dst + i + 4, _mm_cvtps_pd(b));
    _mm_storeu_pd(dst + i + 6, _mm_cvtps_pd(_mm_movehl_ps(b, b)));
  }
#endif
  for (; i < count; ++i) dst[i] = src[i];
  return count;
}

template <>
int convert_packed<float, double>(float* dst, const double* src, int count) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= count; i += 8) {
    // Each narrowing yields two floats in the low half of a register; joining two of them keeps
    // the source order.
    __m128 a = _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(src + i)), _mm_cvtpd_ps(_mm_loadu_pd(src + i + 2)));
    __m128 b =
        _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(src + i + 4)), _mm_cvtpd_ps(_mm_loadu_pd(src + i + 6)));
    _mm_storeu_ps(dst + i, a);
    _mm_storeu_ps(dst + i + 4, b);
  }
#endif
  for (; i < count; ++i) dst[i] = float(src[i]);
  return count;
}

// A count below one leaves early, before the size_t casts could turn a negative count into a huge
// length.
template <class D, class S>
int cc(D* dst, const S* src, int count) {
  if (count < 1) return 0;
  if (!overlap(dst, sizeof(D) * size_t(count), src, sizeof(S) * size_t(count)))
    return convert_packed(dst, src, count);
  // overlapping arrays: convert from a copy of the source so no element is read after it
  // was overwritten
  std::vector<S> copy(src, src + count);
  return convert_packed(dst, copy.data(), count);
}

// Packed source, strided destination. Returns the number of elements written, which is below count
// when the tensor ends first: a count of 10 into 6 elements returns 6.
template <class D, class S>
int dc(TENSOR* dst, const S* src, int count) {
  if (count < 1 || !valid(dst)) return 0;
  TENSOR_IT it;
  TENSOR_IT_Init(&it, dst);
  for (int i = 0; i < count; ++i) {
    D v = D(src[i]);
    // Copying bytes avoids requiring the cursor to be aligned for the element type, since strides
    // are arbitrary byte counts.
    memcpy(it.level[0].cursor, &v, sizeof v);
    if (i + 1 < count && !TENSOR_IT_Next(&it)) return i + 1;
  }
  return count;
}

// The mirror of dc: reads through the iterator and writes densely, so dst needs room for as many
// elements as are returned.
template <class D, class S>
int cd(D* dst, const TENSOR* src, int count) {
  if (count < 1 || !valid(src)) return 0;
  TENSOR_IT it;
  TENSOR_IT_Init(&it, src);
  for (int i = 0; i < count; ++i) {
    S v;
    memcpy(&v, it.level[0].cursor, sizeof v);
    dst[i] = D(v);
    if (i + 1 < count && !TENSOR_IT_Next(&it)) return i + 1;
  }
  return count;
}

// Relies on convert for valid tensors and a clamped count. Elements pair up by their position in
// iteration order, so the two shapes may differ.
template <class D, class S>
int dd(TENSOR* dst, const TENSOR* src, int count) {
  TENSOR_IT a, b;
  TENSOR_IT_Init(&a, dst);
  TENSOR_IT_Init(&b, src);
  for (int i = 0; i < count; ++i) {
    S v;
    memcpy(&v, b.level[0].cursor, sizeof v);
    D w = D(v);
    memcpy(a.level[0].cursor, &w, sizeof w);
    if (i + 1 < count && (!TENSOR_IT_Next(&a) || !TENSOR_IT_Next(&b))) return i + 1;
  }
  return count;
}

// The descriptors' type field is not consulted, so the caller must pick the function that matches
// the stored element types. Returns the number of elements converted.
template <class D, class S>
int convert(TENSOR* dst, const TENSOR* src, int count) {
  if (!valid(dst) || !valid(src) || !dst->data || !src->data) return 0;
  // Zero asks for the whole source; a negative count converts nothing.
  if (count == 0) count = int(TENSOR_CalcCount(src));
  if (count < 1) return 0;
  // never more elements than either side holds
  uint32_t ns = TENSOR_CalcCount(src), nd = TENSOR_CalcCount(dst);
  // A count of 0 with 12 source and 8 destination elements becomes 12, then 8.
  if (uint32_t(count) > ns) count = int(ns);
  if (uint32_t(count) > nd) count = int(nd);
  if (count < 1) return 0;
  bool cd_ = dst->desc.flags & TENSOR_CONTIGUOUS, cs = src->desc.flags & TENSOR_CONTIGUOUS;
  if (cd_ && cs) return cc(static_cast<D*>(dst->data), static_cast<const S*>(src->data), count);
  if (!cd_ && cs) return dc<D, S>(dst, static_cast<const S*>(src->data), count);
  if (cd_ && !cs) return cd<D, S>(static_cast<D*>(dst->data), src, count);
  return dd<D, S>(dst, src, count);
}

}  // namespace

// The descriptor is returned by value whether or not desc is null.
TENSOR_DESC TENSOR_DESC_Init(TENSOR_DESC* desc, uint32_t type, uint16_t elem_size, uint8_t rank,
                             uint8_t flags) {
  TENSOR_DESC d = {type, elem_size, rank, flags};
  if (desc) *desc = d;
  return d;
}

// Expects rank extents followed by rank strides, all as uint32_t and all present, because 2 * rank
// arguments are read. With 4-byte elements, rank 2 and arguments 2, 3, 0, 0 the strides become 12
// and 4.
TENSOR* TENSOR_Init(TENSOR* t, void* data, TENSOR_DESC desc, ...) {
  if (!TENSOR_ValidateAndSetBase(t, data, desc)) return t;
  const int rank = desc.rank;
  va_list ap;
  va_start(ap, desc);
  for (int k = 0; k < rank; ++k) t->dims[k] = va_arg(ap, uint32_t);
  for (int k = 0; k < rank; ++k) TENSOR_strides(t)[k] = va_arg(ap, uint32_t);
  va_end(ap);
  settle_strides(t);
  return t;
}

// The fixed-argument form for rank 1; a descriptor of another rank is logged and the array stays
// unchanged.
ARRAY1D* ARRAY1D_Init(ARRAY1D* a, void* data, TENSOR_DESC desc, uint32_t count, uint32_t stride) {
  if (!a || desc.rank != 1) {
    QVX_LOG('X', "Invalid array or descriptor for 1D");
    return a;
  }
  a->data = data;
  a->desc = desc;
  a->dims[0] = count;
  a->strides[0] = stride;
  settle_strides(TENSOR_of(a));
  return a;
}

ARRAY2D* ARRAY2D_Init(ARRAY2D* a, void* data, TENSOR_DESC desc, uint32_t dim0, uint32_t dim1,
                      uint32_t stride0, uint32_t stride1) {
  if (!a || desc.rank != 2) {
    QVX_LOG('X', "Invalid array or descriptor for 2D");
    return a;
  }
  a->data = data;
  a->desc = desc;
  a->dims[0] = dim0;
  a->dims[1] = dim1;
  a->strides[0] = stride0;
  a->strides[1] = stride1;
  settle_strides(TENSOR_of(a));
  return a;
}

// Extents 2, 3, 4 with zero strides and 4-byte elements settle to strides 48, 16, 4.
ARRAY3D* ARRAY3D_Init(ARRAY3D* a, void* data, TENSOR_DESC desc, uint32_t dim0, uint32_t dim1, uint32_t dim2,
                      uint32_t stride0, uint32_t stride1, uint32_t stride2) {
  if (!a || desc.rank != 3) {
    QVX_LOG('X', "Invalid array or descriptor for 3D");
    return a;
  }
  a->data = data;
  a->desc = desc;
  a->dims[0] = dim0;
  a->dims[1] = dim1;
  a->dims[2] = dim2;
  a->strides[0] = stride0;
  a->strides[1] = stride1;
  a->strides[2] = stride2;
  settle_strides(TENSOR_of(a));
  return a;
}

// Previously owned storage is released before the new block is obtained, so after a failure the
// tensor has null data and not its old contents.
void* TENSOR_Alloc(TENSOR* t, bool zero_fill, uint32_t alignment) {
  if (!t) return nullptr;
  uint64_t size = valid(t) ? uint64_t(t->dims[0]) * TENSOR_strides(t)[0] : 0;
  release(t);
  t->data = nullptr;
  if (size > (uint64_t(1) << 48)) return nullptr;
  // Any other alignment falls back to plain malloc instead of failing.
  const bool aligned = alignment >= 16 && alignment <= 131072 && (alignment & (alignment - 1)) == 0;
  uint8_t* data;
  uint8_t code = 0;
  if (aligned) {
    // The extra bytes cover the rounding and the 8-byte slot for the block address.
    uint8_t* block = static_cast<uint8_t*>(malloc(size_t(size) + alignment + 8));
    if (!block) return nullptr;
    // Skipping 8 bytes before rounding up guarantees room for the slot. With alignment 64 and a
    // block at 4112, the data starts at 4160 and the slot at 4152.
    data = reinterpret_cast<uint8_t*>((uintptr_t(block) + 8 + alignment - 1) & ~uintptr_t(alignment - 1));
    memcpy(data - 8, &block, sizeof block);
    while ((4u << code) != alignment) ++code;
  } else {
    // One byte is requested for an empty tensor, since malloc(0) may return null and would look
    // like a failure.
    data = static_cast<uint8_t*>(malloc(size ? size_t(size) : 1));
    if (!data) return nullptr;
  }
  if (zero_fill) memset(data, 0, size_t(size));
  t->data = data;
  // The old alignment code is dropped before the new one is set, while the contiguity bit
  // survives. Alignment 64 has code 4, stored as 0x40.
  t->desc.flags = uint8_t((t->desc.flags & ~kAlignMask) | TENSOR_OWNS_DATA | (code << kAlignShift));
  return data;
}

// Borrowed memory is only detached. Extents and strides stay, so the same shape can be allocated
// again.
void TENSOR_Free(TENSOR* t) {
  if (!t) return;
  release(t);
  t->data = nullptr;
}

uint32_t TENSOR_CalcCount(const TENSOR* t) {
  if (!valid(t)) return 0;
  const int rank = t->desc.rank;
  if (rank == 1) return t->dims[0];
  // For packed storage the byte size over the element size gives the product of the extents: 2 x 3
  // floats give 2 * 12 / 4 = 6. An element size of zero takes the loop below, avoiding the
  // division.
  if ((t->desc.flags & TENSOR_CONTIGUOUS) && t->desc.elem_size)
    return uint32_t(uint64_t(t->dims[0]) * TENSOR_strides(t)[0] / t->desc.elem_size);
  uint64_t n = 1;
  for (int k = 0; k < rank; ++k) n *= t->dims[k];
  return uint32_t(n);
}

// The span in bytes with padding: two rows of three floats at row stride 16 give 32, not 24.
int64_t TENSOR_CalcSize(const TENSOR* t) {
  if (!valid(t)) return 0;
  return int64_t(uint64_t(t->dims[0]) * TENSOR_strides(t)[0]);
}

// Takes rank indexes, outermost first, and does not check them against the extents.
void* TENSOR_GetPtrByIndices(const TENSOR* t, const uint32_t* indices) {
  if (!valid(t) || !indices) return nullptr;
  const uint32_t* s = TENSOR_strides(t);
  int64_t off = 0;
  for (int k = 0; k < t->desc.rank; ++k) off += int64_t(indices[k]) * s[k];
  return at_offset(t, off);
}

// Byte offset of the element named by rank int indexes; a single index may count from the end.
static int64_t va_offset(const TENSOR* t, int rank, const uint32_t* s, va_list ap) {
  if (rank == 1) {
    int i = va_arg(ap, int);
    // With extent 5 and stride 4, index -1 gives (5 - 1) * 4 = 16.
    return (i >= 0 ? int64_t(i) : int64_t(t->dims[0]) + i) * s[0];
  }
  int64_t off = 0;
  for (int k = 0; k < rank; ++k) off += int64_t(va_arg(ap, int)) * s[k];
  return off;
}

void* TENSOR_Get(const TENSOR* t, ...) {
  if (!valid(t)) return nullptr;
  const int rank = t->desc.rank;
  const uint32_t* s = TENSOR_strides(t);
  va_list ap;
  va_start(ap, t);
  const int64_t off = va_offset(t, rank, s, ap);
  va_end(ap);
  return at_offset(t, off);
}

// Returns the element's address; a null value skips the copy and makes this a plain lookup.
void* TENSOR_Set(TENSOR* t, const void* value, ...) {
  if (!valid(t)) return nullptr;
  const int rank = t->desc.rank;
  const uint32_t* s = TENSOR_strides(t);
  va_list ap;
  va_start(ap, value);
  const int64_t off = va_offset(t, rank, s, ap);
  va_end(ap);
  uint8_t* p = at_offset(t, off);
  if (value) memcpy(p, value, t->desc.elem_size);
  return p;
}

// Numbers elements with the last dimension fastest, ignoring padding; a negative index counts back
// from the total.
void* TENSOR_GetLinear(const TENSOR* t, int index) {
  if (!valid(t)) return nullptr;
  if (index == 0) return t->data;
  const int rank = t->desc.rank;
  const uint32_t* s = TENSOR_strides(t);
  if (rank == 1) return at_offset(t, (index >= 0 ? int64_t(index) : int64_t(t->dims[0]) + index) * s[0]);
  int64_t i = index;
  if (i < 0) i += TENSOR_CalcCount(t);
  int64_t off = 0;
  // Peels off one dimension at a time. With extents 2, 3 and strides 16, 4, index 4 gives 4 / 3 =
  // 1 row (16 bytes) and remainder 1 (4 bytes), so offset 20.
  for (int k = 0; k < rank - 1; ++k) {
    int64_t inner = 1;
    for (int j = k + 1; j < rank; ++j) inner *= t->dims[j];
    // A zero inner extent would otherwise be a divisor.
    if (inner == 0) return t->data;
    off += (i / inner) * s[k];
    i %= inner;
  }
  off += i * s[rank - 1];
  return at_offset(t, off);
}

// Level 0 walks the innermost dimension and level j the dimension rank - 1 - j, each with an
// exclusive end. The cursor starts on the first element, so callers use it before the first step.
TENSOR_IT* TENSOR_IT_Init(TENSOR_IT* it, const TENSOR* t) {
  if (!it || !valid(t)) {
    QVX_LOG('X', "Invalid tensor or iterator");
    return it;
  }
  const int rank = t->desc.rank;
  const uint32_t* s = TENSOR_strides(t);
  uint8_t* data = static_cast<uint8_t*>(t->data);
  it->tensor = t;
  it->dims_last = &t->dims[rank - 1];
  it->strides_last = &s[rank - 1];
  // Packed storage has no gaps, so one level spans the whole block whatever the rank.
  if (t->desc.flags & TENSOR_CONTIGUOUS) {
    it->levels = 1;
    it->level[0] = {data, data + uint64_t(t->dims[0]) * s[0]};
  } else {
    it->levels = rank;
    for (int j = 0; j < rank; ++j)
      it->level[j] = {data, data + uint64_t(t->dims[rank - 1 - j]) * s[rank - 1 - j]};
  }
  return it;
}

// Steps like an odometer and returns false once the elements run out; the cursor must not be read
// after that.
bool TENSOR_IT_Next(TENSOR_IT* it) {
  if (!it || !it->tensor) return false;
  const int rank = it->tensor->desc.rank;
  const uint32_t* dims = it->tensor->dims;
  const uint32_t* s = TENSOR_strides(it->tensor);
  it->level[0].cursor += s[rank - 1];
  if (it->level[0].cursor < it->level[0].end) return true;
  if ((it->tensor->desc.flags & TENSOR_CONTIGUOUS) || it->levels <= 1) return false;
  // Looks outward for the nearest level with room left. With extents 2, 3 and strides 16, 4, level
  // 0 reaches its end at 12, level 1 moves to 16, and level 0 restarts over 16 to 28.
  for (int j = 1; j < it->levels; ++j) {
    TENSOR_IT_LEVEL& lj = it->level[j];
    lj.cursor += s[rank - 1 - j];
    if (lj.cursor < lj.end) {
      for (int i = j - 1; i >= 0; --i)
        if (dims[rank - 1 - i] == 0) return false;  // no elements at all
      for (int i = j - 1; i >= 0; --i)
        it->level[i] = {lj.cursor, lj.cursor + uint64_t(dims[rank - 1 - i]) * s[rank - 1 - i]};
      return true;
    }
  }
  return false;
}

int TENSOR_F64FromF32(TENSOR* dst, const TENSOR* src, int count) {
  return convert<double, float>(dst, src, count);
}
int TENSOR_F32FromF64(TENSOR* dst, const TENSOR* src, int count) {
  return convert<float, double>(dst, src, count);
}
// On raw arrays a count of zero converts nothing, unlike the tensor-to-tensor forms, where it
// means all.
int TENSOR_F64FromF32_CC(double* dst, const float* src, int count) { return cc(dst, src, count); }
int TENSOR_F64FromF32_DC(TENSOR* dst, const float* src, int count) {
  return dc<double, float>(dst, src, count);
}
int TENSOR_F64FromF32_CD(double* dst, const TENSOR* src, int count) {
  return cd<double, float>(dst, src, count);
}
int TENSOR_F32FromF64_CC(float* dst, const double* src, int count) { return cc(dst, src, count); }
int TENSOR_F32FromF64_DC(TENSOR* dst, const double* src, int count) {
  return dc<float, double>(dst, src, count);
}
int TENSOR_F32FromF64_CD(float* dst, const TENSOR* src, int count) {
  return cd<float, double>(dst, src, count);
}
