#pragma once
// Export macro of qvx-geo. Everything else in the library is hidden.
#define QVX_GEO_API __attribute__((visibility("default")))
