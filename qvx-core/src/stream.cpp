// Memory and file streams, stream helpers, varilength integers and box headers.
#include "stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "plat_desktop.h"

#include "stream_io.h"
#include "svec.h"
#include "system/qvx_system.h"
#include "ustr.h"

namespace {

// Both kinds of stream share one seek rule: the target is base + offset (base = 0, the
// position or the size), saturated and clamped to 0 .. size.
bool seek_target(int64_t position, int64_t size, int64_t offset, int whence, int64_t* out) {
  int64_t base;
  switch (whence) {
    case 0:
      base = 0;
      break;
    case 1:
      base = position;
      break;
    case 2:
      base = size;
      break;
    default:
      return false;
  }
  int64_t t;
  if (__builtin_add_overflow(base, offset, &t)) t = offset < 0 ? 0 : size;
  if (t < 0) t = 0;
  if (t > size) t = size;
  *out = t;
  return true;
}

// --- memory stream ---

struct memory_ctx {
  void** target;  // the caller's variable, or &own
  void* own;      // the stream's own array when the caller gave no variable
  int64_t position;
};

int64_t mem_size(const memory_ctx* c) { return int64_t(svec_size(*c->target)); }

// The array must hold bytes: the stream grows it in 1-byte elements.
bool mem_bytes(const memory_ctx* c) {
  uint16_t es = svec_elem_size(*c->target);
  if (es == 0 || es == 1) return true;
  QVX_LOG('X', "Memory stream over an array of %u-byte elements", unsigned(es));
  return false;
}

int mem_seek(void* ctx, int64_t offset, int whence) {
  auto* c = static_cast<memory_ctx*>(ctx);
  if (!c) return -1;
  int64_t t;
  if (!seek_target(c->position, mem_size(c), offset, whence, &t)) return -1;
  c->position = t;
  return 0;
}

uint64_t mem_read(void* ctx, void* buffer, uint64_t count) {
  auto* c = static_cast<memory_ctx*>(ctx);
  if (!c || !buffer) return 0;
  int64_t size = mem_size(c);
  // The caller's array may have shrunk since the last call.
  if (c->position >= size) return 0;
  uint64_t n = uint64_t(size - c->position);
  if (count < n) n = count;
  memcpy(buffer, static_cast<const char*>(*c->target) + c->position, n);
  c->position += int64_t(n);
  return n;
}

// Room for count bytes at the position, as a write of them needs it: the array grown (a gap
// left by an array that shrank behind the stream's back reads as zeros) or made unique, so
// that other holders of a shared array never see the bytes. Null when that fails.
char* mem_room(memory_ctx* c, uint64_t count) {
  if (count > uint64_t(INT64_MAX - c->position)) return nullptr;
  const int64_t end = c->position + int64_t(count);
  const int64_t size = mem_size(c);
  if (end > size) {
    if (!svec_set_length(c->target, uint64_t(end), 1)) return nullptr;
    if (c->position > size) memset(static_cast<char*>(*c->target) + size, 0, size_t(c->position - size));
  } else if (!svec_make_unique(c->target)) {
    return nullptr;
  }
  return static_cast<char*>(*c->target) + c->position;
}

uint64_t mem_write(void* ctx, const void* data, uint64_t count) {
  auto* c = static_cast<memory_ctx*>(ctx);
  if (!c || !data || count == 0 || !mem_bytes(c)) return 0;
  const int64_t size = mem_size(c);
  const char* old = static_cast<const char*>(*c->target);
  // Data taken from the target array itself must survive the array moving.
  const bool inside =
      old && static_cast<const char*>(data) >= old && static_cast<const char*>(data) < old + size;
  const int64_t inside_at = inside ? static_cast<const char*>(data) - old : 0;
  char* at = mem_room(c, count);
  if (!at) return 0;
  const void* src = inside ? static_cast<const char*>(*c->target) + inside_at : data;
  memmove(at, src, count);
  c->position += int64_t(count);
  return count;
}

int mem_vprintf(void* ctx, const char* format, va_list args) {
  auto* c = static_cast<memory_ctx*>(ctx);
  if (!c || !format || !mem_bytes(c)) return -1;
  int32_t n = ustr_cat_vprintf(reinterpret_cast<ustr*>(c->target), format, args);
  if (n > 0) c->position += n;
  return n;
}

int64_t mem_tell(void* ctx) {
  auto* c = static_cast<memory_ctx*>(ctx);
  return c ? c->position : -1;
}

int mem_close(void* ctx) {
  auto* c = static_cast<memory_ctx*>(ctx);
  if (!c) return -1;
  svec_free(&c->own);
  free(c);
  return 0;
}

const QVX_STREAM_OPS memory_ops = {mem_seek, mem_read, mem_write, mem_vprintf, mem_tell, mem_close};

// --- file stream ---

int file_seek(void* ctx, int64_t offset, int whence) {
  auto* f = static_cast<FILE*>(ctx);
  if (!f || whence < 0 || whence > 2) return -1;
  const off_t pos = ftello(f);
  if (pos < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
  const off_t size = ftello(f);
  int64_t t;
  if (size < 0 || !seek_target(pos, size, offset, whence, &t)) {
    fseeko(f, pos, SEEK_SET);
    return -1;
  }
  return fseeko(f, off_t(t), SEEK_SET) == 0 ? 0 : -1;
}

uint64_t file_read(void* ctx, void* buffer, uint64_t count) {
  auto* f = static_cast<FILE*>(ctx);
  if (!f || !buffer) return 0;
  return fread(buffer, 1, count, f);
}

uint64_t file_write(void* ctx, const void* data, uint64_t count) {
  auto* f = static_cast<FILE*>(ctx);
  if (!f || !data) return 0;
  return fwrite(data, 1, count, f);
}

int file_vprintf(void* ctx, const char* format, va_list args) {
  auto* f = static_cast<FILE*>(ctx);
  if (!f || !format) return -1;
  return vfprintf(f, format, args);
}

int64_t file_tell(void* ctx) {
  auto* f = static_cast<FILE*>(ctx);
  return f ? int64_t(ftello(f)) : -1;
}

// A flush that failed earlier has dropped its bytes, so fclose alone would answer success:
// the stream's error flag keeps that failure for the close.
int file_close(void* ctx) {
  auto* f = static_cast<FILE*>(ctx);
  if (!f) return -1;
  const bool failed = ferror(f) != 0;
  return fclose(f) == 0 && !failed ? 0 : -1;
}

const QVX_STREAM_OPS file_ops = {file_seek, file_read, file_write, file_vprintf, file_tell, file_close};

// --- committed file stream: a new file or a whole replacement ---
// Written to a temporary file beside the target; close renames it over the target only when
// every write, the flush and the sync took, so a failed save leaves the old file whole.

struct commit_ctx {
  FILE* f;
  bool failed;         // a write did not take
  int dir_fd;          // the target's folder; the names below are relative to it
  std::string target;  // file name in the folder
  std::string temp;
  std::string shown;  // the path as the caller gave it, for the log
  uint32_t serial;    // the number in the temporary's name
};

FILE* commit_file(void* ctx) { return static_cast<commit_ctx*>(ctx)->f; }

int commit_seek(void* ctx, int64_t offset, int whence) { return file_seek(commit_file(ctx), offset, whence); }
uint64_t commit_read(void* ctx, void* buffer, uint64_t count) {
  return file_read(commit_file(ctx), buffer, count);
}

uint64_t commit_write(void* ctx, const void* data, uint64_t count) {
  auto* c = static_cast<commit_ctx*>(ctx);
  const uint64_t n = file_write(c->f, data, count);
  if (n != count) c->failed = true;
  return n;
}

int commit_vprintf(void* ctx, const char* format, va_list args) {
  auto* c = static_cast<commit_ctx*>(ctx);
  const int n = file_vprintf(c->f, format, args);
  if (n < 0) c->failed = true;
  return n;
}

int64_t commit_tell(void* ctx) { return file_tell(commit_file(ctx)); }

// --- temporaries: "<name>.tmp-<pid>-<serial>" beside their target ---

// The serials of this process's temporaries still being written: a save beside them must
// leave them, while any other temporary of this process's number is a dead process's.
std::mutex g_in_flight_mutex;
std::set<uint32_t> g_in_flight;

void note_in_flight(uint32_t serial, bool in_flight) {
  std::lock_guard<std::mutex> lock(g_in_flight_mutex);
  if (in_flight)
    g_in_flight.insert(serial);
  else
    g_in_flight.erase(serial);
}

bool is_in_flight(uint32_t serial) {
  std::lock_guard<std::mutex> lock(g_in_flight_mutex);
  return g_in_flight.count(serial) != 0;
}

// Digits to their end or the stop character; false for none, a leading zero or an overflow.
bool read_decimal(const char** at, char stop, uint64_t limit, uint64_t* value) {
  const char* p = *at;
  uint64_t v = 0;
  if (*p < '1' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + uint64_t(*p - '0');
    if (v > limit) return false;
  }
  if (*p != stop) return false;
  *at = p;
  *value = v;
  return true;
}

// A temporary of the target named exactly as a save names one: its pid and serial.
bool parse_temporary(const char* entry, const std::string& target, pid_t* pid, uint32_t* serial) {
  const std::string stem = target + ".tmp-";
  if (strncmp(entry, stem.c_str(), stem.size()) != 0) return false;
  const char* p = entry + stem.size();
  uint64_t id = 0, n = 0;
  if (!read_decimal(&p, '-', INT32_MAX, &id)) return false;
  ++p;
  if (!read_decimal(&p, '\0', UINT32_MAX, &n)) return false;
  *pid = pid_t(id);
  *serial = uint32_t(n);
  return true;
}

bool process_alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Temporaries of the target that a save killed on its way left behind: those of a process
// that is gone, and this process's own that no save of it is writing. A live process's
// temporary may still be committed and stays.
void remove_stale_temporaries(int dir_fd, const std::string& target) {
  const int listing = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!d) {
    if (listing >= 0) close(listing);
    return;
  }
  const pid_t self = getpid();
  while (const dirent* e = readdir(d)) {
    pid_t pid = 0;
    uint32_t serial = 0;
    if (!parse_temporary(e->d_name, target, &pid, &serial)) continue;
    const bool stale = pid == self ? !is_in_flight(serial) : !process_alive(pid);
    if (stale && unlinkat(dir_fd, e->d_name, 0) == 0)
      QVX_LOG('X', "Removed %s, left by a save that did not end", e->d_name);
  }
  closedir(d);
}

// The directory entry of the rename reaches the disk with the directory's own sync.
int commit_close(void* ctx) {
  auto* c = static_cast<commit_ctx*>(ctx);
  bool ok = !c->failed && fflush(c->f) == 0 && fsync(fileno(c->f)) == 0;
  if (fclose(c->f) != 0) ok = false;
  if (ok && renameat(c->dir_fd, c->temp.c_str(), c->dir_fd, c->target.c_str()) != 0) ok = false;
  if (ok) {
    fsync(c->dir_fd);
  } else {
    unlinkat(c->dir_fd, c->temp.c_str(), 0);
    QVX_LOG('X', "Cannot save %s; the file is left as it was", c->shown.c_str());
  }
  note_in_flight(c->serial, false);
  close(c->dir_fd);
  delete c;
  return ok ? 0 : -1;
}

const QVX_STREAM_OPS commit_ops = {commit_seek,    commit_read, commit_write,
                                   commit_vprintf, commit_tell, commit_close};

// Plain writing ("w", "wb", "wt"): no update, no exclusive creation.
bool replaces_whole_file(const char* mode) {
  return mode[0] == 'w' && !strchr(mode, '+') && !strchr(mode, 'x');
}

bool writes(const char* mode) { return mode[0] != 'r' || strchr(mode, '+'); }

// What a plain write does with its target, decided by what the target is.
enum class save_kind { commit, direct, refuse };

// The file a write reaches: its folder (an open descriptor, or -1), its name in it and what
// is there now.
struct save_target {
  save_kind kind;
  int dir_fd;
  std::string name;
  bool exists;
  struct stat st;
  std::string why;  // for a refusal that is logged
  int error;        // the refusal's errno
};

void release(save_target* t) {
  if (t->dir_fd >= 0) close(t->dir_fd);
  t->dir_fd = -1;
}

// The folder of a path ("." for a bare name), with the trailing slash.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What the named entry of the folder is, a symbolic link taken as itself.
void examine_entry(save_target* t) {
  if (fstatat(t->dir_fd, t->name.c_str(), &t->st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      t->kind = save_kind::commit;
    } else {
      t->error = errno;
      t->why = strerror(errno);
    }
    return;
  }
  t->exists = true;
  if (S_ISREG(t->st.st_mode)) {
    t->kind = save_kind::commit;
  } else if (S_ISCHR(t->st.st_mode) || S_ISBLK(t->st.st_mode) || S_ISFIFO(t->st.st_mode) ||
             S_ISSOCK(t->st.st_mode)) {
    t->kind = save_kind::direct;
  } else {
    t->why = S_ISDIR(t->st.st_mode) ? "it is a folder" : "it is no file, device or pipe";
    t->error = S_ISDIR(t->st.st_mode) ? EISDIR : EINVAL;
  }
}

// Symbolic links are followed (a dangling one names the new file), so that the link stays
// and its target is replaced in the target's own folder. A regular file or a new name is
// committed; devices, pipes and sockets are written directly, as a stream; anything else
// (a folder, a loop of links) is refused.
save_target classify_target(std::string path) {
  save_target t{save_kind::refuse, -1, path, false, {}, "it cannot be examined", EINVAL};
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0 || size_t(n) >= link.size()) return t;
    link.resize(size_t(n));
    path = link[0] == '/' ? link : folder_of(path) + link;
    if (hops == 39) {
      t.why = "its symbolic links do not end";
      return t;
    }
  }
  const std::string folder = folder_of(path);
  t.name = path.substr(folder.size());
  t.dir_fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (t.dir_fd < 0) {
    // as a failed open, which its caller reports
    t.error = errno;
    t.why.clear();
    return t;
  }
  examine_entry(&t);
  return t;
}

