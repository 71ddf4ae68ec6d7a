/*
 * Holds one shared set of guide-line defaults, created on first use.
 */
#include "qvsvm_view_modes.h"

GuideLineParams& DefaultGuideLineParams() {
  static GuideLineParams defaults;
  return defaults;
}
