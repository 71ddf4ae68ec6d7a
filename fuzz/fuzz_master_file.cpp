// Reads arbitrary bytes as the text of a master file from removable media. Whatever the bytes:
// no crash, no leak and nothing run; a read answers true exactly when it kept an object as the
// master-file value, and false leaves the value undefined and no model name. A model name, when
// one is kept, is the object's "model" text and names a file inside its folder: not empty, no
// '/', '\', "..", nor a control character.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"

namespace {

bool stays_in_folder(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MasterCalStore& store = *GetMasterCalStore();
  store.model_name = "before";
  const bool read = ReadMasterFileText(store, std::string(reinterpret_cast<const char*>(data), size));
  if (read != (qv::var_get_type(store.master_value) == qv::QV_TYPE_OBJ)) abort();
  if (!read && (store.master_value != qv::QV_UNDEFINED || store.model_name)) abort();
  if (store.model_name) {
    const char* model = qv::var_as_cstr(qv::var_find_dotted(store.master_value, "model", -1));
    if (!model || *store.model_name != model || !stays_in_folder(*store.model_name)) abort();
  }
  store.ResetAll();
  return 0;
}
