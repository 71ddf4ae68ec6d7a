#pragma once
// The host interface of the calibration core: the only symbols the library exports.
#include <cstdint>

#define QVS_API extern "C" __attribute__((visibility("default")))

// Runs the whole life of the core on the calling thread (start-up, frames, shut-down); the
// host window is a QVS_HOST record (qvs_host.h) or null. Always 0.
QVS_API int32_t qvsMainProcessLoop(void* host_window, int32_t argc, char** argv);
// Short text command from any host thread: 1 while no core exists, else 0.
QVS_API int32_t qvsSendCommand(const char* text);
// A window message of the host's window for the UI: 22 when the window is null or the UI did
// not take the message, 0 when it did.
QVS_API int32_t qvsHandleWinProcMsg(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
