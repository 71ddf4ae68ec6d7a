// AES-256-ECB of 1 MB in memory: aes_encrypt from one memory stream into another against
// OpenSSL's EVP interface over the whole buffer at once (the same key and blank padding), the
// floor of what any stream encryption over it can reach.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "codec.h"
#include "stream.h"
#include "svec.h"

#ifdef QVX_BENCH_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

constexpr size_t kBytes = size_t(1) << 20;
const char* const kKey = "0123456789abcdef0123456789abcdef";

const std::vector<uint8_t>& plain() {
  static const std::vector<uint8_t> p = [] {
    std::vector<uint8_t> v(kBytes);
    std::mt19937 rng(9);
    for (auto& b : v) b = uint8_t(rng());
    return v;
  }();
  return p;
}

// The destination array is written over on every call, as the peer's output buffer is: both
// sides encipher into memory that already exists.
void BM_Aes256Encrypt_qvx(benchmark::State& state) {
  void* source = svec_from_array(plain().data(), kBytes, 1);
  void* out = svec_alloc(kBytes, 1);
  for (auto _ : state) {
    void* src_bytes = svec_share(source);
    QVX_STREAM* src = new_memory_stream(&src_bytes);
    QVX_STREAM* dst = new_memory_stream(&out);
    benchmark::DoNotOptimize(aes_encrypt(dst, kKey, src));
    delete_stream(src);
    delete_stream(dst);
    svec_free(&src_bytes);
  }
  svec_free(&out);
  svec_free(&source);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Aes256Encrypt_qvx);

#ifdef QVX_BENCH_HAVE_OPENSSL
void BM_Aes256Encrypt_openssl(benchmark::State& state) {
  unsigned char key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(kKey[i]);
  std::vector<unsigned char> out(kBytes);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, plain().data(), int(kBytes));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Aes256Encrypt_openssl);
#endif

}  // namespace
