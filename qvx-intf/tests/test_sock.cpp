// Socket records over loopback and local datagram sockets: round trips, non-blocking receive,
// binding errors and what closing leaves behind in the file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "comm/qvx_sock.h"
#include "log_capture.h"

namespace {

bool wait_readable(const QVX_SOCK* s, int ms = 2000) {
  pollfd p{s->handle, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

int local_port(const QVX_SOCK* s) {
  sockaddr_in6 a{};
  qvx_sock_get_addr(s->handle, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return ntohs(a.sin6_port);  // sin_port and sin6_port share their place
}

bool blocking(const QVX_SOCK* s) { return !(fcntl(s->handle, F_GETFL) & O_NONBLOCK); }

// A temporary folder that is removed with what is left in it.
struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/qvx-sock-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
};

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void round_trip(QVX_SOCK* server, QVX_SOCK* client, const char* expect_from_prefix) {
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(udp_send(client, "hello", 5), 5);
  ASSERT_TRUE(wait_readable(server));
  char buffer[64];
  char from_storage[128] = {};
  auto* from = reinterpret_cast<sockaddr*>(from_storage);
  EXPECT_EQ(udp_get(server, buffer, sizeof buffer, from), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  if (expect_from_prefix) {
    char shown[128];
    qvx_sockaddr_to_str(shown, sizeof shown, from);
    EXPECT_EQ(std::string(shown).rfind(expect_from_prefix, 0), 0u) << shown;
  }
}

TEST(UdpSocket, RoundTripOverIpv4Loopback) {
  QVX_SOCK* server = udp_server("127.0.0.1:0");
  ASSERT_NE(server, nullptr);
  EXPECT_FALSE(blocking(server));
  QVX_SOCK* client = udp_open(local_port(server), "127.0.0.1");
  round_trip(server, client, "127.0.0.1:");
  EXPECT_EQ(udp_close(client), 0);
  EXPECT_EQ(udp_close(server), 0);
}

TEST(UdpSocket, RoundTripOverIpv6Loopback) {
  QVX_SOCK* server = udp_server("[::1]:0");
  if (!server) GTEST_SKIP() << "no IPv6 loopback here";
  const std::string to = "[::1]:" + std::to_string(local_port(server));
  QVX_SOCK* client = udp_open_uri(to.c_str());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->addr->sa_family, AF_INET6);
  round_trip(server, client, "[::1]:");
  udp_close(client);
  udp_close(server);
}

TEST(UdpSocket, NothingPendingAnswersAtOnce) {
  QVX_SOCK* server = udp_server("127.0.0.1:0");
  ASSERT_NE(server, nullptr);
  char buffer[8];
  errno = 0;
  EXPECT_EQ(QVX_SOCK_recvfrom(server, buffer, sizeof buffer, nullptr), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  udp_close(server);
}

TEST(LocalSocket, RoundTripAndTheFileGoesOnClose) {
  TempDir dir;
  const std::string path = dir.path + "/log.sock";
  qvx_test::LogCapture log;
  QVX_SOCK* server = udp_server(path.c_str());
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(exists(path));
  QVX_SOCK* client = udp_open_uri(path.c_str());
  round_trip(server, client, nullptr);
  udp_close(client);  // never bound: nothing to delete, nothing said
  EXPECT_FALSE(log.contains_text('!', "abstract"));
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(udp_close(server), 0);
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(log.contains('*', "UDS file '" + path + "' deleted successfully.")) << log.dump();
}

TEST(LocalSocket, StaleSocketFileIsReplaced) {
  TempDir dir;
  const std::string path = dir.path + "/s";
  QVX_SOCK first;
  QVX_SOCK_init(&first);
  ASSERT_EQ(QVX_SOCK_bind_unix(&first, path.c_str()), 0);
  close(first.handle);  // leaves the socket file behind, as a crashed program would
  first.handle = -1;
  ASSERT_TRUE(exists(path));
  QVX_SOCK* server = udp_server(path.c_str());
  ASSERT_NE(server, nullptr);
  QVX_SOCK* client = udp_open_uri(path.c_str());
  round_trip(server, client, nullptr);
  udp_close(client);
  udp_close(server);
  QVX_SOCK_free(&first);
}

// "myhost:8888" names a local socket "8888": a plain file of that name is never deleted, and
// the bind fails instead.
TEST(LocalSocket, PlainFileOfTheSameNameIsKept) {
  TempDir dir;
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  std::ofstream("8888") << "keep me";
  qvx_test::LogCapture log;
  QVX_SOCK s;
  QVX_SOCK_init(&s);
  EXPECT_EQ(qvx_sock_server(&s, "myhost:8888", 1, SOCK_DGRAM, 0), EADDRINUSE);
  EXPECT_EQ(s.handle, -1);
  EXPECT_TRUE(log.contains('X', std::string("bind failed(98) - ") + strerror(EADDRINUSE))) << log.dump();
  std::string content;
  std::getline(std::ifstream("8888"), content);
  EXPECT_EQ(content, "keep me");
  QVX_SOCK_free(&s);  // closing a socket that never bound deletes nothing either
  std::getline(std::ifstream("8888"), content);
  EXPECT_EQ(content, "keep me");
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(SocketRecord, BlockingSocketForAnAddressIsReady) {
  sockaddr* a = nullptr;
  ASSERT_EQ(qvx_sockaddr_alloc_for_inet(&a, "127.0.0.1", 0, AF_INET), 16);
  QVX_SOCK s;
  QVX_SOCK_init(&s);
  EXPECT_EQ(qvx_sock_for_addr(&s, a, 0, SOCK_DGRAM, IPPROTO_UDP), 0);
  ASSERT_GE(s.handle, 0);
  EXPECT_TRUE(blocking(&s));
  EXPECT_EQ(qvx_sock_for_addr(&s, a, 1, SOCK_DGRAM, IPPROTO_UDP), 0);  // replaces the socket
  EXPECT_FALSE(blocking(&s));
  EXPECT_EQ(QVX_SOCK_set_nonblock(&s, 0), 0);
  EXPECT_TRUE(blocking(&s));
  EXPECT_EQ(qvx_sock_bind(&s, a), 0);
  QVX_SOCK_free(&s);
  EXPECT_EQ(s.handle, -1);
  free(a);
}

TEST(SocketRecord, BindErrorsCloseTheSocket) {
  qvx_test::LogCapture log;
  QVX_SOCK* first = QVX_SOCK_new();
  ASSERT_EQ(QVX_SOCK_bind_inet(first, "127.0.0.1", 0, AF_INET), 0);
  QVX_SOCK* second = QVX_SOCK_new();
  EXPECT_EQ(QVX_SOCK_bind_inet(second, "127.0.0.1", local_port(first), AF_INET), EADDRINUSE);
  EXPECT_EQ(second->handle, -1);
  EXPECT_TRUE(log.contains('X', std::string("bind() error! - ") + strerror(EADDRINUSE) + " (98)"))
      << log.dump();
  QVX_SOCK_delete(second);
  QVX_SOCK_delete(first);
}

TEST(SocketRecord, ReusedAddressBinds) {
  QVX_SOCK* s = udp_open(0, "127.0.0.1");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(udp_bind(s), 0);
  EXPECT_GT(local_port(s), 0);
  udp_close(s);
}

TEST(SocketRecord, NullAndClosedRecords) {
  QVX_SOCK closed;
  QVX_SOCK_init(&closed);
  char b[4];
  EXPECT_EQ(udp_send(nullptr, "x", 1), 0);
  EXPECT_EQ(udp_get(nullptr, b, 4, nullptr), -1);
  EXPECT_EQ(udp_close(nullptr), -1);
  EXPECT_EQ(qvx_sock_close(nullptr), -1);
  EXPECT_EQ(udp_bind(nullptr), -303);
  EXPECT_EQ(QVX_SOCK_set_nonblock(&closed, 1), -1);
  EXPECT_EQ(qvx_sock_bind(&closed, nullptr), -1);
  EXPECT_EQ(QVX_SOCK_bind(&closed), -1);  // no address
  EXPECT_EQ(qvx_sock_close(&closed), 0);
  EXPECT_EQ(udp_open_uri("host.example"), nullptr);  // no address in the text
  EXPECT_EQ(udp_server(""), nullptr);
  EXPECT_EQ(QVX_SOCK_Startup(), 0);
  EXPECT_EQ(QVX_SOCK_Cleanup(0), 0);
}

}  // namespace
