// Whole-stream AES-256-ECB over OpenSSL's block cipher: the stream is read and enciphered in
// large chunks (ECB treats each 16-byte block on its own, so chunking changes no byte), and
// only the last plaintext block is filled with blanks.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec.h"
#include "stream.h"
#include "stream_io.h"

namespace {

constexpr int kBlock = 16;
constexpr uint64_t kChunk = uint64_t(32) << 10;  // a multiple of kBlock; stays in the first-level cache

void make_key(const char* text, unsigned char key[32]) {
  std::memset(key, 0, 32);
  if (!text) return;
  for (int i = 0; i < 32 && text[i]; ++i) key[i] = static_cast<unsigned char>(text[i]);
}

bool readable(QVX_STREAM* s) { return s && s->ops && s->ops->read; }
bool writable(QVX_STREAM* s) { return s && s->ops && s->ops->write; }

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  bool init(const unsigned char* key, bool encrypt) {
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return true;
  }
  // n is a multiple of kBlock and at most kStep
  bool run(const unsigned char* in, unsigned char* out, uint64_t n) {
    int done = 0;
    return EVP_CipherUpdate(ctx, out, &done, in, int(n)) == 1 && uint64_t(done) == n;
  }
};

// One chunk buffer, enciphered in place.
struct Chunks {
  std::unique_ptr<unsigned char[]> in{new (std::nothrow) unsigned char[kChunk]};
  unsigned char* out = in.get();
  bool ok() const { return bool(in); }
};

// The most one step hands to OpenSSL (whose lengths are int) when no chunk buffer lies
// between the two arrays.
constexpr uint64_t kStep = uint64_t(1) << 30;

// The next input of up to limit bytes (kChunk unless no chunk buffer receives the result), at
// *data. A memory stream's whole blocks are enciphered straight from its array, which saves
// a copy of the input; everything else (other streams, and a memory stream's last partial
// block, which needs its padding) is read into the chunk buffer, at most kChunk bytes.
uint64_t next_input(QVX_STREAM* src, Chunks& b, const unsigned char** data, uint64_t limit) {
  *data = b.in.get();
  const auto* mem = static_cast<const unsigned char*>(memory_stream_get_memory(src));
  const int64_t pos = mem ? src->ops->tell(src->ctx) : -1;
  const int64_t size = mem ? int64_t(svec_size(mem)) : -1;
  if (pos >= 0 && pos < size) {
    const uint64_t whole = std::min(limit, uint64_t(size - pos)) / kBlock * kBlock;
    if (whole && src->ops->seek(src->ctx, int64_t(whole), 1) == 0) {
      *data = mem + pos;
      return whole;
    }
  }
  return qvx_io::read_full(src, b.in.get(), kChunk);
}

// Where the result goes: a memory stream's array takes it straight from OpenSSL, which saves
// the copy out of the chunk buffer; any other stream is written from the buffer. A
// destination over the source's own array (enciphering in place) goes through the buffer,
// so that growing it never moves the input under OpenSSL.
struct Output {
  QVX_STREAM* dst;
  bool direct;
  Output(QVX_STREAM* d, QVX_STREAM* src) : dst(d), direct(qvx_io::is_memory_stream(d)) {
    const void* from = memory_stream_get_memory(src);
    if (from && from == memory_stream_get_memory(d)) direct = false;
  }
  uint64_t limit() const { return direct ? kStep : kChunk; }
  // room for n bytes: in the destination, or the buffer
  unsigned char* room(Chunks& b, uint64_t n) { return direct ? qvx_io::write_in_place(dst, n) : b.out; }
  // the n bytes in the room reached the destination
  bool put(const unsigned char* room, uint64_t n) { return direct || qvx_io::write_all(dst, room, n); }
};

bool start(CipherCtx& c, const char* key_text, bool encrypt) {
  unsigned char key[32];
  make_key(key_text, key);
  const bool ok = c.init(key, encrypt);
  std::memset(key, 0, sizeof key);
  return ok;
}

}  // namespace

uint64_t aes_encrypt(QVX_STREAM* dst, const char* key_text, QVX_STREAM* src) {
  if (!writable(dst) || !readable(src)) return 0;
  Chunks b;
  if (!b.ok()) return 0;
  Output o(dst, src);
  // a short read in mid-stream never inserts padding: each chunk is filled as far as the
  // stream gives bytes
  const unsigned char* plain = nullptr;
  uint64_t got = next_input(src, b, &plain, o.limit());
  if (got == 0) return 0;
  CipherCtx c;
  if (!start(c, key_text, true)) return 0;
  uint64_t total = 0;
  for (;;) {
    const uint64_t whole = (got + kBlock - 1) / kBlock * kBlock;
    // only a short chunk, which is always in the buffer, is padded
    if (whole > got) std::memset(b.in.get() + got, ' ', whole - got);
    unsigned char* out = o.room(b, whole);
    if (!out || !c.run(plain, out, whole) || !o.put(out, whole)) return 0;
    total += got;
    if (got % kBlock) break;
    got = next_input(src, b, &plain, o.limit());
    if (got == 0) break;
  }
  if (qvx_io::stopped_early(src)) return 0;  // a failed read is no end of the plaintext
  return qvx_io::flush(dst) ? total : 0;
}

uint64_t aes_decrypt(QVX_STREAM* dst, const char* key_text, QVX_STREAM* src) {
  if (!writable(dst) || !readable(src)) return 0;
  Chunks b;
  if (!b.ok()) return 0;
  Output o(dst, src);
  const unsigned char* cipher = nullptr;
  uint64_t got = next_input(src, b, &cipher, o.limit());
  if (got < kBlock) return 0;
  CipherCtx c;
  if (!start(c, key_text, false)) return 0;
  uint64_t total = 0;
  for (;;) {
    const uint64_t whole = got / kBlock * kBlock;  // a final partial block is ignored
    if (whole == 0) break;
    unsigned char* out = o.room(b, whole);
    // a plaintext that did not reach the destination whole is no plaintext
    if (!out || !c.run(cipher, out, whole) || !o.put(out, whole)) return 0;
    total += whole;
    if (got % kBlock) break;
    got = next_input(src, b, &cipher, o.limit());
  }
  if (qvx_io::stopped_early(src)) return 0;
  return qvx_io::flush(dst) ? total : 0;
}
