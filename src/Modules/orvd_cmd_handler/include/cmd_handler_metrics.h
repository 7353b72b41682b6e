// Command 22's metrics document: the copy family over the shared metrics
// record, the process status, and the seams tests use.
#ifndef ORVD_CMD_HANDLER_CMD_HANDLER_METRICS_H
#define ORVD_CMD_HANDLER_CMD_HANDLER_METRICS_H

#include "orvd_dispatch.h"
#include "platform_metrics.h"

namespace KxaPluginAm {
class CMetricsEvent;
}

void copy_provider_op_metrics(const orvd_metrics_operation &record,
                              KxaPluginAm::CProviderLinuxPluginMetricsEvent &operation);
void copy_file_event_metrics(const orvd_metrics_file_events &block,
                             KxaPluginAm::CProviderLinuxFileMetricsEvent &events);
void copy_process_event_metrics(const orvd_metrics_process_events &block,
                                KxaPluginAm::CProviderLinuxProcMetricsEvent &events);
void copy_network_event_metrics(const orvd_metrics_network_events &block,
                                KxaPluginAm::CProviderLinuxNetMetricsEvent &events);
// "ProcessStatus": ids, the memory limit, sizes and their maxima, restarts.
void get_orvd_process_status_metrics(KxaPluginAm::CPlatformSpecifiedProcessStatusMetricsEvent &status);
// Everything after the send: the record, then the framework's and the
// bridge's values, in the document's order.
void cmd_handler_fill_metrics(const orvd_dispatch_metrics &record,
                              KxaPluginAm::CMetricsEvent &metrics);

// How the process's virtual and resident sizes (kB) are read; tests put
// their own reader. The default reads "/proc/self/status".
enum class ProcessSizeRead { kRead, kMissingFields, kUnreadable };
typedef ProcessSizeRead (*process_size_reader_fn)(int *virtual_kb, int *resident_kb);
extern process_size_reader_fn cmd_handler_process_size_reader;
// Forgets the remembered maxima (tests only).
void cmd_handler_reset_memory_maxima();

#endif
