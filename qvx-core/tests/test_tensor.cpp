// Tensors: initialisation and strides, element access, the iterator against nested loops,
// owned storage and the float/double conversions over every layout pairing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "log_capture.h"
#include "math/tensor.h"
#include "var.h"

namespace {

// Room for a tensor of any rank.
struct AnyTensor {
  void* data;
  TENSOR_DESC desc;
  // One dimension and one stride per rank level. The struct is viewed as a TENSOR through t(), so
  // data, desc and these words must keep the order and offsets TENSOR uses.
  uint32_t words[2 * TENSOR_MAX_RANK];
  TENSOR* t() { return reinterpret_cast<TENSOR*>(this); }
};

// The component count goes above the low type byte and the element size follows from it:
// f32_desc(1, 3) describes 12-byte elements. Flags start at zero.
TENSOR_DESC f32_desc(uint8_t rank, int comps = 1) {
  return TENSOR_DESC_Init(nullptr, uint32_t(comps) << 8 | VAR_TAG_F32, uint16_t(4 * comps), rank, 0);
}
TENSOR_DESC f64_desc(uint8_t rank) { return TENSOR_DESC_Init(nullptr, VAR_TAG_F64, 8, rank, 0); }

// Offsets of every element in row-major order, by plain nested loops over dims and strides.
std::vector<int64_t> nested_offsets(const std::vector<uint32_t>& dims, const std::vector<uint32_t>& strides) {
  std::vector<int64_t> out;
  std::vector<uint32_t> idx(dims.size(), 0);
  // An empty dimension must return here, because the loop below records an offset before it tests
  // for the end.
  for (uint32_t d : dims)
    if (d == 0) return out;
  for (;;) {
    int64_t off = 0;
    // Widening before the multiplication keeps the product from wrapping at 32 bits.
    for (size_t k = 0; k < dims.size(); ++k) off += int64_t(idx[k]) * strides[k];
    out.push_back(off);
    // Counts like an odometer, last index fastest. With dims {2, 3}, index {0, 2} steps its last
    // digit to 3, resets it to 0 and carries, giving {1, 0}.
    int k = int(dims.size()) - 1;
    while (k >= 0 && ++idx[size_t(k)] == dims[size_t(k)]) idx[size_t(k--)] = 0;
    // A carry out of the first dimension means all combinations have been recorded.
    if (k < 0) return out;
  }
}

// Collects byte offsets from the iterator for comparison with nested_offsets. TENSOR_IT_Init
// already stands on the first element, so the cursor is recorded before each advance; the tensor
// must therefore not be empty.
std::vector<int64_t> iterated_offsets(const TENSOR* t) {
  std::vector<int64_t> out;
  TENSOR_IT it;
  TENSOR_IT_Init(&it, t);
  const uint8_t* base = static_cast<const uint8_t*>(t->data);
  do out.push_back(it.level[0].cursor - base);
  while (TENSOR_IT_Next(&it));
  return out;
}

}  // namespace

