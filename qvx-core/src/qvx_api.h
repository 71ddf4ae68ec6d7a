#pragma once
// Export macro of qvx-core. Everything else in the library is hidden.
#define QVX_CORE_API __attribute__((visibility("default")))
