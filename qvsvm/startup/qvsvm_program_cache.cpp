/*
 * Packs program binaries into one flat string and parses it back. The numbers are copied in the
 * machine's own byte order, so writer and reader must agree on it. Parsing moves one offset
 * through the string and hands over the records only once the whole string has been accepted.
 */
#include "startup/qvsvm_program_cache.h"

#include <cstring>

namespace {

bool read_u32(const std::string& s, size_t* at, uint32_t* v) {
  if (s.size() - *at < 4) return false;
  memcpy(v, s.data() + *at, 4);
  *at += 4;
  return true;
}

void put_u32(std::string* s, uint32_t v) { s->append(reinterpret_cast<const char*>(&v), 4); }

}  // namespace

bool ParseProgramCache(const std::string& plain, size_t program_count,
                       std::vector<ProgramBinaryRecord>* out) {
  std::vector<ProgramBinaryRecord> records;
  size_t at = 0;
  for (size_t i = 0; i < program_count; ++i) {
    ProgramBinaryRecord r;
    uint32_t length = 0;
    if (!read_u32(plain, &at, &r.format) || !read_u32(plain, &at, &length)) return false;
    // With 20 bytes in all and at = 8, a length of 12 is taken and 13 refused.
    if (length > plain.size() - at) return false;  // bounded by the bytes left
    r.bytes.assign(plain, at, length);
    at += length;
    records.push_back(std::move(r));
  }
  // only the blanks that padded the last 16-byte block may follow
  if (plain.size() - at >= 16 || plain.find_first_not_of(' ', at) != std::string::npos) return false;
  *out = std::move(records);
  return true;
}

std::string ProgramCacheBytes(const std::vector<ProgramBinaryRecord>& records) {
  std::string s;
  for (const ProgramBinaryRecord& r : records) {
    put_u32(&s, r.format);
    put_u32(&s, (uint32_t)r.bytes.size());
    s += r.bytes;
  }
  return s;
}
