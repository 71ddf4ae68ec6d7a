// Test plug-in exporting its entry point under the plain name.
#define PLUGIN_API extern "C" __attribute__((visibility("default")))

PLUGIN_API int qvx_test_entry(int command) { return command + 100; }
