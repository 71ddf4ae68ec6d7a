#pragma once
// Export macro of qvx-intf. Everything else in the library is hidden.
#define QVX_INTF_API __attribute__((visibility("default")))
