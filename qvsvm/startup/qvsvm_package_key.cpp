// The key of the configuration package and the shader files. The build's key comes from the
// CMake setting QVSVM_PACKAGE_KEY; an installation replaces it through the environment.
#include <cstdlib>

#ifndef QVSVM_PACKAGE_KEY_DEFAULT
#error "QVSVM_PACKAGE_KEY_DEFAULT must be defined by the build"
#endif

const char* PackageKey() {
  const char* env = getenv("QVSVM_PACKAGE_KEY");
  return env && *env ? env : QVSVM_PACKAGE_KEY_DEFAULT;
}