// A save onto removable media stays inside the medium's folder: the file's folder is
// reached from it one real folder at a time (a symbolic link or ".." is refused), and the
// file itself is a regular file or a new name, never a link, device or pipe.
save_target classify_on_medium(const std::string& medium, const std::string& rest) {
  save_target t{save_kind::refuse, -1, "", false, {}, "", ELOOP};
  t.dir_fd = open(medium.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (t.dir_fd < 0) {
    t.error = errno;
    t.why = std::string("the medium's folder does not open: ") + strerror(errno);
    return t;
  }
  size_t at = 0;
  for (size_t slash; (slash = rest.find('/', at)) != std::string::npos; at = slash + 1) {
    const std::string part = rest.substr(at, slash - at);
    const int next =
        part == ".." ? -1 : openat(t.dir_fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const bool left = part == ".." || errno == ELOOP || errno == ENOTDIR;
      if (!left) t.error = errno;
      t.why = part == ".." ? "it leads out of the medium's folder"
              : left       ? "its folder " + part + " is a symbolic link or no folder"
                           : std::string(strerror(errno));
      release(&t);
      return t;
    }
    close(t.dir_fd);
    t.dir_fd = next;
  }
  t.name = rest.substr(at);
  if (t.name.empty() || t.name == "..") {
    t.error = t.name.empty() ? EISDIR : ELOOP;
    t.why = t.name.empty() ? "it is a folder" : "it leads out of the medium's folder";
    release(&t);
    return t;
  }
  examine_entry(&t);
  if (t.exists && S_ISLNK(t.st.st_mode)) {
    t.why = "it is a symbolic link";
    t.error = ELOOP;
  } else if (t.kind == save_kind::direct) {
    t.kind = save_kind::refuse;
    t.why = "it is no regular file";
    t.error = EINVAL;
  }
  return t;
}

// A new file beside the target, created with the mode a new target would get (the umask
// applies) or the existing target's mode and owner.
int create_temp_beside(const save_target& t, std::string* temp, uint32_t* serial) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    *serial = counter.fetch_add(1) + 1;
    char suffix[64];
    snprintf(suffix, sizeof suffix, ".tmp-%d-%u", int(getpid()), *serial);
    *temp = t.name + suffix;
    note_in_flight(*serial, true);
    const int fd =
        openat(t.dir_fd, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) note_in_flight(*serial, false);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd >= 0 && t.exists) {
      // an unprivileged writer cannot keep another owner; the mode it can
      [[maybe_unused]] const int owned = fchown(fd, t.st.st_uid, t.st.st_gid);
      fchmod(fd, t.st.st_mode & 07777);
    }
    return fd;
  }
  return -1;
}

