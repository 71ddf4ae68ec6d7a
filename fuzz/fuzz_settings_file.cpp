// Arbitrary bytes as the device settings file. A refused text leaves the record as it was; an
// accepted one gives every field within its range, and the record written again reads back
// the same. The reader is handed an exact-size copy, so that a read past the text is seen.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvsvm_qv_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = static_cast<char*>(malloc(size ? size : 1));
  memcpy(text, data, size);
  QvConfig record;
  record.vehicle_color = 7, record.changed = 1;
  const QvConfig before = record;
  const bool accepted = ParseQvConfig(text, size, &record);
  free(text);
  if (!accepted) {
    if (memcmp(&record, &before, sizeof record) != 0) abort();
    return 0;
  }
  static constexpr uint8_t kMax[kQvConfigStoredFields] = {1, 1, 8, 2, 1, 1, 1, 1, 1, 1};
  const uint8_t* fields = &record.view_mode;
  for (int i = 0; i < kQvConfigStoredFields; ++i)
    if (fields[i] > kMax[i]) abort();
  if (record.changed != 0) abort();
  const std::string again = FormatQvConfig(record);
  QvConfig back;
  if (!ParseQvConfig(again.data(), again.size(), &back) || memcmp(&back, &record, sizeof back) != 0) abort();
  return 0;
}
