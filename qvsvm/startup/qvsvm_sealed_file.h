#pragma once
// Files sealed with the package key (AES-256 in ECB mode, blank-padded to whole 16-byte
// blocks), as the configuration package is: the first build's custom view file and program
// cache.
#include <cstdint>
#include <string>

// The plain bytes of a sealed file (the blanks that padded its last block kept); false when it
// does not open, is no whole number of blocks, holds more than max_bytes or does not decrypt.
bool ReadSealedFile(const char* path, uint64_t max_bytes, std::string* plain);
// The bytes sealed into the file through the committed path: false (an old file whole) when
// it could not be created or written.
bool WriteSealedFile(const char* path, const void* data, uint64_t size);
