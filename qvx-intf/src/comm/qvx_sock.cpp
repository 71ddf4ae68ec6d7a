// POSIX sockets behind the QVX_SOCK records. Address records use the system's own layouts so
// they go to the socket calls as they are.
#include "comm/qvx_sock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "system/qvx_system.h"

// Address records are allocated, copied and cast by these constants, so a system layout of another
// size must stop the build.
static_assert(sizeof(sockaddr_in) == QVX_SOCK_INET_SIZE);
static_assert(sizeof(sockaddr_in6) == QVX_SOCK_INET6_SIZE);
static_assert(sizeof(sockaddr_un) == QVX_SOCK_UNIX_SIZE);

namespace {

constexpr socklen_t kFromSize = 128;  // room udp_get's callers give for the sender's address

// The record comes zeroed, so callers fill in only the fields that matter. Whoever ends up with it
// releases it with std::free.
sockaddr* alloc_record(int size) {
  void* p = std::calloc(1, size_t(size));
  if (!p) QVX_LOG('X', "Memory allocation failed");
  return static_cast<sockaddr*>(p);
}

int any_address(sockaddr** out, int port, int family) {
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(alloc_record(QVX_SOCK_INET6_SIZE));
    if (!a) return -1;
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(uint16_t(port));
    a->sin6_addr = in6addr_any;
    *out = reinterpret_cast<sockaddr*>(a);
    return QVX_SOCK_INET6_SIZE;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(alloc_record(QVX_SOCK_INET_SIZE));
  if (!a) return -1;
  a->sin_family = AF_INET;
  a->sin_port = htons(uint16_t(port));
  *out = reinterpret_cast<sockaddr*>(a);
  return QVX_SOCK_INET_SIZE;
}

// The first IPv4 or IPv6 answer of the resolver as a record with the port; 0 when none.
int first_inet_answer(sockaddr** out, const addrinfo* answers, int port, bool* out_of_memory) {
  for (const addrinfo* ai = answers; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    const int size = ai->ai_family == AF_INET ? QVX_SOCK_INET_SIZE : QVX_SOCK_INET6_SIZE;
    sockaddr* a = alloc_record(size);
    if (!a) {
      *out_of_memory = true;
      return 0;
    }
    // The resolver was asked without a service, so the copied record has no useful port until the
    // lines below set it.
    std::memcpy(a, ai->ai_addr, size_t(size));
    if (ai->ai_family == AF_INET)
      reinterpret_cast<sockaddr_in*>(a)->sin_port = htons(uint16_t(port));
    else
      reinterpret_cast<sockaddr_in6*>(a)->sin6_port = htons(uint16_t(port));
    *out = a;
    return size;
  }
  return 0;
}

bool is_socket_file(const char* path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link that points to a socket does not count and is
  // left in place.
  return lstat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A socket bound to a local path leaves its file behind; it goes with the socket. Only a socket
// file is ever removed, whatever the path names.
void remove_socket_file(int handle) {
  sockaddr_un a{};
  socklen_t length = sizeof a;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sun_family != AF_UNIX) return;
  if (length <= offsetof(sockaddr_un, sun_path)) return;  // never bound
  if (a.sun_path[0] == 0) {
    QVX_LOG('!', "UDS abstract namespace socket, no file to delete.");
    return;
  }
  if (!is_socket_file(a.sun_path)) return;
  if (unlink(a.sun_path) == 0)
    QVX_LOG('*', "UDS file '%s' deleted successfully.", a.sun_path);
  else
    QVX_LOG('X', "unlink failed");
}

// A non-blocking datagram socket of the family into a closed record: 0 or the error.
int open_datagram(QVX_SOCK* sock, int family) {
  sock->handle = socket(family, SOCK_DGRAM, 0);
  if (sock->handle < 0) {
    // errno is saved first because the logging call may change it.
    const int e = errno;
    QVX_LOG('X', "Cannot create socket(%d) - %s", e, strerror(e));
    return e;
  }
  uint32_t on = 1;
  const int r = qvx_sock_ioctl(sock->handle, FIONBIO, &on);
  if (r != 0) {
    QVX_LOG('X', "Cannot switch to nonblock mode");
    qvx_sock_close(sock);
    return r;
  }
  return 0;
}

// Lets the open functions release a half-built record and answer null in one statement.
QVX_SOCK* drop(QVX_SOCK* sock) {
  QVX_SOCK_delete(sock);
  return nullptr;
}

}  // namespace

