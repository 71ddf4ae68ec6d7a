// The calibration core carries the older value layer beside the framework core, and both
// name functions alike (var_get_type, ...). Linked into one binary, each call must reach its
// own layer and decode the word by its own layout.
#include <gtest/gtest.h>

#include "qvx/qvx_var.h"
#include "var.h"

TEST(TwoValueLayers, SameNamesReachTheirOwnLayer) {
  struct Case {
    uint64_t word;
    int older;           // type in the calibration core's layout
    uint32_t framework;  // tag in the framework core's layout
  };
  const Case cases[] = {
      {0x7FF4000000000000ull, qv::QV_TYPE_OBJ, 20},           // empty object here, tag 20 there
      {0x7FF5000000000000ull, qv::QV_TYPE_ARR, VAR_TAG_F64},  // empty array here, NaN there
      {0x7FF1000000000001ull, qv::QV_TYPE_BOOL, VAR_TAG_SSTR},
      {0x7FFA000000000000ull, 10, VAR_TAG_OBJ},
      {0x4000000000000000ull, qv::QV_TYPE_F64, VAR_TAG_F64},  // 2.0 in both
  };
  for (const Case& k : cases) {
    EXPECT_EQ(qv::var_get_type(k.word), k.older) << std::hex << k.word;
    EXPECT_EQ(::var_get_type(k.word), k.framework) << std::hex << k.word;
  }
  // Values made by one layer are read back by the same layer.
  qv::qv_var_t older = qv::QV_EMPTY_OBJ;
  qv::var_obj_add(&older, "k", qv::var_make_u32(3));
  EXPECT_EQ(qv::var_find_dotted(older, "k", -1), qv::var_make_u32(3));
  qv::var_release(&older);
  EXPECT_EQ(::var_get_type(VAR_EMPTY_OBJ), uint32_t(VAR_TAG_OBJ));
  EXPECT_EQ(qv::var_get_type(VAR_EMPTY_OBJ), 10);
}
