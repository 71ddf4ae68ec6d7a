// The package configuration file ".qvpackageconfig" from arbitrary bytes, read from the device
// root as the core reads it, and its two lines parsed directly: both must agree, an accepted
// record has a UI style of 0 to 4, and the record written back in the file's own layout reads
// back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_svm_device.h"
#include "startup/qvsvm_startup.h"

namespace {

std::string g_root;

bool same(const QV_PACKAGE_CONFIG& a, const QV_PACKAGE_CONFIG& b) {
  return a.major == b.major && a.minor == b.minor && a.ui_style == b.ui_style && a.reserved == b.reserved;
}

// The first two lines as fgets gives them into 255-byte buffers.
bool split_lines(const std::string& text, std::string* l1, std::string* l2) {
  size_t at = 0;
  for (std::string* l : {l1, l2}) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    size_t n = (end == std::string::npos ? text.size() : end + 1) - at;
    if (n > 254) n = 254;
    *l = text.substr(at, n);
    at += n;
    // the reader stops at a zero byte as the C text functions do
    l->resize(strlen(l->c_str()));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_package_config.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_root = tmpl;
  if (system(("mkdir -p '" + g_root + "/usr/bin/config'").c_str()) != 0) abort();
  plat_set_device_root(g_root.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = plat_device_path(kPackageConfigPath);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();

  QV_PACKAGE_CONFIG from_file{9, 9, 9, 9};
  const bool file_ok = LoadOrSaveQvPackageConfig(true, &from_file);
  std::string l1, l2;
  QV_PACKAGE_CONFIG direct{};
  const bool direct_ok = split_lines(text, &l1, &l2) && ParseQvPackageConfig(l1.c_str(), l2.c_str(), &direct);
  if (file_ok != direct_ok) abort();
  if (!direct_ok) return 0;
  if (!same(from_file, direct) || direct.ui_style > 4 || direct.reserved != 0) abort();

  char a[64], b[64];
  snprintf(a, sizeof a, "version : %d.%d\n", direct.major, direct.minor);
  snprintf(b, sizeof b, "ui_style : %d\n", direct.ui_style);
  QV_PACKAGE_CONFIG again{};
  if (!ParseQvPackageConfig(a, b, &again) || !same(again, direct)) abort();
  return 0;
}