TEST(Tensor, DescriptorAndInit) {
  TENSOR_DESC d;
  TENSOR_DESC r = TENSOR_DESC_Init(&d, 3 << 8 | 13, 12, 1, 0);
  uint64_t word;
  memcpy(&word, &d, 8);
  // Type in the low 32 bits, element size from bit 32, rank from bit 48, flags zero:
  // 0x0001000C0000030D. Reading the struct as one word this way assumes a little-endian machine.
  EXPECT_EQ(word, uint64_t(3 * 256 + 13) | uint64_t(12) << 32 | uint64_t(1) << 48);
  EXPECT_EQ(memcmp(&r, &d, 8), 0);

  // A zero stride is derived from the level inside it. For 3 x 4 floats, {0, 0} gives 4 and then 4
  // * 4 = 16, while {0, 8} gives 4 * 8 = 32. Contiguous requires both strides to equal the packed
  // values, whether given or derived.
  struct Case {
    uint32_t s0, s1;
    uint32_t want0, want1;
    bool contiguous;
  } cases[] = {{0, 0, 16, 4, true},
               {16, 4, 16, 4, true},
               {32, 4, 32, 4, false},
               {0, 8, 32, 8, false},
               {16, 0, 16, 4, true}};
  for (const auto& c : cases) {
    AnyTensor a{};
    float buf[64];
    TENSOR_Init(a.t(), buf, f32_desc(2), 3u, 4u, c.s0, c.s1);
    EXPECT_EQ(a.data, buf);
    EXPECT_EQ(a.t()->dims[0], 3u);
    EXPECT_EQ(a.t()->dims[1], 4u);
    EXPECT_EQ(TENSOR_strides(a.t())[0], c.want0);
    EXPECT_EQ(TENSOR_strides(a.t())[1], c.want1);
    EXPECT_EQ(bool(a.desc.flags & TENSOR_CONTIGUOUS), c.contiguous) << c.s0 << "," << c.s1;
  }
  // a descriptor that claims contiguity for padded strides does not keep the claim
  AnyTensor a{};
  TENSOR_DESC lying = f32_desc(2);
  lying.flags = TENSOR_CONTIGUOUS;
  float buf[64];
  TENSOR_Init(a.t(), buf, lying, 3u, 4u, 32u, 4u);
  EXPECT_FALSE(a.desc.flags & TENSOR_CONTIGUOUS);
  EXPECT_EQ(TENSOR_CalcCount(a.t()), 12u);

  qvx_test::LogCapture log;
  AnyTensor untouched;
  // A known fill pattern lets the memcmp below reveal a write of any other value by a rejected
  // init.
  memset(&untouched, 0x33, sizeof untouched);
  AnyTensor before = untouched;
  TENSOR_Init(untouched.t(), buf, f32_desc(0));
  TENSOR_Init(untouched.t(), buf, f32_desc(17));
  TENSOR_Init(nullptr, buf, f32_desc(1), 1u, 0u);
  EXPECT_EQ(memcmp(&untouched, &before, sizeof before), 0);
  auto recs = log.records();
  // One record for each rejected call: rank 0, rank 17 and the null tensor.
  ASSERT_EQ(recs.size(), 3u) << log.dump();
  EXPECT_EQ(recs[0].function, "TENSOR_ValidateAndSetBase");
  EXPECT_NE(recs[0].message.find("rank=0"), std::string::npos);
  EXPECT_NE(recs[1].message.find("rank=17"), std::string::npos);
}

