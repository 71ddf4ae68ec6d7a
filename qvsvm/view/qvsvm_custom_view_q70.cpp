// The second build's custom view save: the offset table's JSON text sealed with the package key
// through the committed path (the first build saves its own document under the same name).
#include "qvsvm_custom_view.h"
#include "startup/qvsvm_sealed_file.h"

void SaveCustomViewTune(const char* path, const char* resolution) {
  if (!path) return;
  const std::string text = CustomViewText(resolution);
  // a failed save leaves the old file whole and, as on the device, says nothing
  WriteSealedFile(path, text.data(), text.size());
}
