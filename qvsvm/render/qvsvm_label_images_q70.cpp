// The second build's rows of the label tables.
#include "host/qvsvm_variant.h"
#include "qvsvm_ui_labels.h"

uint16_t BuildUiLabelRows() { return kUiLabelSecondBuild; }