// The committed stream over a target classified for commit, which takes its folder; null
// with errno set when no temporary can be made beside it (as a failed open, which its caller
// reports; the target is then not written at all, so it stays whole). The target's stale
// temporaries go first.
commit_ctx* open_committed(save_target* t, const char* mode, const char* shown) {
  remove_stale_temporaries(t->dir_fd, t->name);
  std::string temp;
  uint32_t serial = 0;
  const int fd = create_temp_beside(*t, &temp, &serial);
  FILE* f = fd >= 0 ? fdopen(fd, mode) : nullptr;
  commit_ctx* c =
      f ? new (std::nothrow) commit_ctx{f, false, t->dir_fd, t->name, temp, shown, serial} : nullptr;
  if (!c) {
    const int e = errno;
    if (f)
      fclose(f);
    else if (fd >= 0)
      close(fd);
    if (fd >= 0) unlinkat(t->dir_fd, temp.c_str(), 0);
    note_in_flight(serial, false);
    release(t);
    errno = e;
    return nullptr;
  }
  t->dir_fd = -1;  // the stream's now
  return c;
}

// Any other write onto removable media (update, append, exclusive creation) opens the
// examined entry itself, never through a link and never blocking on a pipe.
FILE* open_on_medium(save_target* t, const char* mode) {
  int flags = strchr(mode, '+') ? O_RDWR : O_WRONLY;
  if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  if (strchr(mode, 'x')) flags |= O_EXCL;
  const int fd = openat(t->dir_fd, t->name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat st {};
  FILE* f = nullptr;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, flags & O_APPEND) == 0)
    f = fdopen(fd, mode);
  if (!f && fd >= 0) close(fd);
  release(t);
  return f;
}

