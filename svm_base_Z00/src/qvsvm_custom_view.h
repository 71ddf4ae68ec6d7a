#pragma once
// The engineer's fine tuning of the four single-camera view modes on the device: the "Custom
// View" window's controls, which nudge the offsets of the selected slot (ViewOffsetTable) in
// steps of 0.005, and the offset file in "/home/root":
//
//   {"resolution": "HD" | "WHD", "view modes": [[slot, {"direction": [x, y], "id": mode,
//    "scale": [x, y], "vp_origin": [x, y]}], ...]}
//
// written with its keys in alphabetical order and four-space indentation, encrypted whole
// with the configuration-package key (AES-256-ECB, the last block padded with blanks) as
// "qvsvm.cvt.qvs"; a plain "qvsvm.cvt" beside it is read first. Loop thread.
#include <cstdint>
#include <string>

// Device paths of the offset file.
constexpr const char* kCustomViewFile = "/home/root/qvsvm.cvt.qvs";
constexpr const char* kCustomViewPlainFile = "/home/root/qvsvm.cvt";
// The window's marker on the USB stick: the window is shown while it exists.
constexpr const char* kCustomViewMarker = "/run/media/sda1/.quelvo.ctv";

// The slot (0 to 3) the window edits; 1 at start.
int32_t& CustomViewSlot();
// "WHD" on a display area 1920 pixels wide, else "HD".
std::string DisplayResolutionText();

// The window's controls for this frame: true when an offset changed, a file was loaded or the
// slot was reset, or when changed was already true.
bool DrawCustomViewTuning(bool changed);

// Reads the plain file, else the encrypted one; when the file's resolution is not the
// display's, the encrypted file is deleted (the table read from it stays in use).
void ValidateCustomViewTune();

// Reads an offset file (decrypted when the path ends in ".qvs"): true when it held "view
// modes", which then replace the table. *resolution takes the file's "resolution" ("XX"
// without one) whenever the top value is an object. A top object without "view modes"
// empties the table; any other failure leaves the table as it was. Messages go to the
// standard streams as the device tools read them.
bool LoadViewModes(const char* path, std::string* resolution);
// Writes the table to the path, encrypted whatever its name, through the committed write: a
// failed save keeps the old file.
void SaveCustomViewTune(const char* path, const char* resolution);
// The file's JSON text of the table (what SaveCustomViewTune encrypts).
std::string CustomViewText(const char* resolution);
