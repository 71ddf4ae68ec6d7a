// The second build's side of the variant points: it has no GPU pause, no commands of its own,
// nothing running beside the loop and no window-started smart calibration.
#include "host/qvsvm_variant.h"

bool CoreLoopPaused() { return false; }

bool RunVariantCommand(TQVSVM*, const std::vector<std::string>&) { return false; }

void EndCoreVariant(TQVSVM*) {}

bool StartWindowSmartCalibration(TQVSVM*, int32_t) { return false; }

void PollWindowSmartCalibration(TQVSVM*) {}
