// vrel, the texture-mapping tool: takes no arguments.
#include "vrel_app.h"

int main() { return vrel_main(); }
