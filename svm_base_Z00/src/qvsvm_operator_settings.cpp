/*
 * Builds the shared settings record on the first call.
 */
#include "qvsvm_operator_settings.h"

OperatorSettings& Operator() {
  static OperatorSettings settings;
  return settings;
}
