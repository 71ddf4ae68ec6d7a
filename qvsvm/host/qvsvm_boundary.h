#pragma once
// The boundary of every exported function: a C++ exception never crosses into the host, whose
// code may be C or another runtime. It is logged at 'X' with what was being done and answered
// with the function's failure result.
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "system/qvx_system.h"

template <class Result, class Body>
Result AtHostBoundary(const char* what, Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    log_line('X', __FILE__, what, __LINE__, "%s: out of memory", what);
  } catch (const std::exception& e) {
    log_line('X', __FILE__, what, __LINE__, "%s: %s", what, e.what());
  } catch (...) {
    log_line('X', __FILE__, what, __LINE__, "%s: an unknown exception", what);
  }
  return failure;
}

// The message of the last line logged at '!' or 'X' since the last reset: the reason a
// start-up failed, as the host is told it.
std::string LastLoggedFailure();
void ResetLoggedFailure();
