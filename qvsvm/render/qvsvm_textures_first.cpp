// The first build's background loads: the guide-line atlases and the vehicle picture, and the
// vehicle picture's PNG writer.
#include "render/qvsvm_textures_first.h"

#include <stb/stb_image_write.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "frame/qvsvm_image_output.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "plat_svm_device.h"
#include "qvsvm_qv_config.h"
#include "qvx_gles2.h"
#include "render/qvsvm_render_resources.h"
#include "startup/qvsvm_startup.h"
#include "stream.h"
#include "system/qvx_system.h"
#include "vrel_png.h"

namespace {

constexpr const char* kVehiclePicture = "/home/root/veh.png";

struct VehiclePicture {
  // Four bytes per pixel without row padding, so width * height * 4 bytes in all.
  std::vector<uint8_t> rgba;  // rows top first
  int width = 0, height = 0;
};

// For the one core of the process: the picture decoded at start-up until the renderer takes
// it, and the writers still running (the library must not go while one does).
struct FirstBuildLoads {
  // Guards the future and both counters; waits for a decode are made after it is let go.
  std::mutex lock;
  std::future<std::unique_ptr<VehiclePicture>> vehicle_picture;
  std::condition_variable writer_ended;
  // Raised before a writer thread starts and lowered when it ends or could not be started.
  int writers = 0;
  // Counts every writer thread that ended, including one that found nothing to write.
  uint32_t written = 0;
};

FirstBuildLoads& Loads() {
  static FirstBuildLoads loads;
  return loads;
}

std::string base_path(TQVSVM* core, const char* relative) {
  char* text = nullptr;
  qv::rcm_strdup(&text, relative);
  char* joined = core->JoinBasePath(text);
  std::string path = joined ? joined : "";
  qv::rcm_free(&joined);
  return path;
}

bool interface_korean(int32_t ui_style) {
  QvConfig settings = DefaultQvConfig(ui_style);
  // The defaults are set again after a failed load, so the language is never read from a
  // half-filled struct.
  if (!LoadOrSaveQvConfig(1, &settings)) settings = DefaultQvConfig(ui_style);
  return settings.language == 1;
}

void preload_if_present(TQVSVM* core, const char* relative, TQVTexture* texture) {
  const std::string path = base_path(core, relative);
  if (file_exists(path.c_str())) texture->PreLoadFromFile(path.c_str());
}

// The picture when it decodes and is as wide as the style's; else nothing.
std::unique_ptr<VehiclePicture> decode_vehicle_picture(const std::string& path, int width) {
  QVX_STREAM* stream = new_file_stream(path.c_str(), "rb");
  if (!stream) return nullptr;
  // Zeroed so that the plane can be read and the image freed even when the decoder fails before
  // filling it.
  QVX_IMAGE image{};
  const bool decoded = png_decode_image(&image, stream, nullptr, nullptr) > 0;
  delete_stream(stream);
  std::unique_ptr<VehiclePicture> picture;
  const QVX_PXL_PLANE& plane = image.planes[0];
  if (decoded && plane.size.width == width && plane.data) {
    picture = std::make_unique<VehiclePicture>();
    picture->width = plane.size.width;
    picture->height = plane.size.height;
    // Copied because the image is freed below. The plane is taken as packed four-byte pixels: 1280
    // x 720 gives 3,686,400 bytes.
    picture->rgba.assign(plane.data, plane.data + (size_t)plane.size.width * plane.size.height * 4);
  }
  QVX_IMAGE_Free(&image);
  return picture;
}

// Appends each piece the encoder hands over, so the PNG comes out whole whether it arrives in one
// call or several.
void collect_png(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Counting and notifying under the lock means a waiter can only go on once this call has let go of
// the shared state.
void writer_ended() {
  FirstBuildLoads& loads = Loads();
  std::lock_guard<std::mutex> hold(loads.lock);
  --loads.writers;
  ++loads.written;
  loads.writer_ended.notify_all();
}

}  // namespace

void PreloadTexture(TQVSVM* core) {
  if (!core) return;
  RenderResources& r = Resources();
  preload_if_present(core, kSecondaryAtlasPathV1, &r.atlas_a);
  const int32_t style = UiStyle();
  preload_if_present(core, StyleAtlasPathV1(style, interface_korean(style)), &r.atlas_b);
  // An earlier decode is waited for here, without the lock. Assigning over a running std::async
  // future would wait as well, but with the lock held.
  DropVehiclePicturePreload();
  const std::string picture = plat_device_path(kVehiclePicture);
  if (!file_exists(picture.c_str())) return;
  std::lock_guard<std::mutex> hold(Loads().lock);
  // The async policy forces a thread of its own; a deferred task would decode only when the
  // renderer asks for the picture.
  Loads().vehicle_picture =
      std::async(std::launch::async, decode_vehicle_picture, picture, VehiclePictureWidth(style));
}

void DropVehiclePicturePreload() {
  std::future<std::unique_ptr<VehiclePicture>> held;
  {
    std::lock_guard<std::mutex> hold(Loads().lock);
    // Moved out under the lock and waited for outside it, so a slow decode does not block the
    // writers' counting.
    held = std::move(Loads().vehicle_picture);
  }
  if (held.valid()) held.wait();
}

void WriteVehiclePngThread(VehiclePngArgs args) {
  const std::vector<uint8_t>* px = args.pixels.get();
  const size_t row = (size_t)args.width * (size_t)args.channels;
  // The buffer must hold every row before the encoder reads it: 1280 x 720 with 4 channels needs
  // 720 rows of 5,120 bytes.
  if (px && args.width > 0 && args.height > 0 && px->size() >= row * (size_t)args.height) {
    std::vector<uint8_t> png;
    stbi_write_png_to_func(collect_png, &png, args.width, args.height, args.channels, px->data(), (int)row);
    const std::string path = plat_device_path(kVehiclePicture);
    if (!png.empty()) WriteImageOutput(path.c_str(), png.data(), png.size(), false);
  }
  // The pixels are let go before the writer counts as ended, so none are held here once
  // WaitVehiclePngWriters returns.
  args.pixels.reset();
  writer_ended();
}

uint32_t WaitVehiclePngWriters() {
  FirstBuildLoads& loads = Loads();
  std::unique_lock<std::mutex> hold(loads.lock);
  // The predicate is tested under the lock, so with no writer running this returns at once, and a
  // spurious wake-up waits again.
  loads.writer_ended.wait(hold, [&] { return loads.writers == 0; });
  return loads.written;
}

// --- the variant points -----------------------------------------------------------------------

void StartBuildPreloads(TQVSVM* core) { PreloadTexture(core); }

// Both preloads are finished whatever the first one gives; the outcome of each is in loaded, not
// in the return value.
bool TakeBuildAtlases(TGLTexture2D* secondary, TGLTexture2D* style, bool loaded[2]) {
  loaded[0] = FinishTexturePreload(secondary) > 0;
  loaded[1] = FinishTexturePreload(style) > 0;
  return true;
}

bool TakeBuildVehiclePicture(int width, int height, std::vector<uint8_t>* rgba) {
  std::future<std::unique_ptr<VehiclePicture>> held;
  {
    std::lock_guard<std::mutex> hold(Loads().lock);
    // Taking the future empties the slot, so the preloaded picture is handed out at most once and
    // later calls return false.
    held = std::move(Loads().vehicle_picture);
  }
  if (!held.valid()) return false;
  // Blocks until the worker has decoded; a null result means the file did not decode or had
  // another width.
  std::unique_ptr<VehiclePicture> picture = held.get();
  // only a picture of the read-back's own size stands in for it
  if (!picture || picture->width != width || picture->height != height) return false;
  *rgba = std::move(picture->rgba);
  return true;
}

void KeepBuildVehiclePicture(std::shared_ptr<const std::vector<uint8_t>> rgba, int width, int height) {
  {
    std::lock_guard<std::mutex> hold(Loads().lock);
    // Counted before the thread exists, so a wait that begins between here and its start does not
    // miss it.
    ++Loads().writers;
  }
  try {
    // The shared pointer moves into the thread's arguments and keeps the pixels alive after the
    // caller has dropped its own.
    std::thread(WriteVehiclePngThread, VehiclePngArgs{std::move(rgba), width, height, 4}).detach();
  } catch (const std::system_error&) {
    QVX_LOG('!', "no thread for %s: the vehicle picture is not written", kVehiclePicture);
    std::lock_guard<std::mutex> hold(Loads().lock);
    // The thread never ran, so its count is taken back here and written stays as it was.
    --Loads().writers;
    Loads().writer_ended.notify_all();
  }
}
