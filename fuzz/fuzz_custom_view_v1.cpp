// Arbitrary bytes as the first build's custom view file. The reader never crashes and never
// reads past the text; the 2D zoom step stays at its bound or above; a text it takes writes back
// to a document that reads to the same document again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "view/qvsvm_view_modes_first.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::lock_guard<std::mutex> hold(CustomViewLock());
    CustomViewV1() = CustomViewTuneV1{};
    CustomViewV1().offsets[99].id = 7;  // a table the text can only replace whole
  }
  std::string resolution;
  const bool read = ReadCustomViewTextV1(std::string(reinterpret_cast<const char*>(data), size), &resolution);
  const CustomViewTuneV1 after = CustomViewV1();
  if (after.zoom_2d < kMinZoom2D) abort();
  if (!read) return 0;
  const std::string text = CustomViewTextV1(after, "HD");
  std::string again;
  if (!ReadCustomViewTextV1(text, &again) || again != "HD") abort();
  if (CustomViewTextV1(CustomViewV1(), "HD") != text) abort();
  return 0;
}
