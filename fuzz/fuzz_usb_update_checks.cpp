// Arbitrary bytes as the USB stick's listing that UI style 0's two update checks read. Both
// must drop the whole first line unread; after it the package check must count exactly the
// lines (as a 256-byte line read cuts them) that hold ".zu3\n", and the format check must stop
// at the first one holding ".qvu\n"; both read to the end otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvsvm_usb_update.h"

namespace {

// The reference: the lines a bounded line read takes after the first line, each seen as a C
// string.
UsbListingCheck expected_check(const uint8_t* data, size_t size, bool package_check) {
  UsbListingCheck check;
  size_t at = 0;
  check.heading = size > 0;
  while (at < size && data[at] != '\n') ++at;
  if (at < size) ++at;
  while (at < size) {
    size_t n = 0;
    while (n < 255 && at + n < size && (n == 0 || data[at + n - 1] != '\n')) ++n;
    const std::string line(reinterpret_cast<const char*>(data + at), n);
    const std::string seen = line.substr(0, strnlen(line.c_str(), line.size()));
    at += n;
    ++check.lines;
    if (!package_check && seen.find(".qvu\n") != std::string::npos) {
      check.unsupported = true;
      return check;
    }
    if (seen.find(".zu3\n") != std::string::npos) ++check.packages;
  }
  check.complete = true;
  return check;
}

UsbListingCheck run(const uint8_t* data, size_t size, bool package_check) {
  FILE* listing = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!listing) abort();
  const UsbListingCheck check = package_check ? ScanZu3Listing(listing) : ScanQvuListing(listing);
  fclose(listing);
  return check;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* quiet = freopen("/dev/null", "w", stdout);
  (void)quiet;
  if (size == 0) return 0;  // fmemopen takes no empty buffer
  for (bool package_check : {true, false}) {
    const UsbListingCheck got = run(data, size, package_check);
    const UsbListingCheck want = expected_check(data, size, package_check);
    if (got.heading != want.heading || got.packages != want.packages || got.unsupported != want.unsupported ||
        got.complete != want.complete)
      abort();
    if (package_check && got.lines != want.lines) abort();
  }
  return 0;
}
