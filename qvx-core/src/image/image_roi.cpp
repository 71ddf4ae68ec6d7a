// Pixel regions: lists of rectangles (exclusive right and bottom) and a row iterator.
#include <cstdlib>
#include <cstring>

#include "image/qvx_image.h"
#include "math/mat4.h"
#include "svec.h"
#include "system/qvx_system.h"

namespace {

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536.
inline int16_t to_i16(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

inline int64_t area_count(const roi_t* roi) { return int64_t(svec_length(roi->areas)); }

// The comparisons are strict, so rectangles that only share an edge, such as {0, 0, 4, 4} and {4,
// 0, 8, 4}, do not overlap.
inline bool overlap(const tag_rect_i16& a, const tag_rect_i16& b) {
  return a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
}

}  // namespace

// Overwrites the areas pointer without freeing it, so a region that already holds areas must go
// through roi_free first.
roi_t* roi_zero(roi_t* roi, uint16_t width, uint16_t height, uint16_t pixel_stride, uint16_t row_stride) {
  if (!roi) return nullptr;
  roi->areas = nullptr;
  roi->width = width;
  roi->height = height;
  roi->row_stride = int16_t(row_stride);
  roi->pixel_stride = int16_t(pixel_stride);
  return roi;
}

roi_t* roi_full(roi_t* roi, uint16_t width, uint16_t height, uint16_t pixel_stride, uint16_t row_stride) {
  if (!roi_zero(roi, width, height, pixel_stride, row_stride)) return nullptr;
  return roi_add_rect(roi, {0, 0, to_i16(width), to_i16(height)});
}

// A negative plane_no counts from the end: -1 with 3 planes is plane 2. A bad index yields a
// zeroed region rather than null, so the return value alone does not show the failure.
roi_t* roi_from_image(roi_t* roi, const QVX_IMAGE* image, int plane_no) {
  if (!roi) return nullptr;
  memset(roi, 0, sizeof *roi);
  int count = image ? (image->plane_count > 4 ? 4 : image->plane_count) : 0;
  int n = plane_no < 0 ? plane_no + count : plane_no;
  if (!image || n < 0 || n >= count) {
    QVX_LOG('X', "Invalid plane_no %d/%d", plane_no, count);
    return roi;
  }
  const QVX_PXL_PLANE& p = image->planes[n];
  int w = p.size.width, h = p.size.height;
  // a plane without width has no pixel step of its own to derive; take the stored one
  int16_t px = w > 0 ? int16_t(p.stride.y / w) : p.stride.x;
  roi_zero(roi, uint16_t(w), uint16_t(h), uint16_t(px), uint16_t(p.stride.y));
  return roi_add_rect(roi, {0, 0, int16_t(w), int16_t(h)});
}

void roi_free(roi_t* roi) {
  if (roi) svec_free(&roi->areas);
}

roi_t* roi_add_rect(roi_t* roi, tag_rect_i16 rect) {
  if (!roi) return nullptr;
  // Empty and inverted rectangles are dropped without an error.
  if (rect.right - rect.left < 1 || rect.bottom - rect.top < 1) return roi;
  svec_cat(&roi->areas, 1, sizeof(tag_rect_i16), &rect);
  return roi;
}

// Both packed arguments hold signed values, x in the low 16 bits and y in the high. A radius below
// 2 or a failed allocation leaves the region unchanged. Consecutive rows of equal half-width
// become one rectangle: radius 2 about (0, 0) has half-widths 1, 2, 2, 2, 1 and adds {-1, -2, 2,
// -1}, {-2, -1, 3, 2} and {-1, 2, 2, 3}.
roi_t* roi_add_ellipse(roi_t* roi, uint32_t centre, int32_t radii) {
  if (!roi) return nullptr;
  const int cx = int16_t(centre & 0xFFFF), cy = int16_t(centre >> 16);
  const int rx = int16_t(uint32_t(radii) & 0xFFFF), ry = int16_t(uint32_t(radii) >> 16);
  if (rx < 2 || ry < 2) return roi;

  // half-widths per row offset, by the midpoint circle walk over the radius ry
  int* t = static_cast<int*>(malloc(sizeof(int) * size_t(ry + 2)));
  if (!t) return roi;
  // The walk starts at ry + 1, hence the ry + 2 entries in t. a and b stay at 2y and 2x, and each
  // step fills two entries by symmetry.
  int x = ry + 1, y = 0, e = 0, a = 0, b = 2 * (ry + 1);
  do {
    t[y] = x;
    t[x] = y;
    if (e <= 0) {
      a += 2;
      e += a + 1;
      y += 1;
    }
    if (e > 0) {
      b -= 2;
      e -= b + 1;
      x -= 1;
    }
  } while (x >= y);
  // The walk leaves ry + 1 here; with ry the middle row gets exactly rx after the scaling.
  t[0] = ry;
  if (rx != ry)
    for (int i = 0; i <= ry; ++i) t[i] = int(int64_t(t[i]) * rx / ry);

  int64_t first = area_count(roi);  // rows merge only with areas added by this call
  for (int d = -ry; d <= ry; ++d) {
    int hw = t[d < 0 ? -d : d];
    tag_rect_i16 r = {to_i16(cx - hw), to_i16(cy + d), to_i16(cx + hw + 1), to_i16(cy + d + 1)};
    int64_t n = area_count(roi);
    if (n > first) {
      tag_rect_i16* last = &svec_make_unique(&roi->areas)[n - 1];
      if (last->left == r.left && last->bottom == r.top) {
        last->bottom = r.bottom;
        continue;
      }
    }
    roi_add_rect(roi, r);
  }
  free(t);
  return roi;
}

// {0, 0, 11, 7} gives centre (5, 3) with radii 5 and 3 and is spanned fully; a width of 10 gives
// centre 5 and radius 4, so columns 1 to 9.
roi_t* roi_add_ellipse_by_rect(roi_t* roi, tag_rect_i16 rect) {
  int cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
  int rx = (rect.right - rect.left - 1) / 2, ry = (rect.bottom - rect.top - 1) / 2;
  return roi_add_ellipse(roi, uint32_t(uint16_t(cy)) << 16 | uint16_t(cx),
                         int32_t(uint32_t(uint16_t(ry)) << 16 | uint16_t(rx)));
}

// A radius above 32767 reads back as negative in roi_add_ellipse and adds nothing.
roi_t* roi_add_circle(roi_t* roi, uint32_t centre, uint16_t radius) {
  return roi_add_ellipse(roi, centre, int32_t(uint32_t(radius) << 16 | radius));
}

// The search restarts after each merge because the grown rectangle may now overlap one already
// passed. Every merge removes an area, so the loop ends.
roi_t* roi_union(roi_t* roi) {
  if (!roi) return nullptr;
  bool merged = true;
  while (merged) {
    merged = false;
    int64_t n = area_count(roi);
    for (int64_t i = 0; i < n && !merged; ++i)
      for (int64_t j = i + 1; j < n; ++j) {
        if (!overlap(roi->areas[i], roi->areas[j])) continue;
        svec_make_unique(&roi->areas);
        roi->areas[i] = union_rect_i16(roi->areas[i], roi->areas[j]);
        svec_delete(&roi->areas, j, 1);
        merged = true;
        break;
      }
  }
  return roi;
}

roi_t* roi_clip(roi_t* roi, tag_rect_i16 clip) {
  if (!roi) return nullptr;
  // Backwards, so a deletion does not shift the indices still to be visited.
  for (int64_t i = area_count(roi) - 1; i >= 0; --i) {
    const tag_rect_i16& a = roi->areas[i];
    if (a.left >= clip.right || a.right <= clip.left || a.top >= clip.bottom || a.bottom <= clip.top)
      svec_delete(&roi->areas, i, 1);
  }
  int64_t n = area_count(roi);
  if (n) svec_make_unique(&roi->areas);
  for (int64_t i = 0; i < n; ++i) {
    tag_rect_i16& a = roi->areas[i];
    if (a.left < clip.left) a.left = clip.left;
    if (a.top < clip.top) a.top = clip.top;
    if (a.right > clip.right) a.right = clip.right;
    if (a.bottom > clip.bottom) a.bottom = clip.bottom;
  }
  return roi;
}

// The iterator keeps a pointer to the region, which must outlive it. A region without areas, as
// roi_zero leaves it, is refused.
int roit_init(roit_t* it, roi_t* roi) {
  if (!it || !roi || !roi->areas) {
    QVX_LOG('X', "Neither it, roi nor roi->areas cannot be NULL");
    return 0;
  }
  memset(it, 0, sizeof *it);
  it->roi = roi;
  int64_t n = area_count(roi);
  it->area_count = int16_t(n > 32767 ? 32767 : n);
  it->pixel_stride = roi->pixel_stride;
  it->row_stride = roi->row_stride;
  roit_reset(it);
  return 1;
}

// These values fail the row test in roit_next, so its next call opens area 0.
void roit_reset(roit_t* it) {
  if (!it) return;
  it->area = -1;
  it->y = 0;
  it->bottom = 0;
}

// Each call yields one row with x back at the left edge: {2, 3, 6, 5} gives y = 3, then y = 4,
// then the next area.
int roit_next(roit_t* it) {
  if (!it || !it->roi) return 0;
  if (int(it->y) + 1 < it->bottom) {
    it->y = int16_t(it->y + 1);
    it->x = it->left;
    return 1;
  }
  // the region may have shrunk since init: never read past its current end
  int64_t n = area_count(it->roi);
  // Areas added after roit_init are not visited, even after a reset.
  if (n > it->area_count) n = it->area_count;
  if (it->area + 1 >= n) {
    it->area = int16_t(n);
    it->bottom = it->y;  // stays done until reset
    return 0;
  }
  it->area = int16_t(it->area + 1);
  const tag_rect_i16& a = it->roi->areas[it->area];
  it->left = a.left;
  it->y = a.top;
  it->right = a.right;
  it->bottom = a.bottom;
  it->x = a.left;
  return 1;
}
