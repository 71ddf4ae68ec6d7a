// Parses arbitrary bytes as an address text through the given length. Every field lies inside the
// parser's copy or, for a local path, inside the input (which then runs to its zero byte);
// records made without the resolver print as text and free cleanly.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/qvx_sock.h"
#include "comm/qvx_uri.h"

namespace {

void check_inside(const char* field, const char* begin, size_t size) {
  if (!field) return;
  if (field < begin || field >= begin + size) abort();
  if (!memchr(field, 0, size_t(begin + size - field))) abort();  // terminated inside
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  QVX_URI u{};
  QVX_URI_Parse(&u, text.data(), size);
  if (u.buffer) {
    const size_t copy_size = size + 3;
    for (const char* f : {u.scheme, u.user, u.password, u.host, u.port, u.path, u.query, u.fragment})
      check_inside(f, u.buffer, copy_size);
  } else if (u.path) {
    if (u.path < text.data() || u.path >= text.data() + text.size()) abort();
  }
  // the resolver is left out: random host names would go to the network
  if (!u.port || !u.host) {
    sockaddr* a = nullptr;
    const int n = AllocSockAddressFromURI(&a, &u);
    if (n > 0) {
      if (!a || qvx_sockaddr_get_size(a) != n) abort();
      char shown[128];
      qvx_sockaddr_to_str(shown, sizeof shown, a);
    }
    free(a);
  }
  free(u.buffer);
  return 0;
}
