/*
 * Builds the element tree for the platform part of the metrics document. Each constructor gives
 * the base class the wire names and addresses of its own members, which is how the base can reach
 * the values. Composite elements join the leaves: pools go under the pool event, container and
 * kernel exclusions under the configuration, and these with the other sections under the platform
 * element. Children are members of their parents, so one platform object creates and destroys the
 * whole tree. Apart from the fixed platform name and the telemetry setters, the code binds fields
 * and does not collect their values.
 */
#include "platform_metrics.h"

namespace KxaPluginAm {

CTelemetryMetricsEvent::CTelemetryMetricsEvent() : XMLObject(false, true) {
  AddAttribute(L"topNScannedFiles", &m_topNScannedFiles, false);
  AddAttribute(L"topNBusyProcess", &m_topNBusyProcess, false);
  AddAttribute(L"topNDirPath", &m_topNDirPath, false);
}
CTelemetryMetricsEvent::~CTelemetryMetricsEvent() = default;

// The setters pass the helper both the element and the field address, the same address the
// constructor registered. Writing the wxString directly would change the text but could not tell
// the base class anything about the attribute's state.
void CTelemetryMetricsEvent::SetTopNScannedFiles(const char *text) { AssignUtf8Text(*this, &m_topNScannedFiles, text); }
void CTelemetryMetricsEvent::SetTopNBusyProcess(const char *text) { AssignUtf8Text(*this, &m_topNBusyProcess, text); }
void CTelemetryMetricsEvent::SetTopNDirPath(const char *text) { AssignUtf8Text(*this, &m_topNDirPath, text); }

CPlatformSpecifiedProcessStatusMetricsEvent::CPlatformSpecifiedProcessStatusMetricsEvent() : XMLObject(false, true) {
  // The member's type picks the AddAttribute overload. Numbers carry an extra argument before the
  // final flag, here 0, and text such as cpuLabel does not, so changing a member between number
  // and text means changing its call as well.
  AddAttribute(L"pid", &m_pid, 0, false);
  AddAttribute(L"ppid", &m_ppid, 0, false);
  AddAttribute(L"threads", &m_threads, 0, false);
  AddAttribute(L"virtualMemSizeInKb", &m_virtualMemSizeInKb, 0, false);
  AddAttribute(L"virtualMemMaxSizeInKb", &m_virtualMemMaxSizeInKb, 0, false);
  AddAttribute(L"physicalMemSizeInKb", &m_physicalMemSizeInKb, 0, false);
  AddAttribute(L"physicalMemMaxSizeInKb", &m_physicalMemMaxSizeInKb, 0, false);
  AddAttribute(L"heapMemLimitSizeInKb", &m_heapMemLimitSizeInKb, 0, false);
  AddAttribute(L"heapMemAllocatedSizeInKb", &m_heapMemAllocatedSizeInKb, 0, false);
  AddAttribute(L"heapMemAllocatedMaxSizeInKb", &m_heapMemAllocatedMaxSizeInKb, 0, false);
  AddAttribute(L"heapMemAllocatedInUsedSizeInKb", &m_heapMemAllocatedInUsedSizeInKb, 0, false);
  AddAttribute(L"heapMemFreedSizeInKb", &m_heapMemFreedSizeInKb, 0, false);
  // The four restart counts are separate attributes, one for each cause. A reader who wants the
  // total has to add them, for example 1 + 0 + 2 + 0 = 3.
  AddAttribute(L"outOfMemRestartCount", &m_outOfMemRestartCount, 0, false);
  AddAttribute(L"cmdThreadHangedRestartCount", &m_cmdThreadHangedRestartCount, 0, false);
  AddAttribute(L"threadPoolModeChangedRestartCount", &m_threadPoolModeChangedRestartCount, 0, false);
  AddAttribute(L"fdLeaksRestartCount", &m_fdLeaksRestartCount, 0, false);
  AddAttribute(L"cpuLabel", &m_cpuLabel, false);
}
CPlatformSpecifiedProcessStatusMetricsEvent::~CPlatformSpecifiedProcessStatusMetricsEvent() = default;

// Must stay in step with ThreadPoolIndex, because position is the only link between a pool and its
// wire name. A seventh string would not compile while kThreadPoolCount is 6, but a missing one
// would compile and leave a null pointer at the end.
const char *const kThreadPoolNames[kThreadPoolCount] = {
    "syncThreadPool",        "asyncThreadPool",    "singleThreadPool",
    "syncProcessThreadPool", "syncFileThreadPool", "asyncCommonThreadPool"};

CPlatformSpecifiedThreadPoolObject::CPlatformSpecifiedThreadPoolObject() : XMLObject(false, true) {
  AddAttribute(L"minAllowedThreads", &m_minAllowedThreads, 0, false);
  AddAttribute(L"maxAllowedThreads", &m_maxAllowedThreads, 0, false);
  AddAttribute(L"currentThreads", &m_currentThreads, 0, false);
  AddAttribute(L"unprocessedDataCount", &m_unprocessedDataCount, 0, false);
  AddAttribute(L"totalDequeueCount", &m_totalDequeueCount, 0, false);
  AddAttribute(L"totalDequeueTimeInUs", &m_totalDequeueTimeInUs, 0, false);
}
CPlatformSpecifiedThreadPoolObject::~CPlatformSpecifiedThreadPoolObject() = default;

CPlatformSpecifiedThreadPoolEvent::CPlatformSpecifiedThreadPoolEvent() : XMLObject(false, true) {
  for (size_t i = 0; i < kThreadPoolCount; ++i) {
    // The name is set before the pool is added, so the parent receives a child that already has
    // one. With i = 2, the pool at kSingleThreadPool becomes "singleThreadPool".
    m_threadPools[i].initElementName(kThreadPoolNames[i]);
    AddChild(&m_threadPools[i]);
  }
  AddAttribute(L"maxConcurrentEventCount", &m_maxConcurrentEventCount, 0, false);
  AddAttribute(L"concurrentEventCount", &m_concurrentEventCount, 0, false);
  AddAttribute(L"dropEventCount", &m_dropEventCount, 0, false);
  AddAttribute(L"mode", &m_mode, 0, false);
}
CPlatformSpecifiedThreadPoolEvent::~CPlatformSpecifiedThreadPoolEvent() = default;

CPlatformSpecifiedIPCStatusEvent::CPlatformSpecifiedIPCStatusEvent() : XMLObject(false, true) {
  AddAttribute(L"numOfActiveCmdThreads", &m_numOfActiveCmdThreads, 0, false);
  AddAttribute(L"numOfActiveCmdThreadsOverTimeout", &m_numOfActiveCmdThreadsOverTimeout, 0, false);
}
CPlatformSpecifiedIPCStatusEvent::~CPlatformSpecifiedIPCStatusEvent() = default;

CPlatformSpecifiedRealTimeHookEvent::CPlatformSpecifiedRealTimeHookEvent() : XMLObject(false, true) {
  AddAttribute(L"kernelVersion", &m_kernelVersion, false);
  // Values that sound like yes or no are int32_t in this class, so they take the numeric form with
  // 0 and not the shorter form used for bool members.
  AddAttribute(L"realTimeHookSupported", &m_realTimeHookSupported, 0, false);
  AddAttribute(L"realTimeHookEnabled", &m_realTimeHookEnabled, 0, false);
  AddAttribute(L"zkqFound", &m_zkqFound, 0, false);
  AddAttribute(L"realTimeHookInstalled", &m_realTimeHookInstalled, 0, false);
  AddAttribute(L"realTimeHookState", &m_realTimeHookState, 0, false);
  AddAttribute(L"realTimeHookRegEvents", &m_realTimeHookRegEvents, false);
  AddAttribute(L"nativeHookEnabled", &m_nativeHookEnabled, 0, false);
  AddAttribute(L"nativeHookFanotifySupported", &m_nativeHookFanotifySupported, 0, false);
  AddAttribute(L"nativeHookFanotifyInstalled", &m_nativeHookFanotifyInstalled, 0, false);
  AddAttribute(L"nativeHookFanotifyState", &m_nativeHookFanotifyState, 0, false);
  AddAttribute(L"nativeHookFanotifyRegEvents", &m_nativeHookFanotifyRegEvents, false);
  AddAttribute(L"nativeHookEBPFRunning", &m_nativeHookEBPFRunning, 0, false);
  AddAttribute(L"nativeHookEBPFPatterns", &m_nativeHookEBPFPatterns, 0, false);
  AddAttribute(L"nativeHookEBPFLoadedPatterns", &m_nativeHookEBPFLoadedPatterns, 0, false);
  AddAttribute(L"driverOffline", &m_driverOffline, 0, false);
  AddAttribute(L"driverFallback", &m_driverFallback, 0, false);
  AddAttribute(L"drvLivepatchQvhookStatus", &m_drvLivepatchQvhookStatus, false);
  AddAttribute(L"sysLivepatchQvhookStatus", &m_sysLivepatchQvhookStatus, false);
}
CPlatformSpecifiedRealTimeHookEvent::~CPlatformSpecifiedRealTimeHookEvent() = default;

CPlatformSpecifiedBmMetricsEvent::CPlatformSpecifiedBmMetricsEvent() : XMLObject(false, true) {
  AddAttribute(L"metricsReport", &m_metricsReport, false);
}
CPlatformSpecifiedBmMetricsEvent::~CPlatformSpecifiedBmMetricsEvent() = default;

CLinuxContainerConfigMetrics::CLinuxContainerConfigMetrics() : XMLObject(false, true) {
  AddAttribute(L"containerProtection", &m_containerProtection, 0, false);
}
CLinuxContainerConfigMetrics::~CLinuxContainerConfigMetrics() = default;

CLinuxKernelExclusion::CLinuxKernelExclusion() : XMLObject(false, true) {
  AddAttribute(L"file", &m_file, false);
  AddAttribute(L"dir", &m_dir, false);
  AddAttribute(L"process", &m_process, false);
  AddAttribute(L"fileAll", &m_fileAll, false);
  AddAttribute(L"dirAll", &m_dirAll, false);
  AddAttribute(L"processAll", &m_processAll, false);
}
CLinuxKernelExclusion::~CLinuxKernelExclusion() = default;

CPlatformSpecifiedConfigMetrics::CPlatformSpecifiedConfigMetrics() : XMLObject(false, true) {
  AddChild(&m_container);
  AddChild(&m_kernelExclusion);
}
CPlatformSpecifiedConfigMetrics::~CPlatformSpecifiedConfigMetrics() = default;

CPlatformSpecifiedMetricsEvent::CPlatformSpecifiedMetricsEvent() : XMLObject(false, true) {
  // The children are members and are fully constructed before this body runs, so their own
  // attributes are already registered when they are attached here.
  AddChild(&m_am);
  AddChild(&m_telemetry);
  AddChild(&m_eventProvider);
  AddChild(&m_processStatus);
  AddChild(&m_threadPoolEvent);
  AddChild(&m_ipcStatus);
  AddChild(&m_realTimeHook);
  AddChild(&m_bm);
  AddChild(&m_config);
  AddAttribute(L"name", &m_name, false);
  // The order matters: the attribute is registered, the text is assigned, and then the attribute
  // is marked as not null through the same address. The assignment changes only the wxString, so
  // without the last call the base would not have been told that a value is present.
  m_name = "Solaris";
  SetAttributeNull(&m_name, false);
}
CPlatformSpecifiedMetricsEvent::~CPlatformSpecifiedMetricsEvent() = default;

}  // namespace KxaPluginAm
