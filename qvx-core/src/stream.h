#pragma once
// Byte streams: an operations table plus a context. qvx-core supplies memory streams over a
// byte svec and file streams over a buffered FILE*; any library may bring its own table.
// The layout of both records and the slot order cross library boundaries.
//
// On top of the streams: the variable-length unsigned integer ("varilength", 1 to 9 bytes,
// the leading 1-bits of the first byte count the bytes that follow, value big-endian), box
// headers made of two varilengths, and whole svec records with optional LZ4 compression.
#include <cstdarg>
#include <cstdint>

#include "qvx_api.h"
#include "ustr.h"

struct QVX_STREAM_OPS {
  // whence 0: from the start, 1: from the position, 2: from the end (end + offset). The new
  // position is clamped to 0 .. size for both kinds of stream; 0 on success, -1 for a bad
  // whence (the position is then kept).
  int (*seek)(void* ctx, int64_t offset, int whence);
  uint64_t (*read)(void* ctx, void* buffer, uint64_t count);       // bytes copied, 0 at the end
  uint64_t (*write)(void* ctx, const void* data, uint64_t count);  // bytes written
  int (*vprintf)(void* ctx, const char* format, va_list args);     // may be null
  int64_t (*tell)(void* ctx);
  int (*close)(void* ctx);  // releases the context, never the QVX_STREAM record; 0 when all took
};

struct QVX_STREAM {
  const QVX_STREAM_OPS* ops;
  void* ctx;
};

// Answer of the svec record readers for a record that is truncated or corrupt (0 is the
// answer for an empty record).
constexpr uint64_t SVEC_STREAM_ERROR = ~uint64_t(0);

// --- memory streams -------------------------------------------------------------------------
// The target is the caller's svec variable (byte array); without one the stream keeps its
// own array, which close releases. Writes never change other holders of a shared array.
QVX_CORE_API QVX_STREAM* new_memory_stream(void** target);
QVX_CORE_API void* stream_open_memory(QVX_STREAM* stream, void** target);
// The array now in the target variable (no reference added); null for other kinds of stream.
QVX_CORE_API void* memory_stream_get_memory(QVX_STREAM* stream);

// --- file streams (UTF-8 paths, standard fopen modes) -------------------------------------
// A plain write ("w", "wb") decides by what the target is. A regular file or a new name is
// committed: the bytes go to a temporary file beside it, and closing flushes, syncs and
// renames it over the target only when every write took; otherwise the temporary is removed
// and the target stays as it was. A symbolic link is followed and its final target committed
// the same way in its own folder (the link stays). A device, pipe or socket is written
// directly. Anything else (a folder) is refused with a logged line, as is a file beside which
// no temporary can be made. Files opened for update, append or exclusive creation are
// written directly. A commit first removes the target's temporaries that earlier saves left
// ("<name>.tmp-<pid>-<n>" of a process that is gone, or of this one and no save in progress).
// Every write onto removable media (plat_split_media_path) stays inside the medium's folder:
// the file's folders are reached from it without following a symbolic link or "..", and the
// file is a regular file or a new name; a link, device or pipe there is refused with a line.
QVX_CORE_API QVX_STREAM* new_file_stream(const char* path, const char* mode);
// Answers the FILE*; null when opening failed, and the record then holds a null context.
QVX_CORE_API void* stream_open_file(QVX_STREAM* stream, const char* path, const char* mode);

// A new file for writing, as open(path, O_WRONLY | O_CREAT | O_EXCL, 0644) answers it (-1 with
// errno when the name is taken or cannot be made); on removable media by the rules above.
QVX_CORE_API int file_create_new(const char* path);

// A save its writer gives up on (bad data, a failed step of its own): the close then removes
// the temporary and keeps the target as it was. No effect on other kinds of stream.
QVX_CORE_API void file_stream_abandon(QVX_STREAM* stream);

// The whole of a file written through that path: true when every byte took and the save was
// committed (or, for a device or pipe, reached it).
QVX_CORE_API bool file_save_bytes(const char* path, const void* data, uint64_t size);
// The source file's bytes saved to the target the same way; false when the source does not
// open, a read fails or the save does not take.
QVX_CORE_API bool file_save_copy(const char* source, const char* target);

// Whole-file reads are bounded by what the file is. The stream's size when it holds at most
// max_bytes; otherwise -1 after a line naming the file (name), what it is and its size. A
// stream that cannot tell its size answers 0: its reader bounds it as the bytes arrive.
QVX_CORE_API int64_t stream_size_within(QVX_STREAM* stream, uint64_t max_bytes, const char* name,
                                        const char* what);
