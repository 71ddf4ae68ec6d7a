#pragma once
// The growable arrays the GL layer keeps its tables in. Inside the calibration core these are
// the older layer's `rcm` arrays (so the core's own code can fill and free them); in qvx-gl
// they are qvx-core's `svec`s. Both are referred to by the pointer to their first element,
// null being the empty array. Internal to the GL layer.
#include <cstdint>
#include <cstring>

#ifdef QVX_GL_EMBEDDED
#include "qvx/qvx_core.h"
#else
#include "svec.h"
#endif

namespace qvx_gl_arr {

#ifdef QVX_GL_EMBEDDED
inline int64_t length(const void* a) { return qv::rcm_length(a); }
inline uint16_t elem_size(const void* a) { return a ? (uint16_t)qv::rcm_elem_size_(qv::rcm_head(a)) : 0; }
inline void* resize(void** pp, int64_t n, uint16_t es) { return qv::rcm_resize(pp, (int32_t)n, es); }
inline void* insert(void** pp, int64_t index, int64_t n, uint16_t es) {
  return qv::rcm_insert(pp, (int32_t)index, (int32_t)n, es);
}
inline void release(void** pp) { qv::rcm_free(pp); }
inline void* alloc(int64_t n, uint16_t es) {
  if (n <= 0) return nullptr;
  return qv::rcm_data(qv::rcm_alloc((int32_t)n, es));
}
#else
inline int64_t length(const void* a) { return (int64_t)svec_length(a); }
inline uint16_t elem_size(const void* a) { return svec_elem_size(a); }
inline void* resize(void** pp, int64_t n, uint16_t es) { return svec_set_length(pp, (uint64_t)n, es); }
inline void* insert(void** pp, int64_t index, int64_t n, uint16_t es) {
  return svec_insert(pp, index, (uint64_t)n, es);
}
inline void release(void** pp) { svec_free(pp); }
inline void* alloc(int64_t n, uint16_t es) { return n > 0 ? svec_alloc((uint64_t)n, es) : nullptr; }
#endif

inline int64_t size(const void* a) { return length(a) * elem_size(a); }

// A private copy (element size and elements); null for null.
inline void* copy(const void* a) {
  int64_t n = length(a);
  if (n <= 0) return nullptr;
  void* c = alloc(n, elem_size(a));
  if (c) memcpy(c, a, (size_t)size(a));
  return c;
}

// Typed conveniences over T* handles.
template <class T>
inline T* resize(T** pp, int64_t n) {
  return static_cast<T*>(resize((void**)pp, n, (uint16_t)sizeof(T)));
}
template <class T>
inline T* append(T** pp, int64_t n) {
  int64_t old = length(*pp);
  T* data = resize(pp, old + n);
  return data ? data + old : nullptr;
}
template <class T>
inline void release(T** pp) {
  release((void**)pp);
}
template <class T>
inline T* copy_of(const T* a) {
  return static_cast<T*>(copy(a));
}

}  // namespace qvx_gl_arr
