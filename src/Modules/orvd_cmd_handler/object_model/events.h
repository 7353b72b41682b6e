// Event documents for the host agent: anti-malware and behaviour-monitoring
// detections on "AmObject", application-control and integrity-monitoring
// events, and one list per event class.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_EVENTS_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_EVENTS_H

#include "am_element.h"

namespace KxaPluginAm {

// Base of the four event classes below, and an element in its own right with its own factory row.
// A field added here appears in all four.
class CAmObject : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmObject, "AmObject")

  int64_t m_eventId;
  int64_t m_recordTime;
};

class CSqlAmEvent : public CAmObject {
  // Each derived event repeats the macro so that ElementName() gives its own name. With the
  // inherited one, the factory would key the event as "AmObject", and the earlier CAmObject row
  // would win the lookup.
  KXA_AM_ELEMENT(CSqlAmEvent, "AntiMalwareEvent")
  void SetMalwareName(const char *text);
  // Takes a wxString, as SetDetectedSHA1 does; the other setters of this class take a char
  // pointer.
  void SetInfectedFilePath(const wxString &text);
  void SetContainerId(const char *text);
  void SetQuarantineFileId(const char *text);
  void SetEngineVersion(const char *text);
  void SetPatternVersion(const char *text);
  void SetFileSHA1(const char *text);
  void SetDetectedSHA1(const wxString &text);
  void SetFileMD5(const char *text);
  void SetFileSHA256(const char *text);
  void SetProcessImagePath(const char *text);
  void SetDetectionAggressivenessLevel(const char *text);

  int32_t m_amConfigId;
  wxString m_uuid;
  wxString m_malwareName;
  wxString m_infectedFilePath;
  wxString m_infectedFileInCompressedFile;
  wxString m_containerId;
  int32_t m_scanType;
  int32_t m_scanResultAction1;
  int32_t m_scanResultAction2;
  int32_t m_errorCode;
  wxString m_quarantineFileId;
  // 64 bits wide because a 32-bit signed count ends at 2147483647 bytes: a 3 GiB file has
  // 3221225472.
  int64_t m_quarantineFileSizeBytes;
  int32_t m_scanAction1;
  int32_t m_scanAction2;
  // One of four fields that the constructor registers with -1 in place of 0.
  int32_t m_virusMajorType;
  // 64 bits wide, unlike the neighbouring type fields such as m_scanType and m_quarantineType.
  // Copying it into an int32_t could lose the upper half.
  int64_t m_engineType;
  wxString m_engineVersion;
  wxString m_patternVersion;
  int32_t m_keldDetectionLevel;
  wxString m_fileSHA1;
  int32_t m_quarantineType;
  int64_t m_creationTime;
  int64_t m_modificationTime;
  wxString m_detectedSHA1;
  wxString m_userSid;
  wxString m_fileMD5;
  wxString m_fileSHA256;
  wxString m_filterCRC;
  int32_t m_detectionConfidence;
  wxString m_relevantDetectionNames;
  int32_t m_processPid;
  wxString m_processImagePath;
  wxString m_processChainInfo;
  wxString m_infectedFileBaseName;
  int64_t m_infectedFileSize;
  int32_t m_infectedFileTrueType;
  int32_t m_infectedFileSubTrueType;
  wxString m_infectedFileSignerInfoList;
  int32_t m_objProcessPid;
  wxString m_objCommandLine;
  int32_t m_objProcessIntegrityLevel;
  wxString m_objProcessUserName;
  wxString m_objProcessUserDomain;
  int64_t m_objProcessLaunchTime;
  wxString m_operation;
  bool m_remoteAccess;
  int64_t m_detectionTime;
  // A level held as text, so comparing two of them compares strings: "10" sorts before "9".
  wxString m_detectionAggressivenessLevel;
  wxString m_eventGuid;
  wxString m_extraInfo;
};

// Typed to CSqlAmEvent. Behaviour-monitoring detections have a separate list class,
// CSqlVandrelEvents, since the two event classes are siblings and not base and derived.
class CSqlAmEvents : public CAmListOf<CSqlAmEvent> {
  KXA_AM_ELEMENT(CSqlAmEvents, "AntiMalwareEvents")
};

// A sibling of CSqlAmEvent: both inherit just the id and record time, and the other fields they
// have in common are declared twice. A pointer to one cannot be used as a pointer to the other.
class CSqlVandrelEvent : public CAmObject {
  KXA_AM_ELEMENT(CSqlVandrelEvent, "AntiMalwareVandrelEvent")
  void SetMalwareName(const char *text);
  void SetInfectedFilePath(const char *text);
  void SetEngineVersion(const char *text);
  void SetPatternVersion(const char *text);
  void SetTarget(const char *text);
  void SetSectionId(const char *text);
  void SetPolicyId(const char *text);
  void SetUserSid(const char *text);
  void SetFileSHA1(const char *text);
  void SetFileMD5(const char *text);
  void SetFileSHA256(const char *text);
  void SetProcessName(const char *text);
  void SetCommandLine(const char *text);
  void SetUserName(const char *text);
  void SetGroupName(const char *text);
  void SetGroupID(const char *text);
  void SetCVE(const char *text);
  void SetMITRE(const char *text);
  void SetTargetSHA1(const char *text);
  void SetTargetMD5(const char *text);
  void SetTargetSHA256(const char *text);
  void SetDetectionAggressivenessLevel(const char *text);