// A read from removable media takes regular files only: a pipe or device there (also at the
// end of a link) would stall or never end, so it is refused with a line.
FILE* open_regular_for_reading(const std::string& native, const char* mode, const char* shown) {
  const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (!S_ISDIR(st.st_mode)) QVX_LOG('X', "Cannot read %s: it is no regular file", shown);
    const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = e;
    return nullptr;
  }
  FILE* f = fcntl(fd, F_SETFL, 0) == 0 ? fdopen(fd, mode) : nullptr;
  if (!f) close(fd);
  return f;
}

bool usable(const QVX_STREAM* s) { return s && s->ops; }

}  // namespace

bool qvx_io::flush(QVX_STREAM* s) {
  if (!usable(s) || !s->ctx) return false;
  if (s->ops == &file_ops) return fflush(static_cast<FILE*>(s->ctx)) == 0;
  if (s->ops == &commit_ops) {
    auto* c = static_cast<commit_ctx*>(s->ctx);
    if (fflush(c->f) != 0) c->failed = true;
    return !c->failed;
  }
  return true;
}

bool qvx_io::is_memory_stream(const QVX_STREAM* s) { return usable(s) && s->ops == &memory_ops && s->ctx; }

uint8_t* qvx_io::write_in_place(QVX_STREAM* s, uint64_t n) {
  if (!is_memory_stream(s) || n == 0) return nullptr;
  auto* c = static_cast<memory_ctx*>(s->ctx);
  if (!c || !mem_bytes(c)) return nullptr;
  char* at = mem_room(c, n);
  if (at) c->position += int64_t(n);
  return reinterpret_cast<uint8_t*>(at);
}