// POSIX sockets need no process-wide setup, so this merely reports success.
int QVX_SOCK_Startup() { return 0; }

// A nonzero status ends the process with that exit code; the function returns only for 0.
int QVX_SOCK_Cleanup(int status) {
  if (status != 0) std::exit(status);
  return 0;
}

// Answers the size of a new record, or -1 with *out untouched. A null or empty host skips the
// resolver and gives the wildcard address. Family 0 accepts IPv4 and IPv6 alike, and the first
// suitable answer wins.
int qvx_sockaddr_alloc_for_inet(sockaddr** out, const char* host, int port, int family) {
  if (!out) return -1;
  if (!host || !*host) return any_address(out, port, family);
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answers = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &answers) != 0) {
    QVX_LOG('X', "Cannot resolve host: %s", host);
    return -1;
  }
  bool out_of_memory = false;
  const int size = first_inet_answer(out, answers, port, &out_of_memory);
  // The chosen address has been copied into its own record, so the resolver's list can go now.
  freeaddrinfo(answers);
  if (size > 0) return size;
  if (!out_of_memory) QVX_LOG('X', "No suitable address found for host: %s", host);
  return -1;
}

int qvx_sockaddr_alloc_for_unix(sockaddr** out, const char* path) {
  if (!out || !path) return -1;
  const size_t length = strlen(path);
  // The comparison keeps a byte for the terminating zero: on Linux, where sun_path has 108 bytes,
  // a path of 107 characters is the longest that fits.
  if (length >= sizeof(sockaddr_un::sun_path)) {
    QVX_LOG('X', "Path is too long for AF_UNIX socket");
    return -1;
  }
  auto* a = reinterpret_cast<sockaddr_un*>(alloc_record(QVX_SOCK_UNIX_SIZE));
  if (!a) return -1;
  a->sun_family = AF_UNIX;
  std::memcpy(a->sun_path, path, length + 1);
  *out = reinterpret_cast<sockaddr*>(a);
  QVX_LOG('i', "UDS: %s", path);
  return QVX_SOCK_UNIX_SIZE;
}

// Replaces the record in *out, which must therefore be null or come from malloc or calloc on
// entry. A port selects an internet address, even without a host; a host without a port yields
// none; a path alone selects a local socket. The answer is the record size, 0 when the URI names
// no address, or -1 on failure.
int AllocSockAddressFromURI(sockaddr** out, const QVX_URI* uri) {
  if (!out) return -1;
  std::free(*out);
  *out = nullptr;
  if (!uri) return 0;
  if (uri->port) {
    const int port = int(std::strtol(uri->port, nullptr, 10));
    return qvx_sockaddr_alloc_for_inet(out, uri->host, port, uri->bracketed ? AF_INET6 : AF_INET);
  }
  if (uri->host) return 0;
  if (uri->path) return qvx_sockaddr_alloc_for_unix(out, uri->path);
  return 0;
}

int AllocSockAddressFromURIString(sockaddr** out, const char* text) {
  QVX_URI uri{};
  if (text) QVX_URI_Parse(&uri, text, strlen(text));
  // Null text still releases the old record and answers 0. The parse buffer is freed only after
  // the address has been built from the URI.
  const int r = AllocSockAddressFromURI(out, text ? &uri : nullptr);
  std::free(uri.buffer);
  return r;
}

