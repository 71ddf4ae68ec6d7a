// qvsvm-pack: encrypts a plain configuration or shader file into the core's package form
// (AES-256 ECB, last block padded with blanks), or decrypts one, with the package key.
//   qvsvm-pack encrypt <plain> <package>
//   qvsvm-pack decrypt <package> <plain>
// The key is QVSVM_PACKAGE_KEY of the environment when set, else the build's key.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "../host/qvsvm_file_bounds.h"
#include "codec.h"
#include "stream.h"
#include "tool_main.h"

const char* PackageKey();

namespace {

int usage() {
  fprintf(stderr, "usage: qvsvm-pack encrypt|decrypt <input> <output>\n");
  return 2;
}

int run(int argc, char** argv) {
  if (argc != 4) return usage();
  const bool encrypt = strcmp(argv[1], "encrypt") == 0;
  if (!encrypt && strcmp(argv[1], "decrypt") != 0) return usage();
  QVX_STREAM* in = new_file_stream(argv[2], "rb");
  if (!in) {
    fprintf(stderr, "qvsvm-pack: cannot open %s\n", argv[2]);
    return 1;
  }
  const int64_t size = stream_size_within(in, kMaxPackageBytes, argv[2], encrypt ? "plain file" : "package");
  if (size < 0) {
    fprintf(stderr, "qvsvm-pack: %s has more than the %llu bytes of a package\n", argv[2],
            (unsigned long long)kMaxPackageBytes);
    delete_stream(in);
    return 1;
  }
  if (!encrypt && size % 16 != 0) {
    fprintf(stderr, "qvsvm-pack: %s is no package (size %lld is no multiple of 16)\n", argv[2],
            (long long)size);
    delete_stream(in);
    return 1;
  }
  // A committed save by what the output is: a failure leaves an existing output whole.
  QVX_STREAM* out = new_file_stream(argv[3], "wb");
  if (!out) {
    fprintf(stderr, "qvsvm-pack: cannot write %s: %s\n", argv[3], strerror(errno));
    delete_stream(in);
    return 1;
  }
  const uint64_t done = encrypt ? aes_encrypt(out, PackageKey(), in) : aes_decrypt(out, PackageKey(), in);
  delete_stream(in);
  if (!file_stream_finish(out, done == (uint64_t)size)) {
    fprintf(stderr, "qvsvm-pack: %s of %s failed\n", encrypt ? "encryption" : "decryption", argv[2]);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunToolMain("qvsvm-pack", run, argc, argv); }
