#pragma once
// Inside qvsvm-core: one reference of an svec handle held by a member.
#include "svec.h"

// *dst holds a reference of its own to src afterwards (the old one dropped).
template <class T>
inline void share_into(T** dst, T* src) {
  if (*dst == src) return;
  T* keep = svec_share(src);
  svec_free(dst);
  *dst = keep;
}