// Families other than AF_UNIX and AF_INET6 get the IPv4 size, so an unknown family is not reported
// here. Null gives 0.
int qvx_sockaddr_get_size(const sockaddr* addr) {
  if (!addr) return 0;
  if (addr->sa_family == AF_UNIX) return QVX_SOCK_UNIX_SIZE;
  if (addr->sa_family == AF_INET6) return QVX_SOCK_INET6_SIZE;
  return QVX_SOCK_INET_SIZE;
}

int qvx_sockaddr_to_str(char* buffer, int size, const sockaddr* addr) {
  if (!addr) return 0;
  const size_t room = size > 0 ? size_t(size) : 0;
  switch (addr->sa_family) {
    case AF_UNIX: {
      const auto* a = reinterpret_cast<const sockaddr_un*>(addr);
      // The precision bounds the read, since a sun_path filled to its last byte has no terminating
      // zero.
      return snprintf(buffer, room, "%.*s", int(sizeof a->sun_path), a->sun_path);
    }
    case AF_INET: {
      const auto* a = reinterpret_cast<const sockaddr_in*>(addr);
      // The address lies in network byte order, so its bytes in memory are already in printing
      // order on any machine.
      const auto* b = reinterpret_cast<const uint8_t*>(&a->sin_addr);
      return snprintf(buffer, room, "%d.%d.%d.%d:%d", b[0], b[1], b[2], b[3], ntohs(a->sin_port));
    }
    case AF_INET6: {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(addr);
      char text[INET6_ADDRSTRLEN];
      if (!inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) {
        QVX_LOG('X', "Invalid IPv6 address");
        return 0;
      }
      return snprintf(buffer, room, "[%s]:%d", text, ntohs(a->sin6_port));
    }
    default:
      return snprintf(buffer, room, "Unknown AF %d", addr->sa_family);
  }
}

// getsockname reports the address's full length even when it had to cut it, so an answer above
// size means addr holds only the first part.
int qvx_sock_get_addr(int handle, sockaddr* addr, int size) {
  socklen_t length = size > 0 ? socklen_t(size) : 0;
  if (getsockname(handle, addr, &length) != 0) return -1;
  return int(length);
}

int qvx_sock_ioctl(int handle, int command, uint32_t* argument) { return ioctl(handle, command, argument); }

QVX_SOCK* QVX_SOCK_new() {
  auto* sock = static_cast<QVX_SOCK*>(std::malloc(sizeof(QVX_SOCK)));
  if (sock) QVX_SOCK_init(sock);
  return sock;
}

// Overwrites the fields without releasing anything, so it is for raw memory or an emptied record.
// The handle starts at -1 because 0 is a valid descriptor.
void QVX_SOCK_init(QVX_SOCK* sock) {
  if (!sock) return;
  sock->handle = -1;
  sock->addr = nullptr;
}

// Leaves the record closed and without an address but still usable, so it can be called repeatedly
// and the bind functions can start over with it.
void QVX_SOCK_free(QVX_SOCK* sock) {
  if (!sock) return;
  qvx_sock_close(sock);
  std::free(sock->addr);
  sock->addr = nullptr;
}

void QVX_SOCK_delete(QVX_SOCK* sock) {
  QVX_SOCK_free(sock);
  std::free(sock);
}

// Closing a record that is already closed succeeds. The address stays, so the record can be opened
// again for the same one.
int qvx_sock_close(QVX_SOCK* sock) {
  if (!sock) return -1;
  if (sock->handle >= 0) {
    // This must precede close: the bound path is read back from the open handle.
    remove_socket_file(sock->handle);
    close(sock->handle);
    sock->handle = -1;
  }
  return 0;
}

int QVX_SOCK_set_nonblock(QVX_SOCK* sock, int on) {
  if (!sock || sock->handle < 0) return -1;
  uint32_t argument = on ? 1 : 0;
  const int r = qvx_sock_ioctl(sock->handle, FIONBIO, &argument);
  if (r != 0) {
    const int e = errno;
    QVX_LOG('X', "qvx_sock_ioctl failed(%d) - %s", e, strerror(e));
  }
  return r;
}

