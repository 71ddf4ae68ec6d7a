#pragma once
// Export macro of qvsvm-core. Everything else in the library is hidden.
#define QVSVM_API __attribute__((visibility("default")))
