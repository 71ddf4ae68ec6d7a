#pragma once
// Process-wide log sink: qvxlog_init installs it as qvx-core's log handler. Every line becomes
// a fixed-layout record that passes through a lock-free ring; whichever logging thread wins the
// drain flag writes the waiting records to the terminal in columns, or as UDP datagrams to a
// log viewer on 127.0.0.1 port 8888 that learns file and function names from definition
// datagrams sent once per name.
//
// Record (byte svec, little-endian, packed): file text pointer (8), function text pointer (8),
// level | 0x80 (1), u16 sequence number (2), u32 milliseconds of tick_now (4), u32 thread id
// (4), u32 file id (4), u32 line (4), u32 function id (4), then the message and its zero byte.
// Ids are the lower 32 bits of the text addresses. The record datagram is the record from the
// level byte on, without the zero byte; a definition datagram is a kind byte (129 file, 128
// function), the u32 id and the name's bytes.
#include <cstdarg>
#include <cstdint>

#include "qvx_intf_api.h"
#include "system/qvx_system.h"

constexpr uint32_t QVXLOG_HEADER_SIZE = 39;  // bytes before the message text
constexpr uint32_t QVXLOG_DATAGRAM_HEADER = 16;
constexpr uint32_t QVXLOG_MAX_TEXT = 1496;
constexpr uint32_t QVXLOG_MAX_NAME = 512;
constexpr uint8_t QVXLOG_DEFINE_FILE = 129;
constexpr uint8_t QVXLOG_DEFINE_FUNCTION = 128;
constexpr uint16_t QVXLOG_PORT = 8888;
constexpr uint32_t QVXLOG_RING_SLOTS = 1024;  // at most 1023 records wait

// Opens the UDP socket to the viewer (in every mode) and installs the terminal handler for the
// fourcc "term", otherwise the UDP handler; answers the handler installed before.
QVX_INTF_API log_handler_t qvxlog_init(uint32_t mode);
// Writes out the records still waiting, closes the socket and frees the name cache and the
// terminal state. The installed handler stays.
QVX_INTF_API void qvxlog_free();
// Records lost: dropped because the ring was full, or whose datagram could not be sent.
QVX_INTF_API uint32_t udplog_get_fail_count();

QVX_INTF_API void log_udp_handler(char level, const char* file, const char* function, int line,
                                  const char* format, va_list args);
QVX_INTF_API void log_term_handler(char level, const char* file, const char* function, int line,
                                   const char* format, va_list args);

// Names already defined to the viewer, ordered by id. An entry's text is the caller's, except
// that an entry of length 0 owns a copy (a ustr).
struct QVX_STR_CACHE_ENTRY {
  uint32_t id;
  uint32_t length;
  const char* text;
};
QVX_INTF_API QVX_STR_CACHE_ENTRY* qvx_str_cache_find(uint32_t id);
// Null when the id is present already.
QVX_INTF_API QVX_STR_CACHE_ENTRY* qvx_str_cache_new(uint32_t id, const char* text, int length);