// --- construction -------------------------------------------------------------------------

void* stream_open_memory(QVX_STREAM* stream, void** target) {
  if (!stream) return nullptr;
  auto* c = static_cast<memory_ctx*>(malloc(sizeof(memory_ctx)));
  if (!c) return nullptr;
  c->own = nullptr;
  c->target = target ? target : &c->own;
  c->position = 0;
  stream->ops = &memory_ops;
  stream->ctx = c;
  return c;
}

QVX_STREAM* new_memory_stream(void** target) {
  auto* s = static_cast<QVX_STREAM*>(malloc(sizeof(QVX_STREAM)));
  if (!s) return nullptr;
  if (!stream_open_memory(s, target)) {
    free(s);
    return nullptr;
  }
  return s;
}

void* memory_stream_get_memory(QVX_STREAM* stream) {
  if (!stream || stream->ops != &memory_ops || !stream->ctx) return nullptr;
  return *static_cast<memory_ctx*>(stream->ctx)->target;
}

void* stream_open_file(QVX_STREAM* stream, const char* path, const char* mode) {
  if (!stream) return nullptr;
  stream->ops = &file_ops;
  stream->ctx = nullptr;
  if (!path || !*path || !mode || !*mode) return nullptr;
  std::string medium, rest;
  const std::string native = plat_native_path(path);
  if (!writes(mode) && plat_split_media_path(native, &medium, &rest)) {
    FILE* f = open_regular_for_reading(native, mode, path);
    stream->ctx = f;
    return f;
  }
  const bool on_medium = writes(mode) && plat_split_media_path(native, &medium, &rest);
  if (!on_medium && !replaces_whole_file(mode)) {
    FILE* f = qvx_fopen(path, mode);
    stream->ctx = f;
    return f;
  }
  save_target t = on_medium ? classify_on_medium(medium, rest) : classify_target(native);
  if (t.kind == save_kind::refuse) {
    if (!t.why.empty()) QVX_LOG('X', "Cannot save %s: %s", path, t.why.c_str());
    release(&t);
    errno = t.error;
    return nullptr;
  }
  if (on_medium && !replaces_whole_file(mode)) {
    FILE* f = open_on_medium(&t, mode);
    stream->ctx = f;
    return f;
  }
  if (t.kind == save_kind::commit) {
    commit_ctx* c = open_committed(&t, mode, path);
    if (!c) return nullptr;
    stream->ops = &commit_ops;
    stream->ctx = c;
    return c->f;
  }
  release(&t);
  FILE* f = qvx_fopen(path, mode);
  stream->ctx = f;
  return f;
}

