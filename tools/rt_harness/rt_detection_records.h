// The detection payloads rt_harness injects into the agent bridge: a scan
// result of scan control and a behaviour-monitoring report, built from
// KEY=VALUE words.
#ifndef TOOLS_RT_HARNESS_RT_DETECTION_RECORDS_H
#define TOOLS_RT_HARNESS_RT_DETECTION_RECORDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "orvd_event.h"

// False for any builder but "scanres" and "bm". Otherwise true with the
// payload, its size and free function, or with |refused| set.
bool BuildDetectionRecord(const std::string &builder, const std::vector<std::string> &args,
                          void **payload, uint64_t *size, orvd_free_fn *payload_free,
                          std::string *refused);

#endif
