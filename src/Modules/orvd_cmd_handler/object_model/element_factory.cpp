/*
 * Turns an element name into a fresh, default-constructed object of the class that models it, for
 * callers that do not know the concrete type. A table built on first use pairs names with
 * functions that allocate the matching class; a lookup walks it in order and calls the function of
 * the first row whose name matches. The listing of known names reads the same table, so listing
 * and lookup stay in step. A class becomes reachable by name once it has a row there.
 */
#include "element_factory.h"

#include "events.h"
#include "im_classes/sql_entity.h"
#include "global_config.h"
#include "metric_items.h"
#include "metrics_event.h"
#include "provider_metrics.h"
#include "status_requests.h"
#include "vm_config.h"

namespace KxaPluginAm {

namespace {

// One table row. The plain function pointer hides the concrete class, so rows for different types
// fit in one vector.
struct ElementMaker {
  wxString name;
  KxaCore::XMLObject *(*make)(const char *name);
};

// The name parameter is unused because the class fixes its own element name; it is kept so that
// the signature fits ElementMaker::make.
template <class T>
KxaCore::XMLObject *Make(const char *) {
  return new T();
}

// Classes whose element name is per instance get the looked-up name.
template <class T>
KxaCore::XMLObject *MakeNamed(const char *name) {
  T *object = new T();
  // The constructor received no name, and the caller sees a plain XMLObject, so the name has to be
  // set before the object leaves here.
  object->initElementName(name);
  return object;
}

// Takes the key from the class itself, so T needs a static ElementName() and a default
// constructor.
template <class T>
ElementMaker Entry() {
  return ElementMaker{T::ElementName(), &Make<T>};
}

// The key is given at the table row, and MakeNamed later receives that same text as the element
// name.
template <class T>
ElementMaker NamedEntry(const char *name) {
  return ElementMaker{name, &MakeNamed<T>};
}

const std::vector<ElementMaker> &Makers() {
  // Built during the first call; since C++11, threads that arrive meanwhile wait for that one
  // build. Row order matters: names are reported in this order, and if two rows shared a name, the
  // earlier one would win the lookup.
  static const std::vector<ElementMaker> makers = {
      // The integrity-monitoring entity of the events the bridge relays.
      Entry<KxaPluginIm::CSqlEntity>(),
      // Ready-made classes of the core library.
      Entry<KxaCore::CSchedules>(),
      Entry<KxaCore::CSchedule>(),
      Entry<KxaCore::CNotificationConfiguration>(),
      Entry<KxaCore::CProxyConfigurations>(),
      Entry<KxaCore::CProxyConfiguration>(),
      Entry<KxaCore::CFeatures>(),
      Entry<KxaCore::CFeature>(),
      // The VM security configuration document.
      Entry<CAmVmConfig>(),
      Entry<CAmConfigs>(),
      Entry<CAmConfig>(),
      Entry<CAmAssignments>(),
      Entry<CAmAssignment>(),
      Entry<CAmScanFileLists>(),
      Entry<CAmScanFileList>(),
      Entry<CAmScanFileExtLists>(),
      Entry<CAmScanFileExtList>(),
      Entry<CAmScanDirectoryLists>(),
      Entry<CAmScanDirectoryList>(),
      Entry<CAmScanCachePolicyAssignment>(),
      Entry<CAmScanCachePolicys>(),
      Entry<CAmScanCachePolicy>(),
      Entry<CAmKeldRuleSetting>(),
      Entry<CAmQuorvaneSetting>(),
      Entry<CAmVandrelSetting>(),
      Entry<CCmdLineExceptions>(),
      Entry<CCmdLineException>(),
      Entry<CAmFileHashSetting>(),
      Entry<CAmSoraqXScanSetting>(),
      Entry<CAmKernelExclusionHiddenSetting>(),
      Entry<CSensorDataSetting>(),
      Entry<CAppControl>(),
      Entry<CProtectionLoss>(),
      Entry<CAmCertExclusion>(),
      Entry<CAmExclusionCerts>(),
      Entry<CAmExclusionCert>(),
      Entry<CAmAmsiExclusion>(),
      Entry<CAmProcessMemoryScanSetting>(),
      Entry<CAmUMHSetting>(),
      Entry<CAmHypersensitiveModeSetting>(),
      // The global configuration document.
      Entry<CAmGlobalConfig>(),
      Entry<CAmSetting>(),
      Entry<CAmPLUVSetting>(),
      Entry<CAmQuarantineSetting>(),
      Entry<CAmAntiSpywareSetting>(),
      Entry<CAmScanLimitationSetting>(),
      Entry<CAmScanOptionSetting>(),
      Entry<CAmEzapiXSetting>(),
      Entry<CRVNFeedbackConfiguration>(),
      Entry<CAmScanCacheSetting>(),
      Entry<CAmSuspiciousObjects>(),
      Entry<CAmSuspiciousObject>(),
      Entry<CAmSoraqXSetting>(),
      Entry<CZipgateSetting>(),
      // Status replies, requests and scan settings.
      Entry<CAmScanStatus>(),
      Entry<CAmStatus>(),
      Entry<CKxvaStatus>(),
      Entry<CAmRequest>(),
      Entry<CAmSpecifiedScanDirectoryList>(),
      Entry<CAmSpecifiedScanProcessList>(),
      Entry<CAmScanSetting>(),
      // Events.
      Entry<CAmObject>(),
      Entry<CSqlAmEvent>(),
      Entry<CSqlAmEvents>(),
      Entry<CSqlVandrelEvent>(),
      Entry<CSqlVandrelEvents>(),
      Entry<CSqlAcEvent>(),
      Entry<CSqlAcEvents>(),
      Entry<CSqlImEvent>(),
      Entry<CSqlImEvents>(),
      // Metrics: the event-provider counters, and the two sister items of
      // the same family under their class names.
      Entry<CPlatformSpecifiedProviderMetricsEvent>(),
      NamedEntry<CMetricsCacheItemPerf>("CMetricsCacheItemPerf"),
      NamedEntry<CMetricsFilteringItemPerf>("CMetricsFilteringItemPerf"),
      // The metrics document and the two metrics lists.
      Entry<CMetricsEvent>(),
      Entry<CMetricsEvents>(),
      Entry<CAcMetricsEvents>(),
  };
  return makers;
}

}  // namespace

std::unique_ptr<KxaCore::XMLObject> CreateElementByName(const wxString &name) {
  for (const ElementMaker &maker : Makers()) {
    // The whole name must match, case included: "AntiMalwareEvent" matches the CSqlAmEvent row,
    // "antimalwareevent" does not. The unique_ptr takes over the raw pointer at once.
    if (maker.name == name)
      return std::unique_ptr<KxaCore::XMLObject>(maker.make(maker.name.utf8_str()));
  }
  // Reached when no row matched, so callers must test the result before using it.
  return nullptr;
}

std::vector<wxString> KnownElementNames() {
  std::vector<wxString> names;
  // Copies the names, so changing the result leaves the table untouched.
  for (const ElementMaker &maker : Makers()) names.push_back(maker.name);
  return names;
}

}  // namespace KxaPluginAm