TEST(Tensor, FixedRankInit) {
  float buf[256];
  ARRAY1D a1;
  ARRAY1D_Init(&a1, buf, f32_desc(1, 3), 5, 0);
  // Three 4-byte components make a 12-byte element, which is also the packed stride.
  EXPECT_EQ(a1.strides[0], 12u);
  EXPECT_TRUE(a1.desc.flags & TENSOR_CONTIGUOUS);
  ARRAY1D_Init(&a1, buf, f32_desc(1, 3), 5, 16);
  EXPECT_EQ(a1.strides[0], 16u);
  // A stride of 16 leaves 4 bytes between 12-byte elements, so the flag must be clear.
  EXPECT_FALSE(a1.desc.flags & TENSOR_CONTIGUOUS);
  ARRAY2D a2;
  ARRAY2D_Init(&a2, buf, f32_desc(2), 3, 5, 0, 0);
  EXPECT_EQ(a2.strides[0], 20u);
  EXPECT_EQ(a2.strides[1], 4u);
  ARRAY2D_Init(&a2, buf, f32_desc(2), 3, 5, 0, 8);
  // The derived row stride builds on the given inner stride, 5 * 8 = 40, not on the 4-byte element
  // size.
  EXPECT_EQ(a2.strides[0], 40u);
  ARRAY3D a3;
  ARRAY3D_Init(&a3, buf, f64_desc(3), 2, 3, 4, 0, 0, 0);
  // Derived from the inside out: 8 bytes per double, 4 * 8 = 32 per row, 3 * 32 = 96 per plane.
  EXPECT_EQ(a3.strides[0], 96u);
  EXPECT_EQ(a3.strides[1], 32u);
  EXPECT_EQ(a3.strides[2], 8u);

  // Each entry pairs a descriptor rank with an initialiser of a different fixed rank, which must
  // log an error and leave the array as it was.
  struct Bad {
    int rank_given, fixed;
    const char* text;
  } bad[] = {{2, 1, "Invalid array or descriptor for 1D"},
             {1, 2, "Invalid array or descriptor for 2D"},
             {2, 3, "Invalid array or descriptor for 3D"}};
  for (const auto& b : bad) {
    qvx_test::LogCapture log;
    // The largest of the three array types serves as storage for all cases, so one comparison
    // covers whichever initialiser runs.
    ARRAY3D x;
    memset(&x, 0x44, sizeof x);
    ARRAY3D copy = x;
    TENSOR_DESC d = f32_desc(uint8_t(b.rank_given));
    if (b.fixed == 1) ARRAY1D_Init(reinterpret_cast<ARRAY1D*>(&x), buf, d, 4, 0);
    if (b.fixed == 2) ARRAY2D_Init(reinterpret_cast<ARRAY2D*>(&x), buf, d, 4, 4, 0, 0);
    if (b.fixed == 3) ARRAY3D_Init(&x, buf, d, 4, 4, 4, 0, 0, 0);
    EXPECT_EQ(memcmp(&x, &copy, sizeof x), 0);
    EXPECT_TRUE(log.contains('X', b.text)) << log.dump();
  }
}

TEST(Tensor, CountsSizesAndAccess) {
  float buf[64];
  // Each element equals its own index, so a changed value is easy to recognise later.
  std::iota(buf, buf + 64, 0.0f);
  AnyTensor p{};
  TENSOR_Init(p.t(), buf, f32_desc(2), 3u, 4u, 0u, 0u);
  EXPECT_EQ(TENSOR_CalcCount(p.t()), 12u);
  EXPECT_EQ(TENSOR_CalcSize(p.t()), 48);
  EXPECT_EQ(TENSOR_CalcSize(nullptr), 0);
  // Linear index 6 in a 3 x 4 tensor is row 1, column 2: 1 * 16 + 2 * 4 = 24 bytes.
  EXPECT_EQ(TENSOR_GetLinear(p.t(), 6), reinterpret_cast<uint8_t*>(buf) + 24);
  // Negative linear indices count from the end: 12 - 1 = 11.
  EXPECT_EQ(TENSOR_GetLinear(p.t(), -1), &buf[11]);
  EXPECT_EQ(TENSOR_GetLinear(p.t(), 0), buf);
  EXPECT_EQ(TENSOR_Get(p.t(), 1, 2), &buf[6]);
  uint32_t idx[2] = {2, 3};
  EXPECT_EQ(TENSOR_GetPtrByIndices(p.t(), idx), &buf[11]);

  ARRAY1D a;
  ARRAY1D_Init(&a, buf, f32_desc(1), 5, 0);
  EXPECT_EQ(TENSOR_Get(TENSOR_of(&a), -1), &buf[4]);
  // The lowest valid negative index is minus the dimension, -5 + 5 = 0.
  EXPECT_EQ(TENSOR_Get(TENSOR_of(&a), -5), &buf[0]);
  EXPECT_EQ(TENSOR_GetLinear(TENSOR_of(&a), -2), &buf[3]);
  float v = 99.5f;
  EXPECT_EQ(TENSOR_Set(TENSOR_of(&a), &v, -1), &buf[4]);
  EXPECT_EQ(buf[4], 99.5f);
  // A null value stores nothing but still returns the element's address.
  EXPECT_EQ(TENSOR_Set(TENSOR_of(&a), nullptr, 2), &buf[2]);
  EXPECT_EQ(buf[2], 2.0f);

  // padded rank-3 view: linear numbering and index access agree with nested loops
  AnyTensor s{};
  // Dimensions 2, 3, 2 with byte strides 100, 24, 8, so there are gaps at every level. Linear
  // index 7 is element (1, 0, 1), at 100 + 0 + 8 = 108 bytes.
  TENSOR_Init(s.t(), buf, f32_desc(3), 2u, 3u, 2u, 100u, 24u, 8u);
  EXPECT_EQ(TENSOR_CalcCount(s.t()), 12u);
  auto offs = nested_offsets({2, 3, 2}, {100, 24, 8});
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(static_cast<uint8_t*>(TENSOR_GetLinear(s.t(), i)) - reinterpret_cast<uint8_t*>(buf),
              offs[size_t(i)]);
    // The same element addressed from the end: i - 12 plus the count of 12 is i again.
    EXPECT_EQ(static_cast<uint8_t*>(TENSOR_GetLinear(s.t(), i - 12)) - reinterpret_cast<uint8_t*>(buf),
              offs[size_t(i)]);
  }
  EXPECT_EQ(static_cast<uint8_t*>(TENSOR_Get(s.t(), 1, 2, 1)) - reinterpret_cast<uint8_t*>(buf),
            100 + 48 + 8);
}

