// The address-text parser field by field, and the address records made from its fields.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/qvx_sock.h"
#include "comm/qvx_uri.h"
#include "log_capture.h"

namespace {

std::string field(const char* s) { return s ? s : "(null)"; }

struct UriCase {
  const char* text;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  const char* port;
  const char* path;
  const char* query;
  const char* fragment;
  int bracketed;
};

TEST(UriParse, Fields) {
  const char* N = nullptr;
  const UriCase cases[] = {
      {"udp://user:pass@host:8888/p?q#f", "udp", "user", "pass", "host", "8888", "/p", "q", "#f", 0},
      {"unix:/tmp/s", "unix", N, N, N, N, "/tmp/s", N, N, 0},
      {"127.0.0.1:8888", N, N, N, "127.0.0.1", "8888", N, N, N, 0},
      {"localhost:8888", N, N, N, "localhost", "8888", N, N, N, 0},
      {":8888", N, N, N, N, "8888", N, N, N, 0},
      {"myhost:8888", "myhost", N, N, N, N, "8888", N, N, 0},
      {"[::1]:9000", N, N, N, "::1", "9000", N, N, N, 1},
      {"udp://[fe80::1]:5/x", "udp", N, N, "fe80::1", "5", "/x", N, N, 1},
      {"udp://host", "udp", N, N, "host", N, N, N, N, 0},
      {"udp://me@host:1", "udp", "me", N, "host", "1", N, N, N, 0},
      {"udp://h:1:2", "udp", N, N, "h", "2", N, N, N, 0},  // the port restarts after a second ':'
      {"  \t127.0.0.1:80", N, N, N, "127.0.0.1", "80", N, N, N, 0},
      {"10.0.0.1:80\nnext line", N, N, N, "10.0.0.1", "80", N, N, N, 0},
      {"a.b:80\r", N, N, N, "a.b", "80", N, N, N, 0},
      {"host:80", "host", N, N, N, N, "80", N, N, 0},       // no dot, not localhost: scheme and path
      {"host\\path", N, N, N, "host", N, "path", N, N, 0},  // a backslash never starts the path
      {"host/./x", N, N, N, "host", N, "./x", N, N, 0},
      {"a.b/p?x=1#top", N, N, N, "a.b", N, "/p", "x=1", "#top", 0},
      {"a:b:c", "a", N, N, N, N, "b:c", N, N, 0},
      {"localhost", N, N, N, "localhost", N, N, N, N, 0},
      {"", N, N, N, N, N, N, N, N, 0},
      {"   ", N, N, N, "   ", N, N, N, N, 0},  // only blanks: parsing starts at the beginning
  };
  for (const auto& c : cases) {
    QVX_URI u{};
    QVX_URI_Parse(&u, c.text, strlen(c.text));
    SCOPED_TRACE(c.text);
    EXPECT_EQ(field(u.scheme), field(c.scheme));
    EXPECT_EQ(field(u.user), field(c.user));
    EXPECT_EQ(field(u.password), field(c.password));
    EXPECT_EQ(field(u.host), field(c.host));
    EXPECT_EQ(field(u.port), field(c.port));
    EXPECT_EQ(field(u.path), field(c.path));
    EXPECT_EQ(field(u.query), field(c.query));
    EXPECT_EQ(field(u.fragment), field(c.fragment));
    EXPECT_EQ(u.bracketed, c.bracketed);
    free(u.buffer);
  }
}

TEST(UriParse, LocalPathsPointIntoTheText) {
  for (const char* text : {"./sock", "/tmp/sock", "~/sock", "  /tmp/sock"}) {
    QVX_URI u{};
    QVX_URI_Parse(&u, text, strlen(text));
    EXPECT_EQ(u.buffer, nullptr);
    EXPECT_EQ(u.path, text + strspn(text, " ")) << text;
    EXPECT_EQ(u.host, nullptr);
  }
}

// The given length ends the text even where no zero byte follows.
TEST(UriParse, LengthEndsTheText) {
  const char text[] = {'a', '.', 'b', 'c', ':', '8', '0', '9', '9'};
  QVX_URI u{};
  QVX_URI_Parse(&u, text, 7);
  EXPECT_EQ(field(u.host), "a.bc");
  EXPECT_EQ(field(u.port), "80");
  free(u.buffer);
}

TEST(UriParse, SkipBlanks) {
  const char* text = " \t\nx ";
  const char* p = text;
  skip_uri_blanks(&p, text + 5);
  EXPECT_EQ(p, text + 3);
  const char* blanks = "   ";
  p = blanks;
  skip_uri_blanks(&p, blanks + 3);
  EXPECT_EQ(p, blanks);
}

struct AddressCase {
  const char* text;
  int size;
  int family;
  const char* shown;
};

TEST(SockAddress, FromText) {
  const AddressCase cases[] = {
      {"127.0.0.1:8888", 16, AF_INET, "127.0.0.1:8888"},
      {"localhost:8888", 16, AF_INET, "127.0.0.1:8888"},
      {":8888", 16, AF_INET, "0.0.0.0:8888"},
      {"[::1]:9000", 28, AF_INET6, "[::1]:9000"},
      {"[]:9000", 28, AF_INET6, "[::]:9000"},  // any address of its own family
      {"myhost:8888", 110, AF_UNIX, "8888"},   // scheme myhost, path 8888
      {"./sock", 110, AF_UNIX, "./sock"},
      {"/tmp/sock", 110, AF_UNIX, "/tmp/sock"},
      {"unix:/tmp/s", 110, AF_UNIX, "/tmp/s"},
      {"host.example", 0, 0, ""},  // a host without a port gives no address
      {"", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    sockaddr* a = nullptr;
    EXPECT_EQ(AllocSockAddressFromURIString(&a, c.text), c.size);
    if (c.size == 0) {
      EXPECT_EQ(a, nullptr);
      continue;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sa_family, c.family);
    EXPECT_EQ(qvx_sockaddr_get_size(a), c.size);
    char shown[128];
    EXPECT_EQ(qvx_sockaddr_to_str(shown, sizeof shown, a), int(strlen(c.shown)));
    EXPECT_STREQ(shown, c.shown);
    free(a);
  }
}

TEST(SockAddress, LocalPathLimit) {
  qvx_test::LogCapture log;
  sockaddr* a = nullptr;
  const std::string longest(107, 'p'), too_long(108, 'p');
  EXPECT_EQ(qvx_sockaddr_alloc_for_unix(&a, ("/" + longest.substr(1)).c_str()), 110);
  EXPECT_TRUE(log.contains('i', "UDS: /" + longest.substr(1)));
  free(a);
  a = nullptr;
  EXPECT_EQ(qvx_sockaddr_alloc_for_unix(&a, ("/" + too_long.substr(1)).c_str()), -1);
  EXPECT_EQ(a, nullptr);
  EXPECT_TRUE(log.contains('X', "Path is too long for AF_UNIX socket"));
  EXPECT_EQ(AllocSockAddressFromURIString(&a, ("/" + too_long.substr(1)).c_str()), -1);
}

TEST(SockAddress, ReleasesTheOldRecordFirst) {
  sockaddr* a = nullptr;
  ASSERT_EQ(AllocSockAddressFromURIString(&a, "127.0.0.1:1"), 16);
  EXPECT_EQ(AllocSockAddressFromURIString(&a, "no-port-here.example"), 0);  // old record freed
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(AllocSockAddressFromURI(&a, nullptr), 0);
}

TEST(SockAddress, TextOfOtherRecords) {
  EXPECT_EQ(qvx_sockaddr_to_str(nullptr, 0, nullptr), 0);
  sockaddr odd{};
  odd.sa_family = 99;
  char shown[32];
  qvx_sockaddr_to_str(shown, sizeof shown, &odd);
  EXPECT_STREQ(shown, "Unknown AF 99");
  sockaddr* a = nullptr;
  ASSERT_EQ(qvx_sockaddr_alloc_for_inet(&a, "127.0.0.1", 8888, AF_INET), 16);
  char small[6];
  EXPECT_EQ(qvx_sockaddr_to_str(small, sizeof small, a), 14);  // snprintf's count; text cut
  EXPECT_STREQ(small, "127.0");
  free(a);
}

}  // namespace
