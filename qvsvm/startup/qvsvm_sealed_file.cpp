/*
 * Moves whole files between disk and memory, with a memory stream holding the plain bytes and
 * PackageKey() giving the key in both directions. The memory stream writes into a buffer owned by
 * the function, so the stream is deleted before the buffer is freed.
 */
#include "startup/qvsvm_sealed_file.h"

#include "codec.h"
#include "startup/qvsvm_startup.h"
#include "stream.h"
#include "stream_io.h"
#include "svec.h"

bool ReadSealedFile(const char* path, uint64_t max_bytes, std::string* plain) {
  QVX_STREAM* in = new_file_stream(path, "rb");
  if (!in) return false;
  const int64_t size = stream_get_size(in);
  bool ok = size >= 0 && uint64_t(size) <= max_bytes && size % 16 == 0;
  void* bytes = nullptr;
  QVX_STREAM* mem = ok ? new_memory_stream(&bytes) : nullptr;
  ok = mem && aes_decrypt(mem, PackageKey(), in) == uint64_t(size);
  if (ok) plain->assign(static_cast<const char*>(bytes), svec_length(bytes));
  if (mem) delete_stream(mem);
  svec_free(&bytes);
  delete_stream(in);
  return ok;
}

bool WriteSealedFile(const char* path, const void* data, uint64_t size) {
  void* bytes = nullptr;
  QVX_STREAM* mem = new_memory_stream(&bytes);
  if (!mem) return false;
  // Rewound to the start, because aes_encrypt reads from the same stream that was just written.
  bool ok = mem->ops->write(mem->ctx, data, size) == size && mem->ops->seek(mem->ctx, 0, 0) >= 0;
  QVX_STREAM* out = ok ? new_file_stream(path, "wb") : nullptr;
  if (out) ok = file_stream_finish(out, aes_encrypt(out, PackageKey(), mem) == size && qvx_io::flush(out));
  delete_stream(mem);
  svec_free(&bytes);
  return out && ok;
}