// The whole file into a new malloc block (free it) with *size its bytes, when it has at most
// max_bytes (a pipe read to that bound); null after a logged line (does not open, larger,
// read failure). Memory stays within the bound.
QVX_CORE_API uint8_t* file_read_bounded(const char* path, uint64_t max_bytes, const char* what,
                                        uint64_t* size);

// Closes the context and frees a heap record; 0, or -1 when the close failed (for a file
// stream: a flush that did not take or a save that was not committed).
QVX_CORE_API int delete_stream(QVX_STREAM* stream);
// Closes and frees a stream a save was written to: true when ok held and the save was
// committed; when ok is false the save is abandoned first.
inline bool file_stream_finish(QVX_STREAM* stream, bool ok) {
  if (!ok) file_stream_abandon(stream);
  return delete_stream(stream) == 0 && ok;
}
// Size from the end position, the position restored; -1 when the stream cannot seek or tell.
QVX_CORE_API int64_t stream_get_size(QVX_STREAM* stream);
// Bytes copied from the source's position to its end; 0 after a short write or a failed flush.
QVX_CORE_API uint64_t stream_copy(QVX_STREAM* src, QVX_STREAM* dst);
// Characters produced; negative when formatting, the write or the flush fails.
QVX_CORE_API int stream_printf(QVX_STREAM* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// --- variable-length integers and boxes ------------------------------------------------
QVX_CORE_API uint64_t encode_varilength(uint8_t* out, uint64_t value);  // 1 to 9 bytes
QVX_CORE_API uint64_t decode_varilength(const uint8_t* in);
QVX_CORE_API uint64_t get_varilength_trailbytes(uint8_t first);  // 0 to 8
QVX_CORE_API uint64_t stream_write_varilength(QVX_STREAM* stream, uint64_t value);
// Bytes consumed; 0 (and a value of 0) when the field is cut short by the end of the stream.
QVX_CORE_API uint64_t stream_read_varilength(QVX_STREAM* stream, uint64_t* value);
QVX_CORE_API uint64_t stream_write_box_header(QVX_STREAM* stream, uint64_t type, uint64_t payload_size);
// Bytes consumed by the two fields; 0 (type and payload size 0) for a truncated header or a
// box size smaller than its type field.
QVX_CORE_API uint64_t stream_read_box_header(QVX_STREAM* stream, uint64_t* type, uint64_t* payload_size);
QVX_CORE_API void swap_bytes(uint8_t* buffer, int count);

// --- svec records -------------------------------------------------------------------------
// Bytes written; 0 when a write or the flush did not take, and 0 with nothing written for
// element sizes above 32767, which the record cannot carry.
QVX_CORE_API uint64_t svec_save_to_stream(const void* v, QVX_STREAM* stream, bool compress);
// Payload bytes appended (count x element size), 0 for an empty record, SVEC_STREAM_ERROR for
// a truncated or corrupt record or one whose element size differs from the variable's; the
// variable is then left as it was.
QVX_CORE_API uint64_t svec_append_from_stream(void** v, QVX_STREAM* stream);
// Releases the variable's array, then svec_append_from_stream.
QVX_CORE_API uint64_t svec_load_from_stream(void** v, QVX_STREAM* stream);

// --- text -----------------------------------------------------------------------------------
// Replaces s by the whole stream (read from its start) decoded to UTF-8: byte-order marks of
// UTF-8, UTF-16 and UTF-32 in either order are honoured, unmarked text that is not UTF-8 is
// taken as ANSI. Answers the byte length; 0 with s null on failure, 0 with s untouched for a
// null argument or an empty stream. (ustr_from_file is declared in ustr.h.)
QVX_CORE_API uint64_t ustr_read_stream(ustr* s, QVX_STREAM* stream);

template <class T>
inline uint64_t svec_append_from_stream(T** v, QVX_STREAM* stream) {
  return svec_append_from_stream((void**)(v), stream);
}
template <class T>
inline uint64_t svec_load_from_stream(T** v, QVX_STREAM* stream) {
  return svec_load_from_stream((void**)(v), stream);
}
template <class T>
inline QVX_STREAM* new_memory_stream(T** target) {
  return new_memory_stream((void**)(target));
}
template <class T>
inline void* stream_open_memory(QVX_STREAM* stream, T** target) {
  return stream_open_memory(stream, (void**)(target));
}
