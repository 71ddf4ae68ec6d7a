// The first build's view-mode offset table (keyed by the mode, with eye and look-at offsets
// for the corner views), its two zoom steps and the custom view file they are saved to, at
// once or three seconds after the last zoom press through the timer service.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <unistd.h>

#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "plat_svm_device.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_timer_service.h"
#include "startup/qvsvm_sealed_file.h"
#include "stream.h"
#include "view/qvsvm_view_modes_first.h"
#include "view/qvsvm_view_tune.h"

namespace {

using json = ojson;

// 4u << 20 is 4194304 bytes (4 MiB), the limit LoadViewModesV1 puts on the sealed and the plain
// form alike.
constexpr uint64_t kMaxCustomViewBytes = 4u << 20;
constexpr int64_t kSaveDelayMs = 3000;

// Id of the timer whose save is still to come; 0 means none is waiting.
std::atomic<uint64_t> g_pending_save{0};

ojson numbers(const float* v, int n) {
  ojson a = ojson::array();
  for (int i = 0; i < n; ++i) a.push_back((double)v[i]);
  return a;
}

ojson entry_json(const ViewOffsetEntryV1& e) {
  ojson o;
  o["at"] = numbers(e.at, 4);
  o["direction"] = numbers(e.direction, 2);
  o["eye"] = numbers(e.eye, 4);
  o["id"] = e.id;
  o["scale"] = numbers(e.scale, 2);
  o["vp_origin"] = numbers(e.vp_origin, 2);
  return o;
}

// Elements 0 to n - 1 of an array member; a missing element or a value of another type throws.
void read_numbers(const json& o, const char* key, float* out, int n) {
  const json& a = o.at(key);
  if (!a.is_array()) throw json::type_error::create(302, std::string(key) + " is not an array", &a);
  for (int i = 0; i < n; ++i) out[i] = JsonFloat(a.at(i));
}

// The entry is built in a local and returned by value, so a missing or mistyped member throws
// before any shared state is touched.
ViewOffsetEntryV1 read_entry(const json& o) {
  ViewOffsetEntryV1 e;
  read_numbers(o, "at", e.at, 4);
  read_numbers(o, "direction", e.direction, 2);
  read_numbers(o, "eye", e.eye, 4);
  e.id = o.at("id").get<int32_t>();
  read_numbers(o, "scale", e.scale, 2);
  read_numbers(o, "vp_origin", e.vp_origin, 2);
  return e;
}

// Each element is a pair of the mode and its entry, such as [3, {...}], the form CustomViewTextV1
// writes.
ViewOffsetTableV1 read_table(const json& list) {
  if (!list.is_array()) throw json::type_error::create(302, "2d is not an array", &list);
  ViewOffsetTableV1 table;
  for (const json& pair : list) {
    const int32_t key = pair.at(0).get<int32_t>();
    ViewOffsetEntryV1 e = read_entry(pair.at(1));
    table.emplace(key, e);  // a key that occurs twice keeps its first entry
  }
  return table;
}

// The integer test comes first because get<int32_t>() would quietly turn 2.7 into 2; with it, such
// a file is refused.
int32_t read_fov(const json& doc, const char* key) {
  const json& fov = doc.at(key).at("fov");
  if (!fov.is_number_integer())
    throw json::type_error::create(302, std::string(key) + ".fov is no integer", &fov);
  return fov.get<int32_t>();
}

std::string device(const char* path) { return plat_device_path(path); }

}  // namespace

// Handed out without locking: whoever reads or writes the state holds CustomViewLock() meanwhile.
CustomViewTuneV1& CustomViewV1() {
  static CustomViewTuneV1 tune;
  return tune;
}

// Not recursive: a function that takes this lock must not call SetZoom2D, SetZoom3D or
// ViewOffsetV1 while holding it.
std::mutex& CustomViewLock() {
  static std::mutex lock;
  return lock;
}

// Looking up an id the table lacks inserts an entry for it, and later saves write that entry too.
ViewOffsetEntryV1& ViewOffsetV1(int32_t id) {
  std::lock_guard<std::mutex> hold(CustomViewLock());
  return CustomViewV1().offsets[id];  // std::map: the reference stays valid
}

// The lower bound also covers steps read from a file, since ReadCustomViewTextV1 stores them
// through here. The 3D step has no such bound.
void SetZoom2D(int32_t step) {
  std::lock_guard<std::mutex> hold(CustomViewLock());
  CustomViewV1().zoom_2d = std::max(step, kMinZoom2D);
}

void SetZoom3D(int32_t step) {
  std::lock_guard<std::mutex> hold(CustomViewLock());
  CustomViewV1().zoom_3d = step;
}

void InitViewOriginTablesV1() {
  {
    // The inner block gives the lock back before the timer service starts; the delayed save takes
    // the same lock on its own.
    std::lock_guard<std::mutex> hold(CustomViewLock());
    CustomViewTuneV1& t = CustomViewV1();
    t.offsets.clear();
    for (int32_t id = 0; id <= 10; ++id) t.offsets[id].id = id;
    t.zoom_2d = t.zoom_3d = 0;
  }
  GetTimerService().Start();
}

// Without a core the answer is "HD", as for any value other than exactly 1920.
const char* CustomViewResolutionV1(TQVSVM* core) {
  return core && core->display_rect[2] == 1920 ? "WHD" : "HD";
}

