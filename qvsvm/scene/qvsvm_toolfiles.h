#pragma once
// The calibration-tool file set (SaveCalibrationToolFiles is a member of the core object).
#include <cstdint>
#include <string>

// Names the set is written under: display "f" + the UI style, the package file name (after
// the path's last '/' or '\') and the configuration name (the package name up to its first '.').
struct ToolFileNames {
  std::string display, package, config;
};
ToolFileNames ToolFileNamesOf(const char* package_path, int32_t ui_style);

// Copies source to target byte for byte, flushed and committed to the medium; false when
// either does not open or the copy fails (an old target then stays whole). The target is
// treated by its kind as every save is (a link followed, a device written, a folder refused).
bool CopyFileCommit(const char* source, const char* target);
// Copies source to a target that must not exist yet, created exclusively, flushed and
// committed: 0, or the errno of the first failure (EEXIST for an existing target, which then
// stays as it was; a target this call made is removed again).
int CopyFileExclusive(const char* source, const char* target);
