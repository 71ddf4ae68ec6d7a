// Arbitrary bytes as the first build's decrypted program-binary cache: the first byte is the
// configuration's program count (0 to 15), the rest the plain cache. The reader never reads past
// the bytes; records it takes are exactly that many, end within the bytes with nothing after them
// but less than one block of padding blanks, and write back to the bytes they came from.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "startup/qvsvm_program_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t count = data[0] & 15u;
  const std::string plain(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<ProgramBinaryRecord> records;
  if (!ParseProgramCache(plain, count, &records)) return 0;
  if (records.size() != count) abort();
  const std::string bytes = ProgramCacheBytes(records);
  if (bytes.size() > plain.size() || plain.size() - bytes.size() >= 16) abort();
  if (plain.compare(0, bytes.size(), bytes) != 0) abort();
  for (size_t i = bytes.size(); i < plain.size(); ++i)
    if (plain[i] != ' ') abort();
  return 0;
}