TEST(Tensor, IteratorVisitsRowMajorLikeNestedLoops) {
  struct Case {
    std::vector<uint32_t> dims, strides;  // strides 0 = packed
  } cases[] = {
      {{2, 3}, {16, 4}},
      {{2, 3}, {0, 0}},
      {{7}, {0}},
      {{7}, {12}},
      {{2, 3, 4}, {200, 40, 8}},
      {{3, 1, 2, 2}, {0, 0, 0, 0}},
      {{2, 2, 2, 2, 2}, {1000, 300, 80, 20, 4}},
      {{1, 1, 5}, {64, 32, 4}},
  };
  // Serves only as a base address, since the test compares offsets and does not read elements.
  static uint8_t buf[4096];
  for (const auto& c : cases) {
    AnyTensor a{};
    a.data = buf;
    a.desc = f32_desc(uint8_t(c.dims.size()));
    for (size_t k = 0; k < c.dims.size(); ++k) {
      a.t()->dims[k] = c.dims[k];
      TENSOR_strides(a.t())[k] = c.strides[k];
    }
    // go through TENSOR_Init's stride rules without the variadic call
    AnyTensor b{};
    // TENSOR_Init takes all dimensions first and then all strides as separate arguments, so each
    // rank needs its own call with exactly twice the rank in values.
    switch (c.dims.size()) {
      case 1:
        TENSOR_Init(b.t(), buf, a.desc, c.dims[0], c.strides[0]);
        break;
      case 2:
        TENSOR_Init(b.t(), buf, a.desc, c.dims[0], c.dims[1], c.strides[0], c.strides[1]);
        break;
      case 3:
        TENSOR_Init(b.t(), buf, a.desc, c.dims[0], c.dims[1], c.dims[2], c.strides[0], c.strides[1],
                    c.strides[2]);
        break;
      case 4:
        TENSOR_Init(b.t(), buf, a.desc, c.dims[0], c.dims[1], c.dims[2], c.dims[3], c.strides[0],
                    c.strides[1], c.strides[2], c.strides[3]);
        break;
      case 5:
        TENSOR_Init(b.t(), buf, a.desc, c.dims[0], c.dims[1], c.dims[2], c.dims[3], c.dims[4], c.strides[0],
                    c.strides[1], c.strides[2], c.strides[3], c.strides[4]);
        break;
    }
    // Strides are read back after init because zeros have been resolved by then: dims {3, 1, 2, 2}
    // end up with 16, 16, 8, 4. The nested loops need these real values.
    std::vector<uint32_t> st(TENSOR_strides(b.t()), TENSOR_strides(b.t()) + c.dims.size());
    EXPECT_EQ(iterated_offsets(b.t()), nested_offsets(c.dims, st)) << "rank " << c.dims.size();
    EXPECT_EQ(TENSOR_CalcCount(b.t()), nested_offsets(c.dims, st).size());
  }
  // the 2 x 3 view with a spare slot per row, spelled out
  AnyTensor t{};
  TENSOR_Init(t.t(), buf, f32_desc(2), 2u, 3u, 16u, 4u);
  // Each row holds three floats in 16 bytes, so offset 12 is the spare slot and is skipped.
  EXPECT_EQ(iterated_offsets(t.t()), (std::vector<int64_t>{0, 4, 8, 16, 20, 24}));
  // an empty inner dimension yields nothing beyond the start
  AnyTensor e{};
  TENSOR_Init(e.t(), buf, f32_desc(2), 3u, 0u, 64u, 4u);
  TENSOR_IT it;
  TENSOR_IT_Init(&it, e.t());
  EXPECT_FALSE(TENSOR_IT_Next(&it));

  qvx_test::LogCapture log;
  TENSOR_IT_Init(nullptr, t.t());
  TENSOR_IT_Init(&it, nullptr);
  // Each null argument logs its own error, whichever of the two it is.
  EXPECT_EQ(log.size(), 2u);
  EXPECT_TRUE(log.contains('X', "Invalid tensor or iterator"));
}

