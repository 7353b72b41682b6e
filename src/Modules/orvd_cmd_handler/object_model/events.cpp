/*
 * Defines the event records and their lists. An event constructor first runs the CAmObject
 * constructor, which registers the event id and record time, and then registers its own fields by
 * attribute name and address, so generic XMLObject code can handle them. The two detection events
 * also have setters for some text fields, which pass the object and the field to a shared helper.
 * The lists add no attributes and serve to hold events of one class. No values are checked or
 * derived from one another here.
 */
#include "events.h"

namespace KxaPluginAm {

// Runs before the body of each derived event constructor, so these two attributes are registered
// ahead of the event-specific ones.
CAmObject::CAmObject() : XMLObject(false, true) {
  // The one attribute in these event classes whose last argument is true; the others pass false.
  AddAttribute(L"eventId", &m_eventId, 0, true);
  AddAttribute(L"recordTime", &m_recordTime, 0, false);
}
CAmObject::~CAmObject() = default;

CSqlAmEvent::CSqlAmEvent() : CAmObject() {
  AddAttribute(L"amConfigId", &m_amConfigId, 0, false);
  AddAttribute(L"uuid", &m_uuid, false);
  AddAttribute(L"malwareName", &m_malwareName, false);
  AddAttribute(L"infectedFilePath", &m_infectedFilePath, false);
  AddAttribute(L"infectedFileInCompressedFile", &m_infectedFileInCompressedFile, false);
  AddAttribute(L"containerId", &m_containerId, false);
  AddAttribute(L"scanType", &m_scanType, 0, false);
  // Results and actions come as numbered pairs, with scanAction1 and scanAction2 registered
  // further down. These are four independent numbers; CSqlVandrelEvent has a single scanAction and
  // a single scanResultAction instead.
  AddAttribute(L"scanResultAction1", &m_scanResultAction1, 0, false);
  AddAttribute(L"scanResultAction2", &m_scanResultAction2, 0, false);
  AddAttribute(L"errorCode", &m_errorCode, 0, false);
  AddAttribute(L"quarantineFileId", &m_quarantineFileId, false);
  AddAttribute(L"quarantineFileSizeBytes", &m_quarantineFileSizeBytes, 0, false);
  AddAttribute(L"scanAction1", &m_scanAction1, 0, false);
  AddAttribute(L"scanAction2", &m_scanAction2, 0, false);
  // Registered with -1, as are the two true-type fields and the process integrity level below,
  // while the other numbers in this event use 0. CSqlVandrelEvent uses -1 for the same four, so
  // check the number when copying a line.
  AddAttribute(L"virusMajorType", &m_virusMajorType, -1, false);
  AddAttribute(L"engineType", &m_engineType, 0, false);
  AddAttribute(L"engineVersion", &m_engineVersion, false);
  AddAttribute(L"patternVersion", &m_patternVersion, false);
  AddAttribute(L"keldDetectionLevel", &m_keldDetectionLevel, 0, false);
  AddAttribute(L"fileSHA1", &m_fileSHA1, false);
  AddAttribute(L"quarantineType", &m_quarantineType, 0, false);
  AddAttribute(L"creationTime", &m_creationTime, 0, false);
  AddAttribute(L"modificationTime", &m_modificationTime, 0, false);
  // Kept apart from fileSHA1: each has its own field and setter, and filling one leaves the other
  // alone.
  AddAttribute(L"detectedSHA1", &m_detectedSHA1, false);
  AddAttribute(L"userSid", &m_userSid, false);
  AddAttribute(L"fileMD5", &m_fileMD5, false);
  AddAttribute(L"fileSHA256", &m_fileSHA256, false);
  AddAttribute(L"filterCRC", &m_filterCRC, false);
  AddAttribute(L"detectionConfidence", &m_detectionConfidence, 0, false);
  AddAttribute(L"relevantDetectionNames", &m_relevantDetectionNames, false);
  AddAttribute(L"processPid", &m_processPid, 0, false);
  AddAttribute(L"processImagePath", &m_processImagePath, false);
  AddAttribute(L"processChainInfo", &m_processChainInfo, false);
  AddAttribute(L"infectedFileBaseName", &m_infectedFileBaseName, false);
  AddAttribute(L"infectedFileSize", &m_infectedFileSize, 0, false);
  AddAttribute(L"infectedFileTrueType", &m_infectedFileTrueType, -1, false);
  AddAttribute(L"infectedFileSubTrueType", &m_infectedFileSubTrueType, -1, false);
  AddAttribute(L"infectedFileSignerInfoList", &m_infectedFileSignerInfoList, false);
  AddAttribute(L"objProcessPid", &m_objProcessPid, 0, false);
  AddAttribute(L"objCommandLine", &m_objCommandLine, false);
  AddAttribute(L"objProcessIntegrityLevel", &m_objProcessIntegrityLevel, -1, false);
  AddAttribute(L"objProcessUserName", &m_objProcessUserName, false);
  AddAttribute(L"objProcessUserDomain", &m_objProcessUserDomain, false);
  AddAttribute(L"objProcessLaunchTime", &m_objProcessLaunchTime, 0, false);
  AddAttribute(L"operation", &m_operation, false);
  // The one bool in this event. It uses the form without a number, like the strings.
  AddAttribute(L"remoteAccess", &m_remoteAccess, false);
  AddAttribute(L"detectionTime", &m_detectionTime, 0, false);
  // This level is text, unlike the numeric keldDetectionLevel and detectionConfidence above.
  AddAttribute(L"detectionAggressivenessLevel", &m_detectionAggressivenessLevel, false);
  AddAttribute(L"eventGuid", &m_eventGuid, false);
  AddAttribute(L"extraInfo", &m_extraInfo, false);
}
CSqlAmEvent::~CSqlAmEvent() = default;

// The helper receives the object as well as the field, so it can update more than the string.
// Assigning the field directly bypasses that step. The setter does not test the pointer itself, so
// the treatment of null is whatever AssignUtf8Text does.
void CSqlAmEvent::SetMalwareName(const char *text) { AssignUtf8Text(*this, &m_malwareName, text); }
// Takes text that is already a wxString, hence the wide helper. SetDetectedSHA1 is the other
// setter of this kind; the remaining ones in this class take a char pointer and use the UTF-8
// helper.
void CSqlAmEvent::SetInfectedFilePath(const wxString &text) { AssignWideText(*this, &m_infectedFilePath, text); }
void CSqlAmEvent::SetContainerId(const char *text) { AssignUtf8Text(*this, &m_containerId, text); }
void CSqlAmEvent::SetQuarantineFileId(const char *text) { AssignUtf8Text(*this, &m_quarantineFileId, text); }
void CSqlAmEvent::SetEngineVersion(const char *text) { AssignUtf8Text(*this, &m_engineVersion, text); }
void CSqlAmEvent::SetPatternVersion(const char *text) { AssignUtf8Text(*this, &m_patternVersion, text); }
void CSqlAmEvent::SetFileSHA1(const char *text) { AssignUtf8Text(*this, &m_fileSHA1, text); }
void CSqlAmEvent::SetDetectedSHA1(const wxString &text) { AssignWideText(*this, &m_detectedSHA1, text); }
void CSqlAmEvent::SetFileMD5(const char *text) { AssignUtf8Text(*this, &m_fileMD5, text); }
void CSqlAmEvent::SetFileSHA256(const char *text) { AssignUtf8Text(*this, &m_fileSHA256, text); }
void CSqlAmEvent::SetProcessImagePath(const char *text) { AssignUtf8Text(*this, &m_processImagePath, text); }
// Twelve text fields of this event have setters. Others, such as uuid, userSid and eventGuid, have
// none in this class.
void CSqlAmEvent::SetDetectionAggressivenessLevel(const char *text) { AssignUtf8Text(*this, &m_detectionAggressivenessLevel, text); }

// Registers no attributes of its own, as the content is the list of events. The four event lists
// here pass the same two flags.
CSqlAmEvents::CSqlAmEvents() : XMLObjectListOf(false, false) {}
CSqlAmEvents::~CSqlAmEvents() = default;

// Shares many attribute names with CSqlAmEvent but does not derive from it, so they are registered
// again against this class's own fields. A change to a shared attribute has to be made in both
// constructors.
CSqlVandrelEvent::CSqlVandrelEvent() : CAmObject() {
  AddAttribute(L"amConfigId", &m_amConfigId, 0, false);
  AddAttribute(L"malwareName", &m_malwareName, false);
  AddAttribute(L"infectedFilePath", &m_infectedFilePath, false);
  AddAttribute(L"scanType", &m_scanType, 0, false);
  AddAttribute(L"scanAction", &m_scanAction, 0, false);
  AddAttribute(L"scanResultAction", &m_scanResultAction, 0, false);
  AddAttribute(L"errorCode", &m_errorCode, 0, false);
  AddAttribute(L"engineType", &m_engineType, 0, false);
  AddAttribute(L"engineVersion", &m_engineVersion, false);
  AddAttribute(L"patternVersion", &m_patternVersion, false);
  // The target has its own hash attributes, targetSHA1, targetMD5 and targetSHA256, registered
  // further down. They are separate from fileSHA1, fileMD5 and fileSHA256, and nothing copies one
  // set to the other.
  AddAttribute(L"target", &m_target, false);
  AddAttribute(L"targetType", &m_targetType, 0, false);
  AddAttribute(L"sectionId", &m_sectionId, false);
  AddAttribute(L"policyId", &m_policyId, false);
  AddAttribute(L"userSid", &m_userSid, false);
  AddAttribute(L"fileSHA1", &m_fileSHA1, false);
  AddAttribute(L"fileMD5", &m_fileMD5, false);
  AddAttribute(L"fileSHA256", &m_fileSHA256, false);
  AddAttribute(L"processName", &m_processName, false);
  AddAttribute(L"commandLine", &m_commandLine, false);
  AddAttribute(L"userName", &m_userName, false);
  AddAttribute(L"groupName", &m_groupName, false);
  // The group id is registered as text, so it takes no number, unlike amConfigId.
  AddAttribute(L"groupId", &m_groupId, false);
  AddAttribute(L"cve", &m_cve, false);
  AddAttribute(L"mitre", &m_mitre, false);
  AddAttribute(L"processChainInfo", &m_processChainInfo, false);
  AddAttribute(L"targetFileBaseName", &m_targetFileBaseName, false);
  AddAttribute(L"targetFileSize", &m_targetFileSize, 0, false);
  AddAttribute(L"targetFileTrueType", &m_targetFileTrueType, -1, false);
  AddAttribute(L"targetFileSubTrueType", &m_targetFileSubTrueType, -1, false);
  AddAttribute(L"targetFileSignerInfoList", &m_targetFileSignerInfoList, false);
  AddAttribute(L"modificationTime", &m_modificationTime, 0, false);
  // From here to detectionTime the names and types repeat those of CSqlAmEvent. That event also
  // has a processPid attribute, which this one lacks.
  AddAttribute(L"objProcessPid", &m_objProcessPid, 0, false);
  AddAttribute(L"objCommandLine", &m_objCommandLine, false);
  AddAttribute(L"objProcessIntegrityLevel", &m_objProcessIntegrityLevel, -1, false);
  AddAttribute(L"objProcessUserName", &m_objProcessUserName, false);
  AddAttribute(L"objProcessUserDomain", &m_objProcessUserDomain, false);
  AddAttribute(L"objProcessLaunchTime", &m_objProcessLaunchTime, 0, false);
  AddAttribute(L"operation", &m_operation, false);
  AddAttribute(L"remoteAccess", &m_remoteAccess, false);
  AddAttribute(L"detectionTime", &m_detectionTime, 0, false);
  AddAttribute(L"targetSHA1", &m_targetSHA1, false);
  AddAttribute(L"targetMD5", &m_targetMD5, false);
  AddAttribute(L"targetSHA256", &m_targetSHA256, false);
  // Registered late here but near the middle in CSqlAmEvent. The order of the two constructors
  // differs, so compare them by attribute name and not by position.
  AddAttribute(L"virusMajorType", &m_virusMajorType, -1, false);
  AddAttribute(L"detectionAggressivenessLevel", &m_detectionAggressivenessLevel, false);
  AddAttribute(L"eventGuid", &m_eventGuid, false);
  AddAttribute(L"extraInfo", &m_extraInfo, false);
}
CSqlVandrelEvent::~CSqlVandrelEvent() = default;

void CSqlVandrelEvent::SetMalwareName(const char *text) { AssignUtf8Text(*this, &m_malwareName, text); }
// Takes a char pointer, while the setter of the same name in CSqlAmEvent takes a wxString. Code
// that fills both events has to supply the path in the form each one expects.
void CSqlVandrelEvent::SetInfectedFilePath(const char *text) { AssignUtf8Text(*this, &m_infectedFilePath, text); }
void CSqlVandrelEvent::SetEngineVersion(const char *text) { AssignUtf8Text(*this, &m_engineVersion, text); }
void CSqlVandrelEvent::SetPatternVersion(const char *text) { AssignUtf8Text(*this, &m_patternVersion, text); }
void CSqlVandrelEvent::SetTarget(const char *text) { AssignUtf8Text(*this, &m_target, text); }
void CSqlVandrelEvent::SetSectionId(const char *text) { AssignUtf8Text(*this, &m_sectionId, text); }
void CSqlVandrelEvent::SetPolicyId(const char *text) { AssignUtf8Text(*this, &m_policyId, text); }
void CSqlVandrelEvent::SetUserSid(const char *text) { AssignUtf8Text(*this, &m_userSid, text); }
void CSqlVandrelEvent::SetFileSHA1(const char *text) { AssignUtf8Text(*this, &m_fileSHA1, text); }
void CSqlVandrelEvent::SetFileMD5(const char *text) { AssignUtf8Text(*this, &m_fileMD5, text); }
void CSqlVandrelEvent::SetFileSHA256(const char *text) { AssignUtf8Text(*this, &m_fileSHA256, text); }
void CSqlVandrelEvent::SetProcessName(const char *text) { AssignUtf8Text(*this, &m_processName, text); }
void CSqlVandrelEvent::SetCommandLine(const char *text) { AssignUtf8Text(*this, &m_commandLine, text); }
void CSqlVandrelEvent::SetUserName(const char *text) { AssignUtf8Text(*this, &m_userName, text); }
void CSqlVandrelEvent::SetGroupName(const char *text) { AssignUtf8Text(*this, &m_groupName, text); }
// The setter writes ID in capitals, but the field and attribute are groupId. SetCVE and SetMITRE
// likewise fill the lower-case cve and mitre attributes.
void CSqlVandrelEvent::SetGroupID(const char *text) { AssignUtf8Text(*this, &m_groupId, text); }
void CSqlVandrelEvent::SetCVE(const char *text) { AssignUtf8Text(*this, &m_cve, text); }
void CSqlVandrelEvent::SetMITRE(const char *text) { AssignUtf8Text(*this, &m_mitre, text); }
// Fills the hash of the target, not of the file: SetFileSHA1 above writes a different field.
void CSqlVandrelEvent::SetTargetSHA1(const char *text) { AssignUtf8Text(*this, &m_targetSHA1, text); }
void CSqlVandrelEvent::SetTargetMD5(const char *text) { AssignUtf8Text(*this, &m_targetMD5, text); }
void CSqlVandrelEvent::SetTargetSHA256(const char *text) { AssignUtf8Text(*this, &m_targetSHA256, text); }
void CSqlVandrelEvent::SetDetectionAggressivenessLevel(const char *text) { AssignUtf8Text(*this, &m_detectionAggressivenessLevel, text); }

CSqlVandrelEvents::CSqlVandrelEvents() : XMLObjectListOf(false, false) {}
CSqlVandrelEvents::~CSqlVandrelEvents() = default;

// Unlike the two detection events, this class declares no setters, so its text fields are written
// directly and not through AssignUtf8Text.
CSqlAcEvent::CSqlAcEvent() : CAmObject() {
  AddAttribute(L"operationType", &m_operationType, false);
  AddAttribute(L"source", &m_source, 0, false);
  AddAttribute(L"blockReason", &m_blockReason, 0, false);
  AddAttribute(L"ruleset", &m_ruleset, false);
  AddAttribute(L"processId", &m_processId, 0, false);
  AddAttribute(L"fileSize", &m_fileSize, 0, false);
  AddAttribute(L"lastModificationTime", &m_lastModificationTime, 0, false);
  AddAttribute(L"createdTime", &m_createdTime, 0, false);
  // An int32_t and not a bool, hence the number in the call.
  AddAttribute(L"isAuthorized", &m_isAuthorized, 0, false);
  // The hash attributes have no "file" prefix here, unlike fileMD5, fileSHA1 and fileSHA256 in the
  // detection events. Code that looks attributes up by name cannot use one set of names for both.
  AddAttribute(L"md5", &m_md5, false);
  AddAttribute(L"sha1", &m_sha1, false);
  AddAttribute(L"sha256", &m_sha256, false);
  AddAttribute(L"filePath", &m_filePath, false);
  AddAttribute(L"processName", &m_processName, false);
  AddAttribute(L"procUser", &m_procUser, false);
  AddAttribute(L"procGroup", &m_procGroup, false);
  // The ids are text, like the names above. The proc-prefixed user and group attributes are
  // separate from uid, gid, user and group below, and neither set is filled from the other.
  AddAttribute(L"procUid", &m_procUid, false);
  AddAttribute(L"procGid", &m_procGid, false);
  AddAttribute(L"uid", &m_uid, false);
  AddAttribute(L"gid", &m_gid, false);
  AddAttribute(L"user", &m_user, false);
  AddAttribute(L"group", &m_group, false);
  AddAttribute(L"fileVersion", &m_fileVersion, false);
  AddAttribute(L"productName", &m_productName, false);
  AddAttribute(L"companyName", &m_companyName, false);
  AddAttribute(L"fileDescription", &m_fileDescription, false);
  AddAttribute(L"fileSignerInfo", &m_fileSignerInfo, false);
  AddAttribute(L"processSignerInfo", &m_processSignerInfo, false);
}
CSqlAcEvent::~CSqlAcEvent() = default;

CSqlAcEvents::CSqlAcEvents() : XMLObjectListOf(false, false) {}
CSqlAcEvents::~CSqlAcEvents() = default;

// Five text attributes follow the two inherited ones, so no call here needs a number.
CSqlImEvent::CSqlImEvent() : CAmObject() {
  AddAttribute(L"operationType", &m_operationType, false);
  AddAttribute(L"filePath", &m_filePath, false);
  AddAttribute(L"user", &m_user, false);
  AddAttribute(L"process", &m_process, false);
  // Has its own field and is not derived from filePath. Nothing here ties it to a particular
  // operationType.
  AddAttribute(L"oldFilePath", &m_oldFilePath, false);
}
CSqlImEvent::~CSqlImEvent() = default;

// The factory table has a row for this list and another for its event class. A new event type
// needs both rows too if both are to be created by name.
CSqlImEvents::CSqlImEvents() : XMLObjectListOf(false, false) {}
CSqlImEvents::~CSqlImEvents() = default;

}  // namespace KxaPluginAm
