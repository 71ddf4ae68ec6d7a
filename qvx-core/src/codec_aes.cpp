// Whole-stream AES-256-ECB over OpenSSL's block cipher: each 16-byte block on its own, the
// last plaintext block filled with blanks.
#include <openssl/evp.h>

#include <cstring>

#include "codec.h"
#include "stream.h"
#include "stream_io.h"

namespace {

constexpr int kBlock = 16;

void make_key(const char* text, unsigned char key[32]) {
  std::memset(key, 0, 32);
  if (!text) return;
  for (int i = 0; i < 32 && text[i]; ++i) key[i] = static_cast<unsigned char>(text[i]);
}

// Fills the block as far as the stream gives bytes, so a short read in the middle of a
// stream never inserts padding into the plaintext.
uint64_t read_block(QVX_STREAM* s, unsigned char* block) { return qvx_io::read_full(s, block, kBlock); }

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
  bool block(const unsigned char* in, unsigned char* out) {
    int n = 0;
    return EVP_CipherUpdate(ctx, out, &n, in, kBlock) == 1 && n == kBlock;
  }
};

}  // namespace

uint64_t aes_encrypt(QVX_STREAM* dst, const char* key_text, QVX_STREAM* src) {
  if (!writable(dst) || !readable(src)) return 0;
  unsigned char key[32];
  make_key(key_text, key);
  unsigned char block[kBlock], out[kBlock];
  std::memset(block, ' ', kBlock);
  uint64_t total = read_block(src, block);
  if (total == 0) return 0;
  CipherCtx c;
  bool ok = c.init(key, true);
  std::memset(key, 0, sizeof key);
  if (!ok) return 0;
  for (;;) {
    if (!c.block(block, out)) return 0;
    if (!qvx_io::write_all(dst, out, kBlock)) return 0;
    std::memset(block, ' ', kBlock);
    uint64_t n = read_block(src, block);
    if (n == 0) break;
    total += n;
  }
  if (qvx_io::stopped_early(src)) return 0;  // a failed read is no end of the plaintext
  return qvx_io::flush(dst) ? total : 0;
}

uint64_t aes_decrypt(QVX_STREAM* dst, const char* key_text, QVX_STREAM* src) {
  if (!writable(dst) || !readable(src)) return 0;
  unsigned char key[32];
  make_key(key_text, key);
  unsigned char block[kBlock], out[kBlock];
  if (read_block(src, block) < kBlock) return 0;
  CipherCtx c;
  bool ok = c.init(key, false);
  std::memset(key, 0, sizeof key);
  if (!ok) return 0;
  uint64_t total = 0;
  do {
    if (!c.block(block, out)) break;
    // a plaintext that did not reach the destination whole is no plaintext
    if (!qvx_io::write_all(dst, out, kBlock)) return 0;
    total += kBlock;
  } while (read_block(src, block) == kBlock);  // a final partial block is ignored
  if (qvx_io::stopped_early(src)) return 0;
  return qvx_io::flush(dst) ? total : 0;
}
