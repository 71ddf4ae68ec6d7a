// Reads arbitrary bytes as a PLY file with a callback on every property. Whatever the bytes, the
// reader must not crash, and every delivered value must belong to the header it accepted: an
// instance below its element's count, a list index from -1 below the list's length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ply_reader.h"

namespace {

int check_argument(p_ply_argument a) {
  p_ply_element e = nullptr;
  p_ply_property p = nullptr;
  long instance = 0, length = 0, index = 0, count = 0;
  ply_get_argument_element(a, &e, &instance);
  ply_get_argument_property(a, &p, &length, &index);
  ply_get_element_info(e, nullptr, &count);
  if (instance < 0 || instance >= count) abort();
  if (index < -1 || (index >= 0 && index >= length)) abort();
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  p_ply ply = ply_open_stream(f, nullptr, 0, nullptr);
  if (!ply) return 0;
  if (ply_read_header(ply)) {
    for (p_ply_element e = ply_get_next_element(ply, nullptr); e; e = ply_get_next_element(ply, e)) {
      const char* en = nullptr;
      ply_get_element_info(e, &en, nullptr);
      for (p_ply_property p = ply_get_next_property(e, nullptr); p; p = ply_get_next_property(e, p)) {
        const char* pn = nullptr;
        ply_get_property_info(p, &pn, nullptr, nullptr, nullptr);
        ply_set_read_cb(ply, en, pn, check_argument, nullptr, 0);
      }
    }
    ply_read(ply);
  }
  ply_close(ply);
  return 0;
}