std::string CustomViewTextV1(const CustomViewTuneV1& tune, const char* resolution) {
  ojson doc;
  ojson list = ojson::array();
  for (const auto& [key, e] : tune.offsets) list.push_back(ojson::array({key, entry_json(e)}));
  doc["2d"] = std::move(list);
  doc["3d"] = {{"fov", tune.zoom_3d}};
  doc["resolution"] = resolution ? resolution : "";
  doc["top"] = {{"fov", tune.zoom_2d}};
  // With the replace handler, bytes in the resolution text that are not valid UTF-8 become
  // replacement characters; the default handler would throw.
  return doc.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

void SaveCustomViewTune(const char* path, const char* resolution) {
  CustomViewTuneV1 copy;
  {
    // Only the copy is made under the lock, so view lookups and zoom presses do not wait for the
    // formatting and the file write.
    std::lock_guard<std::mutex> hold(CustomViewLock());
    copy = CustomViewV1();
  }
  const std::string text = CustomViewTextV1(copy, resolution);
  if (!WriteSealedFile(path, text.data(), text.size())) {
    printf("custom view save file open error\n");
    fflush(stdout);
  }
}

void SaveCustomViewTuneV1() {
  SaveCustomViewTune(device(kCustomViewFileV1).c_str(), CustomViewResolutionV1(g_core.load()));
}

// Members are optional, and one that is absent leaves its current value alone. Without a
// resolution the result is "XX", which matches neither "HD" nor "WHD", so ValidateCustomViewTuneV1
// treats the file as another display's. The members are applied in turn: a bad "top" returns false
// with the "2d" table already taken over.
bool ReadCustomViewTextV1(const std::string& text, std::string* resolution) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    std::cerr << "JSON Parsing Error : " << e.what() << "\n"
              << "Error Location: byte " << e.byte << "\n";
    return false;
  } catch (const json::exception& e) {  // a number past double's range
    std::cerr << "JSON Parsing Error : " << e.what() << "\n";
    return false;
  }
  try {
    if (!doc.is_object()) throw json::type_error::create(302, "the custom view file is no object", &doc);
    *resolution = doc.contains("resolution") ? doc.at("resolution").get<std::string>() : "XX";
    if (doc.contains("2d")) {
      // The table is read completely before the lock and the swap, so a bad entry leaves the old
      // offsets in place.
      ViewOffsetTableV1 table = read_table(doc.at("2d"));
      std::lock_guard<std::mutex> hold(CustomViewLock());
      CustomViewV1().offsets = std::move(table);
    }
    if (doc.contains("top")) SetZoom2D(read_fov(doc, "top"));
    if (doc.contains("3d")) SetZoom3D(read_fov(doc, "3d"));
  } catch (const json::exception& e) {
    std::cerr << "exception: " << e.what() << "\n";
    return false;
  }
  return true;
}

bool LoadViewModesV1(const char* path, std::string* resolution) {
  std::string text;
  const std::string name = path ? path : "";
  // The ending alone picks the reader. The length test keeps size() - 4 from wrapping round on
  // names shorter than four characters.
  const bool sealed = name.size() >= 4 && name.compare(name.size() - 4, 4, ".qvs") == 0;
  if (sealed) {
    if (!ReadSealedFile(name.c_str(), kMaxCustomViewBytes, &text)) return false;
  } else {
    uint64_t size = 0;
    uint8_t* bytes = file_read_bounded(name.c_str(), kMaxCustomViewBytes, "custom view file", &size);
    if (!bytes) return false;
    text.assign(reinterpret_cast<const char*>(bytes), size);
    // The text holds its own copy by now, and the buffer from the bounded read belongs to this
    // function.
    free(bytes);
  }
  return ReadCustomViewTextV1(text, resolution);
}

void ValidateCustomViewTuneV1() {
  std::string r;
  const std::string sealed = device(kCustomViewFileV1);
  // The plain file takes precedence; the sealed one is tried only when the plain one does not
  // load.
  if (!LoadViewModesV1(device(kCustomViewPlainFileV1).c_str(), &r) && !LoadViewModesV1(sealed.c_str(), &r))
    return;
  // a file of another display's resolution is used once and then dropped
  if (r != CustomViewResolutionV1(g_core.load())) unlink(sealed.c_str());
}

uint64_t RegisterOneShotTimer(TimerService& service, std::function<void()> callable) {
  return service.Add(kSaveDelayMs, std::move(callable), false);
}

uint64_t RegisterOneShotTimer(std::function<void()> callable) {
  return RegisterOneShotTimer(GetTimerService(), std::move(callable));
}

// Each call cancels the waiting save and starts the delay anew, so presses at 0, 1000 and 2000 ms
// lead to one save at about 5000 ms.
void ScheduleCustomViewSave() {
  TimerService& service = GetTimerService();
  const uint64_t pending = g_pending_save.load();
  if (pending) service.Remove(pending);
  // The callback needs its own timer id, which is known only after registration; the shared cell
  // carries it in and lives as long as the callback does.
  auto self = std::make_shared<std::atomic<uint64_t>>(0);
  const uint64_t id = RegisterOneShotTimer(service, [self] {
    SaveCustomViewTuneV1();
    // a save scheduled meanwhile stays pending
    uint64_t mine = self->load();
    // Clears the pending id only if it is still this timer's: with mine 7 and a pending 8, the
    // exchange fails and 8 stays.
    g_pending_save.compare_exchange_strong(mine, 0);
  });
  self->store(id);
  g_pending_save.store(id);
}

uint64_t PendingCustomViewSave() { return g_pending_save.load(); }

// The order matters: the defaults clear the table and zoom steps, so the saved file has to be
// loaded after them.
void InitBuildViewOrigins(TQVSVM*) {
  InitViewOriginTables();  // the slot maps are still built; the first build's lookups skip them
  InitViewOriginTablesV1();
  ValidateCustomViewTuneV1();
}