// Binds to the record's own address, opening a non-blocking datagram socket only when none is
// open. Answers 0, -1 for a missing record or address, or the error of the failing step.
int QVX_SOCK_bind(QVX_SOCK* sock) {
  if (!sock || !sock->addr) return -1;
  if (sock->handle < 0) {
    if (const int r = open_datagram(sock, sock->addr->sa_family)) return r;
  }
  if (bind(sock->handle, sock->addr, socklen_t(qvx_sockaddr_get_size(sock->addr))) != 0) {
    const int e = errno;
    QVX_LOG('X', "bind() error! - %s (%d)", strerror(e), e);
    // The failed bind left a new socket without a name, so this close finds no path and does not
    // delete a file that another socket has there.
    qvx_sock_close(sock);
    return e;
  }
  return 0;
}

// Whatever the record held is closed and freed first, so a failure leaves it without the old
// socket. A null host binds to the wildcard address.
int QVX_SOCK_bind_inet(QVX_SOCK* sock, const char* host, int port, int family) {
  if (!sock) return -1;
  QVX_SOCK_free(sock);
  if (qvx_sockaddr_alloc_for_inet(&sock->addr, host, port, family) < 0) return -1;
  return QVX_SOCK_bind(sock);
}

// Unlike qvx_sock_server, this does not clear away an existing file at the path; bind then fails
// with EADDRINUSE.
int QVX_SOCK_bind_unix(QVX_SOCK* sock, const char* path) {
  if (!sock) return -1;
  QVX_SOCK_free(sock);
  if (qvx_sockaddr_alloc_for_unix(&sock->addr, path) < 0) return -1;
  return QVX_SOCK_bind(sock);
}

// Opens a socket of addr's family without binding it or storing addr in the record. addr may be
// the record's own address, as in udp_open, because the close below leaves that in place.
int qvx_sock_for_addr(QVX_SOCK* sock, const sockaddr* addr, uint8_t nonblock, int type, int protocol) {
  if (!sock || !addr) return -1;
  qvx_sock_close(sock);
  sock->handle = socket(addr->sa_family, type, protocol);
  if (sock->handle < 0) {
    const int e = errno;
    QVX_LOG('X', "Cannot create socket(%d) - %s", e, strerror(e));
    return e;
  }
  if (!nonblock) return 0;
  uint32_t on = 1;
  const int r = qvx_sock_ioctl(sock->handle, FIONBIO, &on);
  if (r != 0) {
    const int e = errno;
    QVX_LOG('X', "Cannot switch to nonblock mode(%d) - %s", e, strerror(e));
    qvx_sock_close(sock);
    return r;
  }
  return 0;
}

// Needs a handle that is already open and takes the address from the caller, where QVX_SOCK_bind
// uses the record's own and opens on demand. A failure closes the socket.
int qvx_sock_bind(QVX_SOCK* sock, const sockaddr* addr) {
  if (!sock || sock->handle < 0 || !addr) return -1;
  if (bind(sock->handle, addr, socklen_t(qvx_sockaddr_get_size(addr))) != 0) {
    const int e = errno;
    QVX_LOG('X', "bind failed(%d) - %s", e, strerror(e));
    qvx_sock_close(sock);
    return e;
  }
  return 0;
}

int qvx_sock_server(QVX_SOCK* sock, const char* text, uint8_t nonblock, int type, int protocol) {
  if (!sock) return -1;
  sockaddr* addr = nullptr;
  const int size = AllocSockAddressFromURIString(&addr, text);
  // A size of 0 means the text names no address: the answer is 0 although no socket was opened, so
  // callers must also look at the handle, as udp_server does.
  if (size <= 0) return size;
  int r = qvx_sock_for_addr(sock, addr, nonblock, type, protocol);
  if (r == 0) {
    const auto* local = reinterpret_cast<const sockaddr_un*>(addr);
    // A socket file left from an earlier run would make bind fail. A file of another kind stays,
    // and bind reports the error.
    if (addr->sa_family == AF_UNIX && is_socket_file(local->sun_path)) unlink(local->sun_path);
    r = qvx_sock_bind(sock, addr);
  }
  // The address served only to open and bind; it never enters the record, so a server from
  // udp_server has no default destination.
  std::free(addr);
  return r;
}

