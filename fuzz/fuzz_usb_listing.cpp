// Arbitrary bytes as the USB stick's listing that the update search reads. The scan must count
// exactly the lines (as a 256-byte line read cuts them) that hold ".zu3\n" before the first one
// holding ".qvu\n", stop at that one, and the result must follow from what it found.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvsvm_qv_gui.h"

namespace {

// The reference: the lines a bounded line read takes, each seen as a C string.
UpdateListingScan expected_scan(const uint8_t* data, size_t size) {
  UpdateListingScan scan;
  size_t at = 0;
  while (at < size) {
    size_t n = 0;
    while (n < 255 && at + n < size && (n == 0 || data[at + n - 1] != '\n')) ++n;
    const std::string line(reinterpret_cast<const char*>(data + at), n);
    const std::string seen = line.substr(0, strnlen(line.c_str(), line.size()));
    if (seen.find(".qvu\n") != std::string::npos) {
      scan.unsupported = true;
      return scan;
    }
    if (seen.find(".zu3\n") != std::string::npos) ++scan.packages;
    at += n;
  }
  scan.complete = true;
  return scan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* quiet = freopen("/dev/null", "w", stdout);
  (void)quiet;
  if (size == 0) return 0;
  FILE* listing = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!listing) return 0;
  const UpdateListingScan scan = ScanUpdateListing(listing);
  fclose(listing);
  const UpdateListingScan want = expected_scan(data, size);
  if (scan.packages != want.packages || scan.unsupported != want.unsupported) abort();
  if (!scan.unsupported && !scan.complete) abort();
  const int32_t result = UpdateSearchResult(scan);
  const int32_t expected = scan.unsupported ? 3 : scan.packages == 1 ? 0 : scan.packages > 1 ? 4 : 2;
  if (result != expected) abort();
  return 0;
}