TEST(Tensor, OwnedStorage) {
  // Mixes alignments that are honoured with ones that are too small, too large or not a power of
  // two. The allocation must succeed for all of them.
  for (uint32_t align : {0u, 8u, 16u, 64u, 4096u, 131072u, 100u, 262144u}) {
    AnyTensor a{};
    // Null data with zero strides gives only the shape; its 5 * 7 * 4 = 140 bytes are what the
    // allocation must provide.
    TENSOR_Init(a.t(), nullptr, f32_desc(2), 5u, 7u, 0u, 0u);
    void* p = TENSOR_Alloc(a.t(), true, align);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.data, p);
    EXPECT_TRUE(a.desc.flags & TENSOR_OWNS_DATA);
    EXPECT_TRUE(a.desc.flags & TENSOR_CONTIGUOUS);
    // Only powers of two from 16 to 131072 promise an aligned address; 0, 8, 100 and 262144 get no
    // alignment check.
    bool honoured = align >= 16 && align <= 131072 && (align & (align - 1)) == 0;
    if (honoured) {
      EXPECT_EQ(uintptr_t(p) % align, 0u) << align;
    }
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (int i = 0; i < 140; ++i) ASSERT_EQ(b[i], 0) << "zero filled";
    memset(p, 0x5A, 140);  // the whole size is usable (ASan checks the bounds)
    // a second allocation releases the first (a leak would show under LeakSanitizer)
    void* q = TENSOR_Alloc(a.t(), false, align == 0 ? 64 : 0);
    ASSERT_NE(q, nullptr);
    TENSOR_Free(a.t());
    EXPECT_EQ(a.data, nullptr);
    EXPECT_FALSE(a.desc.flags & TENSOR_OWNS_DATA);
    // The first call cleared both the pointer and the ownership flag, so repeating it must be
    // harmless.
    TENSOR_Free(a.t());  // nothing left to release
  }
  // a view of caller memory is never freed
  float mine[4];
  ARRAY1D v;
  ARRAY1D_Init(&v, mine, f32_desc(1), 4, 0);
  // The view lacks TENSOR_OWNS_DATA, so the call only clears its pointer; releasing mine, a stack
  // array, would be invalid.
  TENSOR_Free(TENSOR_of(&v));
  EXPECT_EQ(v.data, nullptr);
}

