#include "plat_desktop.h"
