// The "Platform" section of the metrics document: telemetry lists, process
// status, event thread pools, command threads, the real-time hook, behaviour
// monitoring and configuration, with the platform's "AM" section and the
// event-provider counters.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_PLATFORM_METRICS_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_PLATFORM_METRICS_H

#include <cstddef>

#include "am_element.h"
#include "am_metrics.h"
#include "provider_metrics.h"

namespace KxaPluginAm {

class CTelemetryMetricsEvent : public KxaCore::XMLObject {
  // Besides the element name, the macro supplies the declarations of the constructor and
  // destructor that the .cpp defines, so neither is written out in the class.
  KXA_AM_ELEMENT(CTelemetryMetricsEvent, "Telemetry")
  void SetTopNScannedFiles(const char *text);
  void SetTopNBusyProcess(const char *text);
  void SetTopNDirPath(const char *text);

  wxString m_topNScannedFiles;
  wxString m_topNBusyProcess;
  wxString m_topNDirPath;
};

class CPlatformSpecifiedProcessStatusMetricsEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CPlatformSpecifiedProcessStatusMetricsEvent, "ProcessStatus")

  int32_t m_pid;
  int32_t m_ppid;
  int32_t m_threads;
  // Sizes are signed 32-bit numbers of KB, so the largest that fits is 2147483647 KB, just under 2
  // TB. A size measured in bytes has to be divided first: 8 GB is stored as 8388608.
  int32_t m_virtualMemSizeInKb;
  int32_t m_virtualMemMaxSizeInKb;
  int32_t m_physicalMemSizeInKb;
  int32_t m_physicalMemMaxSizeInKb;
  int32_t m_heapMemLimitSizeInKb;
  int32_t m_heapMemAllocatedSizeInKb;
  int32_t m_heapMemAllocatedMaxSizeInKb;
  int32_t m_heapMemAllocatedInUsedSizeInKb;
  int32_t m_heapMemFreedSizeInKb;
  int32_t m_outOfMemRestartCount;
  int32_t m_cmdThreadHangedRestartCount;
  int32_t m_threadPoolModeChangedRestartCount;
  int32_t m_fdLeaksRestartCount;
  wxString m_cpuLabel;
};

// One event thread pool; its parent names it.
class CPlatformSpecifiedThreadPoolObject : public KxaCore::XMLObject {
  // No name is given here, unlike in KXA_AM_ELEMENT, because six pools share this class and need
  // different names. The name has to be supplied through initElementName.
  KXA_AM_PER_INSTANCE_ELEMENT(CPlatformSpecifiedThreadPoolObject)

  int32_t m_minAllowedThreads;
  int32_t m_maxAllowedThreads;
  int32_t m_currentThreads;
  int32_t m_unprocessedDataCount;
  int64_t m_totalDequeueCount;
  // Total microseconds need 64 bits: a signed 32-bit value would be exhausted after about 2147
  // seconds, roughly 36 minutes. Divided by the dequeue count it gives the mean, as 5000 us over
  // 200 dequeues gives 25 us; a count of zero must be ruled out first.
  int64_t m_totalDequeueTimeInUs;
};

// Sizes both the name table and the pool array, and bounds the loop that names the pools. It is
// not derived from the enum, so a new pool needs a change here, in ThreadPoolIndex and in
// kThreadPoolNames.
constexpr size_t kThreadPoolCount = 6;
// The pools in printed order: "syncThreadPool", "asyncThreadPool",
// "singleThreadPool", "syncProcessThreadPool", "syncFileThreadPool",
// "asyncCommonThreadPool".
extern const char *const kThreadPoolNames[kThreadPoolCount];
// Values start at 0 and rise by one, so the last is 5, one less than kThreadPoolCount. Reordering
// them without reordering kThreadPoolNames would file one pool's numbers under another pool's
// name.
enum ThreadPoolIndex {
  kSyncThreadPool,
  kAsyncThreadPool,
  kSingleThreadPool,
  kSyncProcessThreadPool,
  kSyncFileThreadPool,
  kAsyncCommonThreadPool,
};

class CPlatformSpecifiedThreadPoolEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CPlatformSpecifiedThreadPoolEvent, "ThreadPoolEvent")

  // Indexed by ThreadPoolIndex.
  CPlatformSpecifiedThreadPoolObject m_threadPools[kThreadPoolCount];
  int32_t m_maxConcurrentEventCount;
  int32_t m_concurrentEventCount;
  int32_t m_dropEventCount;
  int32_t m_mode;
};

class CPlatformSpecifiedIPCStatusEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CPlatformSpecifiedIPCStatusEvent, "IPCStatus")

  int32_t m_numOfActiveCmdThreads;
  int32_t m_numOfActiveCmdThreadsOverTimeout;
};

class CPlatformSpecifiedRealTimeHookEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CPlatformSpecifiedRealTimeHookEvent, "RealTimeHook")

  wxString m_kernelVersion;
  int32_t m_realTimeHookSupported;
  int32_t m_realTimeHookEnabled;
  int32_t m_zkqFound;
  int32_t m_realTimeHookInstalled;
  int32_t m_realTimeHookState;
  // Text, unlike the numeric state above it, so it is registered without a number.
  wxString m_realTimeHookRegEvents;
  int32_t m_nativeHookEnabled;
  int32_t m_nativeHookFanotifySupported;
  int32_t m_nativeHookFanotifyInstalled;
  int32_t m_nativeHookFanotifyState;
  wxString m_nativeHookFanotifyRegEvents;
  int32_t m_nativeHookEBPFRunning;
  int32_t m_nativeHookEBPFPatterns;
  int32_t m_nativeHookEBPFLoadedPatterns;
  int32_t m_driverOffline;
  int32_t m_driverFallback;
  wxString m_drvLivepatchQvhookStatus;
  wxString m_sysLivepatchQvhookStatus;
};

class CPlatformSpecifiedBmMetricsEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CPlatformSpecifiedBmMetricsEvent, "Bm")

  wxString m_metricsReport;
};

class CLinuxContainerConfigMetrics : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CLinuxContainerConfigMetrics, "Container")

  int32_t m_containerProtection;
};

class CLinuxKernelExclusion : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CLinuxKernelExclusion, "KernelExclusion")

  wxString m_file;
  wxString m_dir;
  wxString m_process;
  wxString m_fileAll;
  wxString m_dirAll;
  wxString m_processAll;
};

class CPlatformSpecifiedConfigMetrics : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CPlatformSpecifiedConfigMetrics, "Config")

  CLinuxContainerConfigMetrics m_container;
  CLinuxKernelExclusion m_kernelExclusion;
};

// Its "name" is set and marked by the constructor; it is the platform name
// the agent's format expects.
class CPlatformSpecifiedMetricsEvent : public KxaCore::XMLObject {
  // The nine sections are held by value and are in the tree from construction on, even before a
  // value is set. Adding one takes a member here and an AddChild call in the constructor, as a
  // member alone would stay outside the tree.
  KXA_AM_ELEMENT(CPlatformSpecifiedMetricsEvent, "Platform")

  CPlatformSpecifiedAMMetricsEvent m_am;
  CTelemetryMetricsEvent m_telemetry;
  CPlatformSpecifiedProviderMetricsEvent m_eventProvider;
  CPlatformSpecifiedProcessStatusMetricsEvent m_processStatus;
  CPlatformSpecifiedThreadPoolEvent m_threadPoolEvent;
  CPlatformSpecifiedIPCStatusEvent m_ipcStatus;
  CPlatformSpecifiedRealTimeHookEvent m_realTimeHook;
  CPlatformSpecifiedBmMetricsEvent m_bm;
  CPlatformSpecifiedConfigMetrics m_config;
  wxString m_name;
};

}  // namespace KxaPluginAm

#endif