TEST(Tensor, ConversionsOverEveryLayoutPairing) {
  const int n = 21;  // crosses the 8-element vector step
  for (bool dst_strided : {false, true})
    for (bool src_strided : {false, true})
      for (bool widen : {true, false}) {
        SCOPED_TRACE(std::string(widen ? "f32->f64" : "f64->f32") +
                     (dst_strided ? " dst strided" : " dst packed") +
                     (src_strided ? " src strided" : " src packed"));
        const uint32_t se = widen ? 4 : 8, de = widen ? 8 : 4;
        // A strided side steps by twice the element size plus 8: 16 bytes for floats, 24 for
        // doubles. That leaves 12 or 16 bytes of padding to check.
        const uint32_t ss = src_strided ? se * 2 + 8 : se, ds = dst_strided ? de * 2 + 8 : de;
        // The 64 extra bytes and the 0xCD fill make writes into padding or past the end visible.
        std::vector<uint8_t> src(n * ss), dst(n * ds + 64, 0xCD);
        for (int i = 0; i < n; ++i) {
          // Gives negative and positive values, mostly fractions that a float cannot hold exactly,
          // so narrowing really has to round.
          double value = 1.0 / 3.0 * (i - 7) + 1e-12 * i;
          if (widen) {
            float f = float(value);
            memcpy(&src[size_t(i) * ss], &f, 4);
          } else {
            memcpy(&src[size_t(i) * ss], &value, 8);
          }
        }
        ARRAY1D s, d;
        // The packed case passes stride 0 and lets the initialiser derive it, which also marks the
        // array contiguous.
        ARRAY1D_Init(&s, src.data(), widen ? f32_desc(1) : f64_desc(1), n, src_strided ? ss : 0);
        ARRAY1D_Init(&d, dst.data(), widen ? f64_desc(1) : f32_desc(1), n, dst_strided ? ds : 0);
        // The destination comes first. A count of 0 here converts as many elements as both sides
        // hold, hence the expected n.
        int got = widen ? TENSOR_F64FromF32(TENSOR_of(&d), TENSOR_of(&s), 0)
                        : TENSOR_F32FromF64(TENSOR_of(&d), TENSOR_of(&s), 0);
        EXPECT_EQ(got, n);
        for (int i = 0; i < n; ++i) {
          if (widen) {
            float f;
            double dv;
            memcpy(&f, &src[size_t(i) * ss], 4);
            memcpy(&dv, &dst[size_t(i) * ds], 8);
            EXPECT_EQ(dv, double(f)) << i;  // exact
          } else {
            double sv;
            float fv;
            memcpy(&sv, &src[size_t(i) * ss], 8);
            memcpy(&fv, &dst[size_t(i) * ds], 4);
            // The cast rounds in the current mode, to nearest by default, and the conversion must
            // agree bit for bit in value.
            EXPECT_EQ(fv, float(sv)) << i;  // nearest float
          }
          // padding between destination elements stays untouched
          for (uint32_t b = de; b < ds; ++b) ASSERT_EQ(dst[size_t(i) * ds + b], 0xCD);
        }
        EXPECT_EQ(dst[size_t(n) * ds], 0xCD) << "nothing past the last element";
      }
}

