// Relaxed JSON reader: any bytes must parse or fail cleanly, and whatever parses must write,
// read back and release without faults.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool float_flag = data[0] & 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  var_t v = var_json_(text, size - 1, float_flag);
  if (var_tag_of(v) != VAR_TAG_ERR) {
    for (uint32_t indent : {0u, 3u}) {
      ustr out = var_to_json(&v, indent);
      if (out) {
        // The writer's own output is plain JSON: it must read again.
        var_t again = var_json_(out, svec_length(out), false);
        if (var_tag_of(again) == VAR_TAG_ERR) __builtin_trap();
        var_free(&again);
      }
      svec_free(reinterpret_cast<void**>(&out));
    }
  }
  var_free(&v);

  // The parser core on its own keeps its text pointer inside the input.
  const char* p = text;
  var_t w = VAR_NULL;
  var_read_json_str(&w, &p, text + size - 1, float_flag);
  if (p < text || p > text + size - 1) __builtin_trap();
  var_free(&w);
  return 0;
}
