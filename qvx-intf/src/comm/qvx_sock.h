#pragma once
// Datagram and local sockets over the POSIX socket calls. Address records are heap blocks in the
// system's layouts (sockaddr_in 16 bytes, sockaddr_in6 28, sockaddr_un 110) released with
// free(); their size follows from their family. Errors are logged at 'X' with errno's number
// and text and answered as -1, error numbers or null records.
#include <sys/socket.h>

#include <cstdint>

#include "comm/qvx_uri.h"
#include "qvx_intf_api.h"

constexpr int QVX_SOCK_UNIX_SIZE = 110;
constexpr int QVX_SOCK_INET6_SIZE = 28;
constexpr int QVX_SOCK_INET_SIZE = 16;

struct QVX_SOCK {
  int handle;      // -1 when closed
  sockaddr* addr;  // owned; null when none
};

// The socket library needs no start-up here; both answer 0. A non-zero status given to the
// clean-up ends the process with that status.
QVX_INTF_API int QVX_SOCK_Startup();
QVX_INTF_API int QVX_SOCK_Cleanup(int status);

// --- address records ---
// Host and port (family AF_INET, AF_INET6 or 0 for either); no host gives the any address.
// Answers the record size, -1 on failure.
QVX_INTF_API int qvx_sockaddr_alloc_for_inet(sockaddr** out, const char* host, int port, int family);
// A path of at most 107 bytes; answers 110, -1 on failure.
QVX_INTF_API int qvx_sockaddr_alloc_for_unix(sockaddr** out, const char* path);
// Releases *out first. A port gives an IPv4 address (IPv6 when the host was bracketed); a host
// without a port gives no address (0); otherwise a path gives a local address; otherwise 0.
QVX_INTF_API int AllocSockAddressFromURI(sockaddr** out, const QVX_URI* uri);
QVX_INTF_API int AllocSockAddressFromURIString(sockaddr** out, const char* text);
QVX_INTF_API int qvx_sockaddr_get_size(const sockaddr* addr);
// Path, "a.b.c.d:port", "[v6]:port" or "Unknown AF n"; characters written, 0 for no record.
QVX_INTF_API int qvx_sockaddr_to_str(char* buffer, int size, const sockaddr* addr);
QVX_INTF_API int qvx_sock_get_addr(int handle, sockaddr* addr, int size);
QVX_INTF_API int qvx_sock_ioctl(int handle, int command, uint32_t* argument);

// --- socket records ---
QVX_INTF_API QVX_SOCK* QVX_SOCK_new();
QVX_INTF_API void QVX_SOCK_init(QVX_SOCK* sock);
QVX_INTF_API void QVX_SOCK_free(QVX_SOCK* sock);    // closes and drops the address; record kept
QVX_INTF_API void QVX_SOCK_delete(QVX_SOCK* sock);  // QVX_SOCK_free, then the record itself
// Closes an open socket; a socket bound to a local path deletes that path's socket file.
QVX_INTF_API int qvx_sock_close(QVX_SOCK* sock);
QVX_INTF_API int QVX_SOCK_set_nonblock(QVX_SOCK* sock, int on);
// Binds to the record's address, first creating a non-blocking datagram socket when closed.
QVX_INTF_API int QVX_SOCK_bind(QVX_SOCK* sock);
QVX_INTF_API int QVX_SOCK_bind_inet(QVX_SOCK* sock, const char* host, int port, int family);
QVX_INTF_API int QVX_SOCK_bind_unix(QVX_SOCK* sock, const char* path);
// A new socket of the address's family, non-blocking when asked; 0 when it is ready.
QVX_INTF_API int qvx_sock_for_addr(QVX_SOCK* sock, const sockaddr* addr, uint8_t nonblock, int type,
                                   int protocol);
QVX_INTF_API int qvx_sock_bind(QVX_SOCK* sock, const sockaddr* addr);
// A socket bound to the address of the text; a stale socket file of a local path is replaced.
// A text that yields no address answers 0 without a socket.
QVX_INTF_API int qvx_sock_server(QVX_SOCK* sock, const char* text, uint8_t nonblock, int type, int protocol);

// --- UDP ---
// Non-blocking datagram sockets with their destination address, not bound.
QVX_INTF_API QVX_SOCK* udp_open(int port, const char* host);
QVX_INTF_API QVX_SOCK* udp_open_uri(const char* text);
QVX_INTF_API QVX_SOCK* udp_server(const char* text);
QVX_INTF_API int udp_bind(QVX_SOCK* sock);
QVX_INTF_API int udp_send(QVX_SOCK* sock, const char* data, int length);
// One datagram; the sender's address goes to from (128 bytes) when given.
QVX_INTF_API int udp_get(QVX_SOCK* sock, char* buffer, int size, sockaddr* from);
QVX_INTF_API int QVX_SOCK_recvfrom(QVX_SOCK* sock, char* buffer, int size, sockaddr* from);
QVX_INTF_API int udp_close(QVX_SOCK* sock);

// Inside the library: sends like udp_send but reports nothing (for the log sink, whose own
// reports would come back to it). Answers what sendto answers, -1 without a socket.
int udp_send_quiet(QVX_SOCK* sock, const void* data, int length);
