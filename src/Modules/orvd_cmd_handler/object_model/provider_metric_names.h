// Wire names of the hooked operations of each event group and of the
// consumers of each operation, in printed order.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_PROVIDER_METRIC_NAMES_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_PROVIDER_METRIC_NAMES_H

#include <cstddef>

namespace KxaPluginAm {

constexpr size_t kFileOperationCount = 12;
constexpr size_t kProcessOperationCount = 13;
constexpr size_t kNetworkOperationCount = 4;
constexpr size_t kConsumerCount = 7;

extern const char *const kFileOperationNames[kFileOperationCount];
extern const char *const kProcessOperationNames[kProcessOperationCount];
extern const char *const kNetworkOperationNames[kNetworkOperationCount];
extern const char *const kConsumerNames[kConsumerCount];

}  // namespace KxaPluginAm

#endif