// The resolved address stays in the record as the destination that udp_send uses; the socket
// itself is not bound.
QVX_SOCK* udp_open(int port, const char* host) {
  QVX_SOCK* sock = QVX_SOCK_new();
  if (!sock) return nullptr;
  if (qvx_sockaddr_alloc_for_inet(&sock->addr, host, port, 0) < 0) return drop(sock);
  if (qvx_sock_for_addr(sock, sock->addr, 1, SOCK_DGRAM, IPPROTO_UDP) != 0) return drop(sock);
  return sock;
}

QVX_SOCK* udp_open_uri(const char* text) {
  QVX_SOCK* sock = QVX_SOCK_new();
  if (!sock) return nullptr;
  if (AllocSockAddressFromURIString(&sock->addr, text) <= 0) return drop(sock);
  // Local sockets do not accept the UDP protocol number, so they get the default protocol 0.
  const int protocol = sock->addr->sa_family == AF_UNIX ? 0 : IPPROTO_UDP;
  if (qvx_sock_for_addr(sock, sock->addr, 1, SOCK_DGRAM, protocol) != 0) return drop(sock);
  return sock;
}

QVX_SOCK* udp_server(const char* text) {
  QVX_SOCK* sock = QVX_SOCK_new();
  if (!sock) return nullptr;
  if (qvx_sock_server(sock, text, 1, SOCK_DGRAM, 0) != 0 || sock->handle < 0) return drop(sock);
  return sock;
}

int udp_bind(QVX_SOCK* sock) {
  if (!sock) return -303;
  // The socket is opened here rather than in QVX_SOCK_bind because SO_REUSEADDR has to be set
  // before the bind to take effect.
  if (sock->handle < 0 && sock->addr) {
    if (const int r = open_datagram(sock, sock->addr->sa_family)) return r;
  }
  if (sock->handle >= 0) {
    const int on = 1;
    setsockopt(sock->handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  return QVX_SOCK_bind(sock);
}

// Sends one datagram to the record's address and leaves reporting to the caller. On a non-blocking
// socket a full send buffer gives -1 at once instead of waiting.
int udp_send_quiet(QVX_SOCK* sock, const void* data, int length) {
  if (!sock || sock->handle < 0 || length < 0) return -1;
  return int(sendto(sock->handle, data, size_t(length), 0, sock->addr,
                    socklen_t(qvx_sockaddr_get_size(sock->addr))));
}

int udp_send(QVX_SOCK* sock, const char* data, int length) {
  if (!sock) return 0;
  const int sent = udp_send_quiet(sock, data, length);
  if (sent < length) QVX_LOG('X', "sendto failed");
  return sent;
}

// Takes one datagram; bytes beyond size are lost. On a non-blocking socket -1 can simply mean that
// nothing is waiting, and 0 is an empty datagram. A non-null from needs room for kFromSize bytes,
// whatever address family is expected.
int udp_get(QVX_SOCK* sock, char* buffer, int size, sockaddr* from) {
  if (!sock || sock->handle < 0 || size < 0) return -1;
  socklen_t length = kFromSize;
  return int(recvfrom(sock->handle, buffer, size_t(size), 0, from, from ? &length : nullptr));
}

int QVX_SOCK_recvfrom(QVX_SOCK* sock, char* buffer, int size, sockaddr* from) {
  return udp_get(sock, buffer, size, from);
}

// Releases what QVX_SOCK_delete does but also answers a result. The record itself is freed, so it
// must come from the heap and the pointer is dead afterwards.
int udp_close(QVX_SOCK* sock) {
  if (!sock) return -1;
  const int r = qvx_sock_close(sock);
  std::free(sock->addr);
  std::free(sock);
  return r;
}
