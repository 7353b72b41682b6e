// Archives inside a scanned object: the layers opened, the members walked
// and reported, the actions applied to members and the archives rebuilt.
#ifndef KELD_LAYERS_H
#define KELD_LAYERS_H

#include <string>
#include <vector>

#include "scanner.h"

namespace keld {

// Scans the target's object (already opened as `reader`) and, with the
// extract-archive flag on, every archive layer inside it; rewrites the
// target's resource when members were changed. EZScanResource's result.
int ScanTarget(EZHANDLE context, const ScanView &view, const EZSCANRESOURCE &target,
               void *user_data, ObjectReader *reader);

// The repair: cuts every match of each cleanable signature among the
// findings out of the data. False when no finding is cleanable.
bool CutCleanable(const std::vector<Finding> &findings, std::string *data);

}  // namespace keld

#endif
