#pragma once
// plat-kelpa's native windows: creation from a QVX_WINDOW record, the window procedure that
// keeps the record current and turns input into QVX_INPUT_EVENTs, and the message pump.
#include <cstdint>

#include "intf/qvx_window.h"
#include "var.h"

namespace kelpa {

// Receives "HMI " messages when a window has no on_input function; the receiver owns them.
typedef void (*app_msg_fn)(QVX_WINDOW* window, QVX_MSG message);

// The application object (the driver record's user value at open time); its second
// pointer-sized word is the message function. Null for none.
void set_application(void* app);

// Fills the record from the options and creates the native window: 1 when created, else 0.
int open_window(QVX_WINDOW* window, const char* display, var_t* options);
int close_window(QVX_WINDOW* window);
int process_events();
var_t command(QVX_WINDOW* window, const char* name, var_t argument);

}  // namespace kelpa