  int32_t m_amConfigId;
  wxString m_malwareName;
  wxString m_infectedFilePath;
  int32_t m_scanType;
  // A single action and a single result, where CSqlAmEvent has numbered pairs, so copying from
  // that event means choosing which of the two to keep.
  int32_t m_scanAction;
  int32_t m_scanResultAction;
  int32_t m_errorCode;
  int64_t m_engineType;
  wxString m_engineVersion;
  wxString m_patternVersion;
  wxString m_target;
  int32_t m_targetType;
  wxString m_sectionId;
  wxString m_policyId;
  wxString m_userSid;
  wxString m_fileSHA1;
  wxString m_fileMD5;
  wxString m_fileSHA256;
  wxString m_processName;
  wxString m_commandLine;
  wxString m_userName;
  wxString m_groupName;
  wxString m_groupId;
  wxString m_cve;
  wxString m_mitre;
  wxString m_processChainInfo;
  wxString m_targetFileBaseName;
  // 64-bit for the same reason as the file sizes in CSqlAmEvent: sizes of 2 GiB and up do not fit
  // in an int32_t.
  int64_t m_targetFileSize;
  int32_t m_targetFileTrueType;
  int32_t m_targetFileSubTrueType;
  wxString m_targetFileSignerInfoList;
  int64_t m_modificationTime;
  int32_t m_objProcessPid;
  wxString m_objCommandLine;
  int32_t m_objProcessIntegrityLevel;
  wxString m_objProcessUserName;
  wxString m_objProcessUserDomain;
  int64_t m_objProcessLaunchTime;
  wxString m_operation;
  bool m_remoteAccess;
  int64_t m_detectionTime;
  // The three target hashes have setters of their own, apart from SetFileSHA1, SetFileMD5 and
  // SetFileSHA256.
  wxString m_targetSHA1;
  wxString m_targetMD5;
  wxString m_targetSHA256;
  int32_t m_virusMajorType;
  wxString m_detectionAggressivenessLevel;
  wxString m_eventGuid;
  wxString m_extraInfo;
};

class CSqlVandrelEvents : public CAmListOf<CSqlVandrelEvent> {
  KXA_AM_ELEMENT(CSqlVandrelEvents, "AntiMalwareVandrelEvents")
};

// Has no setters. Its text fields need a wxString value, so a caller with UTF-8 bytes has to
// convert them before assigning.
class CSqlAcEvent : public CAmObject {
  KXA_AM_ELEMENT(CSqlAcEvent, "ApplicationControlEvent")

  wxString m_operationType;
  int32_t m_source;
  int32_t m_blockReason;
  wxString m_ruleset;
  int32_t m_processId;
  int64_t m_fileSize;
  int64_t m_lastModificationTime;
  int64_t m_createdTime;
  // Holds a number, not a bool, so it can carry values other than 0 and 1.
  int32_t m_isAuthorized;
  wxString m_md5;
  wxString m_sha1;
  wxString m_sha256;
  wxString m_filePath;
  wxString m_processName;
  wxString m_procUser;
  wxString m_procGroup;
  // User and group ids are text throughout this class, so code that needs a number must parse them
  // and handle text that is not one.
  wxString m_procUid;
  wxString m_procGid;
  wxString m_uid;
  wxString m_gid;
  wxString m_user;
  wxString m_group;
  wxString m_fileVersion;
  wxString m_productName;
  wxString m_companyName;
  wxString m_fileDescription;
  wxString m_fileSignerInfo;
  wxString m_processSignerInfo;
};

class CSqlAcEvents : public CAmListOf<CSqlAcEvent> {
  KXA_AM_ELEMENT(CSqlAcEvents, "ApplicationControlEvents")
};

// Apart from the inherited id and record time, this event holds text alone and has no setters.
class CSqlImEvent : public CAmObject {
  KXA_AM_ELEMENT(CSqlImEvent, "IntegrityMonitoringEvent")

  wxString m_operationType;
  wxString m_filePath;
  wxString m_user;
  wxString m_process;
  wxString m_oldFilePath;
};

// Holds CSqlImEvent objects. The integrity-monitoring entity KxaPluginIm::CSqlEntity is a
// different class with its own factory row.
class CSqlImEvents : public CAmListOf<CSqlImEvent> {
  KXA_AM_ELEMENT(CSqlImEvents, "IntegrityMonitoringEvents")
};

}  // namespace KxaPluginAm

#endif
