#pragma once
// Start-up from the configuration package: the package key, the package configuration file
// that remembers the UI style, the one-time UI-style setting and the directory part of a path.
#include <cstddef>
#include <cstdint>

struct QV_PACKAGE_CONFIG {
  uint16_t major, minor;
  uint8_t ui_style;  // 0..4 accepted when read, 0..3 when set
  uint8_t reserved;
};

constexpr const char* kPackageConfigPath = "/usr/bin/config/.qvpackageconfig";

// The 32-byte AES-256 key of the package and the shader files: QVSVM_PACKAGE_KEY of the
// environment when set and not empty, else the build's key. Never logged.
const char* PackageKey();

// The process-wide UI style (0 at load) and its one-time setting.
int32_t UiStyle();
void SetUiStyle(uint32_t style, bool from_command_line);
// The package configuration the UI-style setting read or wrote (all zero before it); its
// version is the one the version pop-ups show.
QV_PACKAGE_CONFIG PackageConfig();

// The two lines of a package configuration file; false when they do not form one.
bool ParseQvPackageConfig(const char* line1, const char* line2, QV_PACKAGE_CONFIG* out);
bool LoadOrSaveQvPackageConfig(bool load, QV_PACKAGE_CONFIG* record);

// Directory part of an rcm path text including its last separator ('/' first, else '\');
// empty when there is none or it is the first character. The input is released.
char* ExtractBaseDir(char* path);
// The path joined under the directory (both rcm texts; a separator is appended to the directory
// itself when it lacks one): null for an empty path, an anchored path ('.', '/', '\' first or ':'
// second) or any path under an empty directory unchanged. The input path is released.
char* JoinPathUnder(char** dir, char* path);
