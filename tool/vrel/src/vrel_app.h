#pragma once
// The texture-mapping tool's program: start-up (log handler, "png" format, document, platform
// driver, window, render context), the frame loop that hands every frame to the UI plug-in,
// and the shutdown in reverse order once the document's quit flag is set.
#include <cstdint>

#include "intf/qvx_module.h"
#include "intf/qvx_window.h"
#include "var.h"

// vrel_process_ui(GUI context, 0) -> 0
typedef int (*vrel_process_ui_fn)(void* gui_context, int reserved);

// 0 after an orderly end; -1 when the platform driver, the window or its render context cannot
// be had, or when the first frame finds no GUI driver or UI plug-in.
int vrel_main();

// Opens qvx-gui, initialises it with the tool's fonts, creates the window's GUI context and
// loads vrel-ui; the plug-in's handle, or null. The load state becomes 2 once a GUI driver
// opened, 0 when it did not (only 1 loads on the next frame).
void* load_ui_module(QVX_GUI_DRIVER* gui, vrel_process_ui_fn* process);

int on_window_close(QVX_WINDOW* window);
// Whether the event presses or releases a key or a pointer button (its held buttons differ
// from *buttons, which then follows them).
bool is_input_edge(const QVX_INPUT_EVENT& event, uint32_t* buttons);
// Notes an input edge, which ends the frame's taking of messages; 0.
int on_window_input(QVX_WINDOW* window, const QVX_INPUT_EVENT* events, int count);
// The document's command callback: the platform driver's command on the tool's window, or the
// value released and int 0 without one.
var_t document_command_bridge(const char* command, var_t value);
