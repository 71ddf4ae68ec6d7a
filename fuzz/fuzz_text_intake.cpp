// Outside bytes through the text intake: the UTF-8 check, conversion of non-UTF-8 text,
// line and delimiter splitting and the UTF-16 path. The bytes sit in an exactly sized heap
// block with no terminator, so any read past the given length is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ustr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<char> bytes(data, data + size);
  const char* text = bytes.data();

  uint64_t measured = 0;
  strn_chkcp(text, size, &measured);
  if (measured > size) std::abort();

  ustr s = ustr_from_strn(text, size);
  if (s && strn_chkcp(s, svec_length(s), nullptr) != QVX_CP_UTF8) std::abort();  // intake yields UTF-8
  if (s && !ustr_equals_strn(s, text, size)) std::abort();
  ustr t = ustr_trim(s);
  svec_free(&t);
  svec_free(&s);

  char16_t* w = utf16_from_strn(text, size);
  if (w) {
    ustr back = ustr_from_utf16n(w, svec_length(w));
    svec_free(&back);
  }
  svec_free(&w);

  ustrs l = nullptr;
  ustrs_add_rawtext(&l, text, size);
  ustrs_add_delimited(&l, text, size, char(data[0]));
  ustrs_clear(&l, nullptr);

  // the same bytes read as UTF-16 units
  std::vector<char16_t> units(size / 2);
  if (!units.empty()) {
    std::memcpy(units.data(), data, units.size() * 2);
    const char16_t* p = units.data();
    uint64_t need = u16strnp_to_u8strn(&p, units.size(), nullptr, 0);
    std::vector<char> out(need + 1);
    p = units.data();
    u16strnp_to_u8strn(&p, units.size(), out.data(), out.size());
    if (p < units.data() || p > units.data() + units.size()) std::abort();
  }
  return 0;
}
