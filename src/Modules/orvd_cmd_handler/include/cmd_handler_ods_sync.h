// The on-demand synchronous scan command: the agent's JSON request becomes
// the daemon's request record, the real-time scan module's answer becomes the
// JSON reply.
#ifndef ORVD_CMD_HANDLER_CMD_HANDLER_ODS_SYNC_H
#define ORVD_CMD_HANDLER_CMD_HANDLER_ODS_SYNC_H

#include <string>

#include "orvd_payload_records.h"

// Outcome codes carried in the reply's "errorCode".
constexpr int kOdsSyncShuttingDown = 247;
constexpr int kOdsSyncModuleNotStarted = 251;
constexpr int kOdsSyncBadRequest = 254;
constexpr int kOdsSyncNoAnswer = 255;

// Fills |request| from the UTF-8 JSON |text|: 0, or -1 when the text does not
// parse or a member is missing, mistyped or too long. What was copied before
// a failure stays in the record and goes with it.
int convert_ods_sync_request(orvd_ods_sync_request *request, const char *text);
// The reply document, printed unformatted; empty when it cannot be built.
std::string convert_ods_sync_report(int code, const orvd_ods_sync_request *request,
                                    const orvd_ods_sync_response *response);

#endif
