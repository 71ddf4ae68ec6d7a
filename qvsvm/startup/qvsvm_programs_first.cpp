// The first build's programs at start-up: from the program-binary cache "qvsvm_cache.qvs" under
// the second base directory when it fits the configuration, else compiled from the shader
// sources and written to the cache for the next start ("-r" always compiles).
#include <string>
#include <vector>

#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "plat_svm_device.h"
#include "qvx_gles2.h"
#include "startup/qvsvm_first.h"
#include "startup/qvsvm_program_cache.h"
#include "startup/qvsvm_sealed_file.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"

namespace {

constexpr uint64_t kMaxCacheBytes = uint64_t(64) << 20;

// The position of a name here is the index of its cache record, so a member without a key still
// takes a place, as an empty string.
std::vector<std::string> program_names(TQVSVM* core) {
  std::vector<std::string> names;
  qv::qv_var_t list = qv::var_find_dotted(core->root, "renderer.gles2_0.program", -1);
  if (qv::var_get_type(list) != qv::QV_TYPE_OBJ) return names;
  qv::qv_member* m = qv::var_get_obj(list);
  for (int32_t i = 0; i < qv::rcm_length(m); ++i) names.push_back(m[i].key ? m[i].key : "");
  return names;
}

TGLProgram* program_named(TQVSVM* core, const std::string& name) {
  qv::rcm_named_entry* e = qv::rcm_named_find(core->programs, name.c_str());
  return e ? static_cast<TGLProgram*>(e->data) : nullptr;
}

// Every program from its record; false (nothing registered) when the cache does not fit or the
// driver refuses one of its binaries.
bool load_cached_programs(TQVSVM* core, const std::string& path, const std::vector<std::string>& names) {
  std::string plain;
  if (!ReadSealedFile(path.c_str(), kMaxCacheBytes, &plain)) return false;
  std::vector<ProgramBinaryRecord> records;
  if (!ParseProgramCache(plain, names.size(), &records)) {
    QVX_LOG('!', "%s does not hold the configuration's %zu programs: they are built", path.c_str(),
            names.size());
    return false;
  }
  // Programs stay in this list until every one has loaded, so a refusal halfway leaves
  // core->programs untouched for the build that follows. An entry still null is a program with an
  // empty record or one not reached yet, and deleting it does nothing.
  std::vector<TGLProgram*> made(names.size(), nullptr);
  for (size_t i = 0; i < names.size(); ++i) {
    if (records[i].bytes.empty()) continue;  // a program the configuration could not build
    made[i] = new TGLProgram;
    if (made[i]->LoadBinary(records[i].bytes.data(), (int)records[i].bytes.size(), records[i].format))
      continue;
    QVX_LOG('!', "%s: program %s was refused: the programs are built", path.c_str(), names[i].c_str());
    for (TGLProgram* p : made) delete p;
    return false;
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (made[i]) qv::rcm_named_add(&core->programs, names[i].c_str(), made[i]);
  return true;
}

// Needs the programs already built and registered. A name without a program keeps its default
// record, format 0 and no bytes, which holds its place in the order; a program that gives no
// binary ends the attempt before the file is touched.
void write_cache(TQVSVM* core, const std::string& path, const std::vector<std::string>& names) {
  std::vector<ProgramBinaryRecord> records(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    TGLProgram* p = program_named(core, names[i]);
    if (!p) continue;
    // The first call, without a buffer, gets the length; the second must fill exactly that many
    // bytes.
    const int length = p->SaveBinary(nullptr, 0, nullptr);
    records[i].bytes.resize(length > 0 ? (size_t)length : 0);
    GLenum format = 0;
    if (length <= 0 || p->SaveBinary(records[i].bytes.data(), length, &format) != length) {
      QVX_LOG('!', "program %s gives no binary: no program cache is written", names[i].c_str());
      return;
    }
    records[i].format = format;
  }
  const std::string bytes = ProgramCacheBytes(records);
  if (!WriteSealedFile(path.c_str(), bytes.data(), bytes.size()))
    QVX_LOG('!', "cannot write %s", path.c_str());
}

}  // namespace

// JoinPathUnder may append a separator to the directory it is given, so it works on a copy made
// here and released after the join.
char* JoinSecondBasePath(TQVSVM*, char* path) {
  char* dir = nullptr;
  qv::rcm_strdup(&dir, plat_appdata_dir().c_str());
  char* joined = JoinPathUnder(&dir, path);
  qv::rcm_free(&dir);
  return joined;
}

std::string ProgramCachePath(TQVSVM* core) {
  char* name = nullptr;
  qv::rcm_strdup(&name, "qvsvm_cache.qvs");
  char* joined = JoinSecondBasePath(core, name);
  std::string path = joined ? joined : "";
  qv::rcm_free(&joined);
  return path;
}

// A cache that loads ends the work before any shader source is read. Otherwise the order matters:
// CreatePrograms finds its shaders by name among those CreateShaders registered, and write_cache
// takes the binaries from the registered programs. With the rebuild flag set the old cache is not
// read, but a new one is still written.
void CreateBuildPrograms(TQVSVM* core) {
  const std::vector<std::string> names = program_names(core);
  const std::string path = ProgramCachePath(core);
  const bool rebuild = core->flags.load() & QVSVM_REBUILD_CACHES;
  if (!rebuild && !names.empty() && load_cached_programs(core, path, names)) return;
  core->CreateShaders();
  core->CreatePrograms();
  if (!names.empty()) write_cache(core, path, names);
}
