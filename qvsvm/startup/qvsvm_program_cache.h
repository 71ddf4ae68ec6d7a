#pragma once
// The first build's program-binary cache "qvsvm_cache.qvs": one record per program of the
// configuration's "renderer.gles2_0.program" list, in that order, with no header: binary format
// (u32), length n (u32), n bytes. A record of length 0 stands for a program the configuration
// could not build (a shader missing). The file is sealed with the package key.
#include <cstdint>
#include <string>
#include <vector>

struct ProgramBinaryRecord {
  uint32_t format = 0;
  std::string bytes;
};

// The records of a decrypted cache: false when a record runs past the bytes left, the count is
// not the program count, or anything but the blanks that padded the last block follows.
bool ParseProgramCache(const std::string& plain, size_t program_count, std::vector<ProgramBinaryRecord>* out);
std::string ProgramCacheBytes(const std::vector<ProgramBinaryRecord>& records);
