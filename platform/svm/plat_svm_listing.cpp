#include "plat_svm_listing.h"

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool has_control_character(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return true;
  return false;
}

bool listed(const char* name) {
  if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) return false;
  return !has_control_character(name);
}

}  // namespace

FILE* plat_listing_open(const char* folder) {
  if (!folder) return nullptr;
  DIR* dir = opendir(folder);
  if (!dir) return nullptr;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir))
    if (listed(entry->d_name)) names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  std::string text = std::string(" Listing of ") + folder + "\n";
  for (const std::string& name : names) text += name + "\n";
  // the stream owns its buffer and frees it when closed; one byte more for the terminator it
  // keeps after the text, which would otherwise take the place of the last newline
  FILE* listing = fmemopen(nullptr, text.size() + 1, "w+");
  if (!listing) return nullptr;
  if (fwrite(text.data(), 1, text.size(), listing) != text.size()) {
    fclose(listing);
    return nullptr;
  }
  rewind(listing);
  return listing;
}

int plat_listing_close(FILE* listing) { return listing && fclose(listing) == 0 ? 0 : -1; }