TEST(Tensor, ConversionCountsAndPackedForms) {
  // the count is limited to what either side holds
  float src[10];
  std::iota(src, src + 10, 1.0f);
  double small[4] = {0, 0, 0, 0};
  double guard = -1;
  ARRAY1D s, d;
  ARRAY1D_Init(&s, src, f32_desc(1), 10, 0);
  ARRAY1D_Init(&d, small, f64_desc(1), 3, 0);
  // The view covers three of the four doubles, so the fourth shows whether the conversion runs
  // past it.
  small[3] = guard;
  // The source holds 10 and the destination 3, so 3 are converted.
  EXPECT_EQ(TENSOR_F64FromF32(TENSOR_of(&d), TENSOR_of(&s), 0), 3);
  EXPECT_EQ(small[2], 3.0);
  EXPECT_EQ(small[3], guard);
  EXPECT_EQ(TENSOR_F64FromF32(TENSOR_of(&d), TENSOR_of(&s), 2), 2);
  // A negative count converts nothing, unlike 0, which sets no limit in this call.
  EXPECT_EQ(TENSOR_F64FromF32(TENSOR_of(&d), TENSOR_of(&s), -3), 0);

  // 10 packed floats into doubles 16 bytes apart
  alignas(8) uint8_t wide[160];
  ARRAY1D w;
  // Each 8-byte double is followed by an 8-byte gap, filling 10 * 16 = 160 bytes exactly.
  ARRAY1D_Init(&w, wide, f64_desc(1), 10, 16);
  EXPECT_EQ(TENSOR_F64FromF32(TENSOR_of(&w), TENSOR_of(&s), 0), 10);
  for (int i = 0; i < 10; ++i) {
    double v;
    memcpy(&v, wide + 16 * i, 8);
    EXPECT_EQ(v, double(i + 1));
  }
  // the packed and mixed forms called directly
  double dd[10];
  EXPECT_EQ(TENSOR_F64FromF32_CC(dd, src, 10), 10);
  EXPECT_EQ(dd[9], 10.0);
  // With raw pointers there is no length to fall back on, so a count of 0 means no elements,
  // unlike in the tensor form above.
  EXPECT_EQ(TENSOR_F64FromF32_CC(dd, src, 0), 0);
  float back[10];
  EXPECT_EQ(TENSOR_F32FromF64_CC(back, dd, 10), 10);
  // The whole numbers 1 to 10 are exact in both types, so the round trip must restore identical
  // bytes.
  EXPECT_EQ(memcmp(back, src, sizeof back), 0);
  EXPECT_EQ(TENSOR_F32FromF64_CD(back, TENSOR_of(&w), 10), 10);
  EXPECT_EQ(memcmp(back, src, sizeof back), 0);
  float three[3];
  // three is uninitialised, which is fine only because a count of 0 must not read it.
  EXPECT_EQ(TENSOR_F64FromF32_DC(TENSOR_of(&w), three, 0), 0);
  // a strided side that ends first stops the conversion
  ARRAY1D w4;
  ARRAY1D_Init(&w4, wide, f64_desc(1), 4, 16);
  // The request for 10 is cut to the 4 elements of the strided view; the packed side has no length
  // of its own.
  EXPECT_EQ(TENSOR_F64FromF32_DC(TENSOR_of(&w4), src, 10), 4);
  EXPECT_EQ(TENSOR_F32FromF64_CD(back, TENSOR_of(&w4), 10), 4);

  // widening in place: the floats sit at the start of the doubles' memory
  std::vector<double> mem(20);
  // The 20 floats fill the first 80 of 160 bytes, so source and destination overlap.
  float* f = reinterpret_cast<float*>(mem.data());
  for (int i = 0; i < 20; ++i) f[i] = float(i) * 0.5f;
  // Double 0 covers floats 0 and 1, so a simple front-to-back loop would destroy float 1 before
  // reading it. The conversion has to keep unread floats intact.
  EXPECT_EQ(TENSOR_F64FromF32_CC(mem.data(), f, 20), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(mem[size_t(i)], i * 0.5) << i;
  // narrowing in place
  EXPECT_EQ(TENSOR_F32FromF64_CC(reinterpret_cast<float*>(mem.data()), mem.data(), 20), 20);
  // Narrowing overlaps the other way: float i lies at byte 4 * i, never beyond double i at 8 * i,
  // so writing forwards does not touch doubles still to be read.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(reinterpret_cast<float*>(mem.data())[i], float(i) * 0.5f) << i;
}
