/*
 * Defines the wire names that the provider metrics constructors give to operation and consumer
 * elements by index, so a name inserted in the middle shifts all later ones.
 */
#include "provider_metric_names.h"

namespace KxaPluginAm {

const char *const kFileOperationNames[kFileOperationCount] = {
    "fileCreated", "fileTryOpen",  "fileOpened",  "fileModified",
    "fileTryDelete", "fileDeleted", "fileTryChmod", "fileChmoded",
    "fileTryChown", "fileChowned", "fileTryRename", "fileRenamed"};

// The Pre and Post stages of an operation take separate positions: procMmapPre is entry 7 and
// procMmapPost entry 8. Some have one stage only, such as procModifyPre.
const char *const kProcessOperationNames[kProcessOperationCount] = {
    "procCommon",       "procCreatePre",    "procCreatePost",    "procClonePre",
    "procClonePost",    "procTerminatePre", "procTerminatePost", "procMmapPre",
    "procMmapPost",     "procModifyPre",    "procModifyMemPre",  "procModifyRegsPre",
    "procModifyProcPre"};

const char *const kNetworkOperationNames[kNetworkOperationCount] = {
    "netDnsQueryPre", "netConnectPre", "netListenPost", "netAcceptPost"};

const char *const kConsumerNames[kConsumerCount] = {"Am",       "Ac",     "Im",   "Sensor",
                                                    "BmEngine", "Pexlor", "Vorra"};

}  // namespace KxaPluginAm
