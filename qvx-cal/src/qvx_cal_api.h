#pragma once
// Export macro of qvx-cal. Everything else in the library is hidden.
#define QVX_CAL_API __attribute__((visibility("default")))
