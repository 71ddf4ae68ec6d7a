// Sealed files from arbitrary bytes: ReadSealedFile answers false or the plain bytes, never
// more than its bound, and what WriteSealedFile seals reads back whole.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "startup/qvsvm_sealed_file.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_sealed_file.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_path = std::string(tmpl) + "/sealed";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(g_path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
  constexpr uint64_t kBound = 1 << 16;
  std::string plain;
  if (ReadSealedFile(g_path.c_str(), kBound, &plain)) {
    if (plain.size() > kBound || plain.size() != size) abort();
  }
  // the input as plain bytes, sealed and read back: the same bytes with the padding blanks
  if (!WriteSealedFile(g_path.c_str(), data, size)) abort();
  std::string back;
  if (!ReadSealedFile(g_path.c_str(), kBound + 16, &back)) abort();
  if (back.size() < size ||
      back.compare(0, size, std::string(reinterpret_cast<const char*>(data), size)) != 0)
    abort();
  if (back.find_first_not_of(' ', size) != std::string::npos) abort();
  return 0;
}
