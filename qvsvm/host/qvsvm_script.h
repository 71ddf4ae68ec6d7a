#pragma once
// Script values of the core's Duktape heap read back as qv_var_t trees.
#include "qvx/qvx_var.h"

struct duk_hthread;

// The value at the given stack index as a new qv_var_t (objects by their own enumerable
// keys, arrays by "length"); undefined and functions give undefined. Nesting deeper than 64
// levels (a cycle, say) and arrays longer than 1,000,000 elements are cut and logged.
qv::qv_var_t ConfigValueFromDuk(duk_hthread* ctx, int index);

// Evaluates the statement in the heap; false with Duktape's text logged ('!') when it fails.
bool EvaluateScript(duk_hthread* ctx, const char* text, size_t length);

duk_hthread* CreateScriptHeap();
void DestroyScriptHeap(duk_hthread* ctx);
