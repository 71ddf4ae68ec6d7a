// Start-up from the configuration package: the path form of Init, the package configuration
// file that remembers the UI style, and the two path functions of the core.
#include "startup/qvsvm_startup.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec.h"
#include "host/qvsvm_core.h"
#include "plat_desktop.h"
#include "plat_svm_device.h"
#include "stream.h"
#include "stream_io.h"
#include "host/qvsvm_file_bounds.h"
#include "system/qvx_system.h"

namespace {

int32_t g_ui_style = 0;
bool g_ui_style_set = false;
QV_PACKAGE_CONFIG g_package_config{};
bool g_package_config_deleted = false;

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Decimal value of the leading digits of at most 31 characters, held at 65535.
uint16_t version_number(const char* p) {
  char text[32];
  size_t n = 0;
  while (n < 31 && p[n] && p[n] != ' ' && p[n] != '\t') text[n] = p[n], ++n;
  text[n] = 0;
  uint32_t v = 0;
  for (size_t i = 0; i < n && isdigit((unsigned char)text[i]); ++i) {
    v = v * 10 + (uint32_t)(text[i] - '0');
    if (v > 65535) v = 65535;
  }
  return (uint16_t)v;
}

// A committed save, so a failed write leaves the old file whole.
bool save_package_config(const std::string& path, const QV_PACKAGE_CONFIG* r) {
  QVX_STREAM* f = new_file_stream(path.c_str(), "wb");
  if (!f) return false;
  return file_stream_finish(
      f, stream_printf(f, "version : %d.%d\nui_style : %d\n", r->major, r->minor, r->ui_style) > 0);
}

bool rebuild_requested() {
  TQVSVM* core = g_core.load();
  return core && (core->flags.load() & QVSVM_REBUILD_CACHES);
}

}  // namespace

int32_t UiStyle() { return g_ui_style; }

bool ParseQvPackageConfig(const char* line1, const char* line2, QV_PACKAGE_CONFIG* out) {
  if (!line1 || !line2 || !out) return false;
  const char* p = strchr(line1, ':');
  const char* q = strchr(line2, ':');
  if (!p || !q) return false;
  p = skip_blanks(p + 1);
  uint16_t major = isdigit((unsigned char)*p) ? version_number(p) : 0;
  const char* dot = strchr(p, '.');
  if (!dot) return false;
  p = skip_blanks(dot + 1);
  uint16_t minor = isdigit((unsigned char)*p) ? version_number(p) : 0;
  q = skip_blanks(q + 1);
  if (*q < '0' || *q > '4') return false;
  out->major = major;
  out->minor = minor;
  out->ui_style = (uint8_t)(*q - '0');
  out->reserved = 0;
  return true;
}

bool LoadOrSaveQvPackageConfig(bool load, QV_PACKAGE_CONFIG* record) {
  const std::string path = plat_device_path(kPackageConfigPath);
  if (!g_package_config_deleted && rebuild_requested() && plat_path_exists(path.c_str())) {
    remove(path.c_str());
    g_package_config_deleted = true;
  }
  if (!load) {
    if (save_package_config(path, record)) return true;
    QVX_LOG('!', "view mode index file is not exist");
    return false;
  }
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    QVX_LOG('!', "view mode index file is not exist");
    return false;
  }
  char line1[255] = {0}, line2[255] = {0};
  bool ok = fgets(line1, sizeof line1, f) && fgets(line2, sizeof line2, f) && record &&
            ParseQvPackageConfig(line1, line2, record);
  fclose(f);
  return ok;
}

void SetUiStyle(uint32_t style, bool from_command_line) {
  if (g_ui_style_set) {
    QVX_LOG('!', "Already UI_STYLE : %d", g_ui_style);
    return;
  }
  if (style > 3) {
    QVX_LOG('!', "Error UI_STYLE : %d", (int)style);
    return;
  }
  g_ui_style = (int32_t)style;
  QV_PACKAGE_CONFIG record{};
  if (!LoadOrSaveQvPackageConfig(true, &record)) {
    record = {0, 0, (uint8_t)style, 0};
    LoadOrSaveQvPackageConfig(false, &record);
  } else if (!from_command_line) {
    g_ui_style = record.ui_style;
  } else {
    record.ui_style = (uint8_t)style;
    LoadOrSaveQvPackageConfig(false, &record);
  }
  g_package_config = record;
  g_ui_style_set = true;
}

QV_PACKAGE_CONFIG PackageConfig() { return g_package_config; }

char* ExtractBaseDir(char* path) {
  char* out = nullptr;
  int32_t n = qv::rcm_length(path);
  int32_t cut = -1;
  for (int32_t i = n - 1; i >= 0 && cut < 0; --i)
    if (path[i] == '/') cut = i;
  for (int32_t i = n - 1; i >= 0 && cut < 0; --i)
    if (path[i] == '\\') cut = i;
  if (cut > 0) out = qv::rcm_strndup(path, (size_t)cut + 1);
  qv::rcm_free(&path);
  return out;
}

