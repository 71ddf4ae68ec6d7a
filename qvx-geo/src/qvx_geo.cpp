/*
 * Reports the version constant that the library was compiled with.
 */
#include "qvx_geo.h"

uint32_t qvx_geo_version() { return QVX_GEO_VERSION; }
