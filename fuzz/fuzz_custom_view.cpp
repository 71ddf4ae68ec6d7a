// Arbitrary bytes as the custom view file, plain and (encrypted with the package key) as its
// ".qvs" form. A load never crashes and both forms answer alike with the same table; a load
// that fails leaves the table as it was, or empty when the file lacked "view modes"; a table
// that loads saves to a file that loads back to the same table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec.h"
#include "plat_svm_device.h"
#include "qvsvm_custom_view.h"
#include "qvsvm_single_cam_setup.h"
#include "startup/qvsvm_startup.h"
#include "stream.h"
#include "svec.h"

namespace {

const std::string& dir() {
  static const std::string d = [] {
    char pattern[] = "/tmp/fuzz-custom-view-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) abort();
    return std::string(made);
  }();
  return d;
}

bool same(const ViewOffsetTable& a, const ViewOffsetTable& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    const ViewOffsetEntry &x = i->second, &y = j->second;
    if (i->first != j->first || x.id != y.id || memcmp(x.vp_origin, y.vp_origin, sizeof x.vp_origin) ||
        memcmp(x.scale, y.scale, sizeof x.scale) || memcmp(x.direction, y.direction, sizeof x.direction))
      return false;
  }
  return true;
}

void save_encrypted(const uint8_t* data, size_t size, const std::string& path) {
  void* plain = svec_from_array(data, size, 1);
  void* sealed = nullptr;
  QVX_STREAM* in = new_memory_stream(&plain);
  QVX_STREAM* out = new_memory_stream(&sealed);
  aes_encrypt(out, PackageKey(), in);
  delete_stream(in);
  delete_stream(out);
  if (!file_save_bytes(path.c_str(), sealed, svec_length(sealed))) abort();
  svec_free(&plain);
  svec_free(&sealed);
}

// The load from a table of four known slots: its answer and the table after it.
bool load(const std::string& path, ViewOffsetTable* after) {
  InitViewOriginTables();
  const ViewOffsetTable before = ViewOffsets();
  std::string resolution;
  const bool ok = LoadViewModes(path.c_str(), &resolution);
  if (!ok && !same(ViewOffsets(), before) && !ViewOffsets().empty()) abort();
  *after = ViewOffsets();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string plain = dir() + "/qvsvm.cvt", encrypted = dir() + "/qvsvm.cvt.qvs";
  if (!file_save_bytes(plain.c_str(), data, size)) abort();
  save_encrypted(data, size, encrypted);
  ViewOffsetTable from_plain, from_encrypted;
  const bool ok = load(plain, &from_plain);
  if (size > 0 && load(encrypted, &from_encrypted) != ok) abort();
  if (size > 0 && !same(from_plain, from_encrypted)) abort();
  if (!ok) return 0;
  ViewOffsets() = from_plain;
  SaveCustomViewTune(encrypted.c_str(), "HD");
  ViewOffsets().clear();
  std::string resolution;
  if (!LoadViewModes(encrypted.c_str(), &resolution) || resolution != "HD" ||
      !same(ViewOffsets(), from_plain))
    abort();
  return 0;
}