int file_create_new(const char* path) {
  if (!path || !*path) {
    errno = EINVAL;
    return -1;
  }
  const std::string native = plat_native_path(path);
  std::string medium, rest;
  if (!plat_split_media_path(native, &medium, &rest))
    return open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  save_target t = classify_on_medium(medium, rest);
  if (t.kind == save_kind::refuse) {
    QVX_LOG('X', "Cannot save %s: %s", path, t.why.c_str());
  } else if (t.exists) {
    t.error = EEXIST;
  } else {
    const int fd =
        openat(t.dir_fd, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    t.error = errno;
    release(&t);
    errno = t.error;
    return fd;
  }
  release(&t);
  errno = t.error;
  return -1;
}

QVX_STREAM* new_file_stream(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  auto* s = static_cast<QVX_STREAM*>(malloc(sizeof(QVX_STREAM)));
  if (!s) return nullptr;
  if (!stream_open_file(s, path, mode)) {
    free(s);
    return nullptr;
  }
  return s;
}

int delete_stream(QVX_STREAM* stream) {
  if (!stream) return 0;
  int rc = 0;
  if (stream->ops && stream->ops->close && stream->ctx) rc = stream->ops->close(stream->ctx) == 0 ? 0 : -1;
  free(stream);
  return rc;
}

// --- whole files --------------------------------------------------------------------------

void file_stream_abandon(QVX_STREAM* s) {
  if (usable(s) && s->ops == &commit_ops && s->ctx) static_cast<commit_ctx*>(s->ctx)->failed = true;
}

bool file_save_bytes(const char* path, const void* data, uint64_t size) {
  QVX_STREAM* out = path && (data || size == 0) ? new_file_stream(path, "wb") : nullptr;
  if (!out) return false;
  return file_stream_finish(out, qvx_io::write_all(out, data, size) && qvx_io::flush(out));
}

bool file_save_copy(const char* source, const char* target) {
  if (!source || !target) return false;
  QVX_STREAM* in = new_file_stream(source, "rb");
  if (!in) return false;
  QVX_STREAM* out = new_file_stream(target, "wb");
  bool ok = out != nullptr;
  if (ok) {
    const int64_t size = stream_get_size(in);
    // an empty source copies nothing, which stream_copy answers as 0
    ok = size == 0 || stream_copy(in, out) > 0;
    ok = file_stream_finish(out, ok && !qvx_io::stopped_early(in));
  }
  delete_stream(in);
  return ok;
}

int64_t stream_size_within(QVX_STREAM* stream, uint64_t max_bytes, const char* name, const char* what) {
  const int64_t size = stream_get_size(stream);
  if (size < 0) return 0;
  if (uint64_t(size) <= max_bytes) return size;
  QVX_LOG('X', "%s is %lld bytes, more than the %llu bytes a %s may have; not read", name ? name : "",
          (long long)size, (unsigned long long)max_bytes, what ? what : "file");
  return -1;
}

uint8_t* file_read_bounded(const char* path, uint64_t max_bytes, const char* what, uint64_t* size) {
  if (size) *size = 0;
  if (!path || !size) return nullptr;
  QVX_STREAM st;
  if (!stream_open_file(&st, path, "rb")) {
    QVX_LOG('X', "Cannot open %s %s: %s", what ? what : "file", path, strerror(errno));
    return nullptr;
  }
  uint8_t* bytes = nullptr;
  struct stat info {};
  if (fstat(fileno(static_cast<FILE*>(st.ctx)), &info) == 0 && S_ISDIR(info.st_mode)) {
    QVX_LOG('X', "Cannot read %s %s: it is a folder", what ? what : "file", path);
  } else if (stream_size_within(&st, max_bytes, path, what) >= 0) {
    // one byte past the bound tells a stream that grew or could not tell its size
    bytes = qvx_io::read_up_to(&st, max_bytes + 1, size);
    if (bytes && *size > max_bytes) {
      QVX_LOG('X', "%s is more than the %llu bytes a %s may have; not read", path,
              (unsigned long long)max_bytes, what ? what : "file");
    } else if (bytes && qvx_io::stopped_early(&st)) {
      QVX_LOG('X', "Cannot read %s %s", what ? what : "file", path);
    } else {
      st.ops->close(st.ctx);
      return bytes;
    }
  }
  free(bytes);
  *size = 0;
  st.ops->close(st.ctx);
  return nullptr;
}

// --- helpers ------------------------------------------------------------------------------

int64_t stream_get_size(QVX_STREAM* stream) {
  if (!usable(stream) || !stream->ops->tell || !stream->ops->seek) return -1;
  const int64_t pos = stream->ops->tell(stream->ctx);
  if (pos < 0 || stream->ops->seek(stream->ctx, 0, 2) != 0) return -1;
  const int64_t size = stream->ops->tell(stream->ctx);
  stream->ops->seek(stream->ctx, pos, 0);
  return size;
}

uint64_t stream_copy(QVX_STREAM* src, QVX_STREAM* dst) {
  if (!usable(src) || !usable(dst) || !src->ops->read || !dst->ops->write) return 0;
  constexpr uint64_t kChunk = 65536;
  auto* buffer = static_cast<uint8_t*>(malloc(kChunk));
  if (!buffer) return 0;
  uint64_t total = 0;
  for (;;) {
    uint64_t n = src->ops->read(src->ctx, buffer, kChunk);
    if (n == 0) break;
    if (n > kChunk) n = kChunk;  // a foreign read that claims more than it was given
    if (!qvx_io::write_all(dst, buffer, n)) {
      total = 0;
      break;
    }
    total += n;
  }
  free(buffer);
  return total && qvx_io::flush(dst) ? total : 0;
}

int stream_printf(QVX_STREAM* stream, const char* format, ...) {
  if (!usable(stream) || !format) return -1;
  va_list args;
  va_start(args, format);
  int n;
  if (stream->ops->vprintf) {
    n = stream->ops->vprintf(stream->ctx, format, args);
  } else {
    ustr text = nullptr;
    n = ustr_cat_vprintf(&text, format, args);
    if (n > 0) {
      if (!qvx_io::write_all(stream, text, uint64_t(n))) n = -1;
    }
    svec_free(&text);
  }
  va_end(args);
  // the characters count only once they reached the stream
  return n >= 0 && !qvx_io::flush(stream) ? -1 : n;
}

void swap_bytes(uint8_t* buffer, int count) {
  if (!buffer) return;
  for (int i = 0; i < count / 2; ++i) {
    uint8_t t = buffer[i];
    buffer[i] = buffer[count - 1 - i];
    buffer[count - 1 - i] = t;
  }
}

// --- varilength ---------------------------------------------------------------------------

uint64_t get_varilength_trailbytes(uint8_t first) {
  uint64_t n = 0;
  while (n < 8 && (first & (0x80u >> n))) ++n;
  return n;
}

uint64_t encode_varilength(uint8_t* out, uint64_t value) {
  if (!out) return 0;
  for (uint64_t n = 1; n <= 8; ++n) {
    if (value < (uint64_t(1) << (7 * n))) {
      for (uint64_t i = 0; i < n; ++i) out[i] = uint8_t(value >> (8 * (n - 1 - i)));
      out[0] |= uint8_t(0xFF00u >> (n - 1));  // n-1 leading 1-bits
      return n;
    }
  }
  out[0] = 0xFF;
  for (int i = 0; i < 8; ++i) out[1 + i] = uint8_t(value >> (8 * (7 - i)));
  return 9;
}

uint64_t decode_varilength(const uint8_t* in) {
  if (!in) return 0;
  const uint64_t trail = get_varilength_trailbytes(in[0]);
  uint64_t value = trail >= 7 ? 0 : (in[0] & (0x7Fu >> trail));
  for (uint64_t i = 1; i <= trail; ++i) value = (value << 8) | in[i];
  return value;
}

uint64_t stream_write_varilength(QVX_STREAM* stream, uint64_t value) {
  if (!usable(stream) || !stream->ops->write) return 0;
  uint8_t buf[9];
  return qvx_io::write_full(stream, buf, encode_varilength(buf, value));
}

uint64_t stream_read_varilength(QVX_STREAM* stream, uint64_t* value) {
  if (value) *value = 0;
  if (!usable(stream) || !stream->ops->read) return 0;
  uint8_t buf[9] = {};
  if (stream->ops->read(stream->ctx, buf, 1) != 1) return 0;
  const uint64_t trail = get_varilength_trailbytes(buf[0]);
  if (!qvx_io::read_exact(stream, buf + 1, trail)) return 0;  // cut short: no value
  if (value) *value = decode_varilength(buf);
  return 1 + trail;
}

uint64_t stream_write_box_header(QVX_STREAM* stream, uint64_t type, uint64_t payload_size) {
  if (!usable(stream) || !stream->ops->write) return 0;
  uint8_t tbuf[9], sbuf[9];
  const uint64_t t = encode_varilength(tbuf, type);
  const uint64_t s = encode_varilength(sbuf, t + payload_size);
  return qvx_io::write_full(stream, sbuf, s) + qvx_io::write_full(stream, tbuf, t);
}

uint64_t stream_read_box_header(QVX_STREAM* stream, uint64_t* type, uint64_t* payload_size) {
  if (type) *type = 0;
  if (payload_size) *payload_size = 0;
  uint64_t box = 0, t = 0;
  const uint64_t ns = stream_read_varilength(stream, &box);
  if (ns == 0) return 0;
  const uint64_t nt = stream_read_varilength(stream, &t);
  if (nt == 0) return 0;
  if (box < nt) {
    QVX_LOG('X', "Box size %llu is smaller than its type field", (unsigned long long)box);
    return 0;
  }
  if (type) *type = t;
  if (payload_size) *payload_size = box - nt;
  return ns + nt;
}