char* TQVSVM::JoinBasePath(char* path) { return JoinPathUnder(&base_dir, path); }

char* JoinPathUnder(char** dir, char* path) {
  int32_t n = qv::rcm_length(path);
  if (n == 0) {
    qv::rcm_free(&path);
    return nullptr;
  }
  bool anchored = path[0] == '.' || path[0] == '/' || path[0] == '\\' || (n > 1 && path[1] == ':');
  int32_t bn = qv::rcm_length(*dir);
  // Without a base directory a relative path stays relative to the working directory.
  if (anchored || bn == 0) return path;
  if ((*dir)[bn - 1] != '/' && (*dir)[bn - 1] != '\\') qv::rcm_cat_printf(dir, "/");
  char* out = nullptr;
  qv::rcm_printf(&out, "%s%s", *dir, path);
  qv::rcm_free(&path);
  return out;
}

namespace {

// The plain configuration, encrypted into the package beside it (committed, so a failed write
// leaves an old package whole).
void write_package(QVX_STREAM* plain, const char* package_path) {
  QVX_STREAM* out = new_file_stream(package_path, "wb");
  if (!out) return;
  uint64_t size = (uint64_t)stream_get_size(plain);
  file_stream_finish(out, aes_encrypt(out, PackageKey(), plain) == size && qvx_io::flush(out));
}

// What keeps a configuration file from being read, for its "cannot open file" line; empty when
// it is a regular file within the bound (a package also of whole 16-byte blocks). *missing
// tells a name that is not there.
std::string unreadable_because(const char* path, bool package, bool* missing) {
  struct stat st {};
  *missing = false;
  if (stat(path, &st) != 0) {
    *missing = errno == ENOENT;
    return strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode)) return "it is no regular file";
  const uint64_t size = uint64_t(st.st_size);
  if (size > kMaxPackageBytes)
    return "it has " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxPackageBytes) +
           " of a configuration";
  if (package && size % 16 != 0)
    return "it is cut short (" + std::to_string(size) + " bytes are no whole number of 16-byte blocks)";
  return std::string();
}

// The file opened for reading when it can be read as a configuration; null after its line,
// which names `named` when the file is missing (the path the user gave, for a package that is
// not there either) and the file itself otherwise.
QVX_STREAM* open_configuration(const char* path, bool package, const char* named = nullptr) {
  bool missing = false;
  std::string why = unreadable_because(path, package, &missing);
  QVX_STREAM* in = why.empty() ? new_file_stream(path, "rb") : nullptr;
  if (!in && why.empty()) why = strerror(errno);
  if (!in)
    log_line('!', __FILE__, "Init", __LINE__, "cannot open file: %s: %s", missing && named ? named : path,
             why.c_str());
  return in;
}

// The decrypted package as a memory stream; null after a line when it cannot be read: one
// naming the configuration path when neither it nor its package is there, else one naming the
// package (a folder, cut short, above the bound, a failed read).
QVX_STREAM* read_package(const char* package_path, const char* config_path) {
  QVX_STREAM* in = open_configuration(package_path, true, config_path);
  if (!in) return nullptr;
  const int64_t size = stream_get_size(in);
  QVX_STREAM* plain = new_memory_stream((void**)nullptr);
  if (plain && size > 0 && aes_decrypt(plain, PackageKey(), in) != uint64_t(size)) {
    log_line('!', __FILE__, "Init", __LINE__, "cannot read file: %s", package_path);
    delete_stream(plain);
    plain = nullptr;
  }
  delete_stream(in);
  return plain;
}

}  // namespace

bool TQVSVM::Init(char* base, char* config_path, QVS_HOST* host_record) {
  qv::rcm_free(&base_dir);
  if (qv::rcm_length(base) > 0) {
    base_dir = base;
    base = nullptr;
  } else {
    base_dir = ExtractBaseDir(static_cast<char*>(qv::rcm_ref(config_path)));
  }
  qv::rcm_free(&base);
  qv::rcm_free(&package_path);
  qv::rcm_printf(&package_path, "%s.qvs", config_path ? config_path : "");
  QVX_STREAM* stream = nullptr;
  const char* path = config_path ? config_path : "";
  bool missing = true;
  // a plain configuration is used (and packaged) only when it is there and can be read
  if (*path && (unreadable_because(path, false, &missing).empty() || !missing)) {
    stream = open_configuration(path, false);
    if (stream) write_package(stream, package_path);
  } else {
    stream = read_package(package_path, path);
  }
  if (!stream) {
    qv::rcm_free(&config_path);
    return false;
  }
  qv::rcm_free(&config_path);
  stream->ops->seek(stream->ctx, 0, 0);
  bool ok = Init(stream, host_record);
  delete_stream(stream);
  return ok;
}
