// Test plug-in exporting its entry point only with a leading underscore.
#define PLUGIN_API extern "C" __attribute__((visibility("default")))

PLUGIN_API int _qvx_test_entry(int command) { return command + 200; }
