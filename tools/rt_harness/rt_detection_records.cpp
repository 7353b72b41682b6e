// Words of the two builders (texts: "-" for none, %XX for any byte):
//   scanres VM [profile=N] [scantype=N] [location=N] [volknown=N] [dosvol=T]
//     [prefix=N] [path=T] [qtn=T] [qtnsize=N] [qtntype=N] [act1=N] [act2=N]
//     [res1=N] [res2=N] [code=N] [engerr=N] [layer=N] [config=N]
//     [engtype=N] [engver=T] [patver=T] [pid=N] [image=T] [aggr=N] [keld=N]
//     [md5=T] [sha1=T] [sha256=T] [container=T] [acterr=N]
//     [det=NAME,MEMBER,KIND,ACT1,ACT2,RES1,RES2,CTIME_NS,MTIME_NS,SHA1]...
//     (a detection's words after the name are optional, in this order)
//   bm VM [config=N] [policy=T] [section=T] [engver=T] [patver=T] [proc=T]
//     [path=T] [cmd=T] [target=T] [ttype=N] [act=N] [res=N] [err=N] [uid=N]
//     [gid=N] [user=T] [group=T] [md5=T] [sha1=T] [sha256=T] [cve=T]
//     [mitre=T] [name=T] [tmd5=T] [tsha1=T] [tsha256=T] [aggr=N]
#include "rt_detection_records.h"

#include <ctype.h>
#include <glib.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>

#include "orvd_payload_records.h"
#include "orvd_scan_records.h"

namespace {

// The text with each %XX replaced by its byte.
std::string Decode(const std::string &word) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 2 < word.size() && isxdigit((unsigned char)word[i + 1]) &&
        isxdigit((unsigned char)word[i + 2])) {
      out += (char)strtoul(word.substr(i + 1, 2).c_str(), nullptr, 16);
      i += 2;
    } else {
      out += word[i];
    }
  }
  return out;
}

char *Text(const std::string &word) { return word == "-" ? nullptr : strdup(Decode(word).c_str()); }

void Field(char *field, size_t width, const std::string &word) {
  std::string text = Decode(word);
  memset(field, 0, width);
  memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

long long Number(const std::string &word) { return strtoll(word.c_str(), nullptr, 0); }

std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

void AddDetection(orvd_scan_result *result, const std::string &value) {
  std::vector<std::string> parts = Split(value, ',');
  auto *detection = static_cast<orvd_scan_virus_info *>(calloc(1, sizeof(orvd_scan_virus_info)));
  Field(detection->name, sizeof(detection->name) - 1, parts[0]);
  detection->action_1st = detection->action_2nd = 255;
  auto part = [&](size_t i) -> const std::string * { return i < parts.size() ? &parts[i] : nullptr; };
  if (part(1)) detection->member_path = Text(*part(1));
  if (part(2)) detection->kind = (int32_t)Number(*part(2));
  if (part(3)) detection->action_1st = (uint8_t)Number(*part(3));
  if (part(4)) detection->action_2nd = (uint8_t)Number(*part(4));
  if (part(5)) detection->action_1st_result = (int32_t)Number(*part(5));
  if (part(6)) detection->action_2nd_result = (int32_t)Number(*part(6));
  if (part(7)) detection->ctime = Number(*part(7));
  if (part(8)) detection->mtime = Number(*part(8));
  if (part(9) && *part(9) != "-") detection->detected_sha1 = g_strdup(Decode(*part(9)).c_str());
  if (result->virus_info_tail)
    result->virus_info_tail->next = detection;
  else
    result->virus_info_head = detection;
  result->virus_info_tail = detection;
  ++result->nr_virus_info;
}

typedef std::function<void(const std::string &)> Setter;

// Applies every KEY=VALUE word after the VM; false with |refused| set on an
// unknown or malformed word.
bool Apply(const std::vector<std::string> &args, const std::map<std::string, Setter> &setters,
           std::string *refused) {
  for (size_t i = 1; i < args.size(); ++i) {
    size_t eq = args[i].find('=');
    auto setter = eq == std::string::npos ? setters.end() : setters.find(args[i].substr(0, eq));
    if (setter == setters.end()) {
      *refused = "unknown word " + args[i];
      return false;
    }
    setter->second(args[i].substr(eq + 1));
  }
  return true;
}

// Every KEY=VALUE word applied to the fresh record r; null (r released) on
// a word that fits no setter.
template <class Record>
Record *Filled(Record *r, void (*release)(Record *), const std::vector<std::string> &args,
               const std::map<std::string, Setter> &setters, std::string *refused) {
  if (!Apply(args, setters, refused)) {
    release(r);
    return nullptr;
  }
  return r;
}

#define NUM(key, field) {key, [r](const std::string &v) { r->field = (decltype(r->field))Number(v); }}
#define TXT(key, field) {key, [r](const std::string &v) { free(r->field); r->field = Text(v); }}
// A fixed text; ROOM is the part of the field the text may fill.
#define FIX(key, field, room) {key, [r](const std::string &v) { Field(r->field, room, v); }}

orvd_scan_result *ScanResult(const std::vector<std::string> &args, std::string *refused) {
  orvd_scan_result *r = orvd_event_new_scan_result();
  if (r == nullptr) return nullptr;
  Field(r->uuid, sizeof(r->uuid) - 1, args[0]);
  r->action_1st = r->action_2nd = 255;
  // Scan control's texts keep their terminator.
  const std::map<std::string, Setter> setters = {
      NUM("profile", profile_type), NUM("scantype", scan_type), NUM("location", location),
      NUM("volknown", dos_volume_flag), FIX("dosvol", dos_volume, sizeof(r->dos_volume) - 1),
      NUM("prefix", path_offset), TXT("path", path), TXT("qtn", quarantine_id),
      NUM("qtnsize", quarantine_size), NUM("qtntype", quarantine_type), NUM("act1", action_1st),
      NUM("act2", action_2nd), NUM("res1", action_1st_result), NUM("res2", action_2nd_result),
      NUM("code", result_code), NUM("engerr", engine_error), NUM("layer", max_compress_layer),
      NUM("config", config_id), NUM("engtype", engine_type),
      FIX("engver", engine_version, sizeof(r->engine_version) - 1),
      FIX("patver", pattern_version, sizeof(r->pattern_version) - 1), NUM("pid", pid),
      TXT("image", process_image_path), NUM("aggr", detection_aggressiveness),
      NUM("keld", detection_level), TXT("md5", file_md5), TXT("sha1", file_sha1),
      TXT("sha256", file_sha256), TXT("container", container_id), NUM("acterr", action_error),
      {"det", [r](const std::string &v) { AddDetection(r, v); }},
  };
  return Filled(r, orvd_event_free_scan_result, args, setters, refused);
}

orvd_bm_report_event_t *BmReport(const std::vector<std::string> &args, std::string *refused) {
  orvd_bm_report_event_t *r = orvd_event_bm_report_new();
  if (r == nullptr) return nullptr;
  Field(r->uuid, sizeof(r->uuid) - 1, args[0]);
  // The report's fixed texts may fill their whole width.
  const std::map<std::string, Setter> setters = {
      NUM("config", amConfigId), TXT("policy", policyId), TXT("section", sectionId),
      FIX("engver", engineVersion, sizeof(r->engineVersion)),
      FIX("patver", patternVersion, sizeof(r->patternVersion)),
      FIX("proc", processName, sizeof(r->processName)), TXT("path", infectedFilePath),
      TXT("cmd", commandLine), TXT("target", target), NUM("ttype", targetType),
      NUM("act", scanAction), NUM("res", scanResultAction), NUM("err", errorCode),
      NUM("uid", uid), NUM("gid", gid), TXT("user", userName), TXT("group", groupName),
      TXT("md5", fileMD5), TXT("sha1", fileSHA1), TXT("sha256", fileSHA256), TXT("cve", cve),
      TXT("mitre", mitre), TXT("name", malwareName), TXT("tmd5", targetMD5),
      TXT("tsha1", targetSHA1), TXT("tsha256", targetSHA256),
      NUM("aggr", detectionAggressivenessLevel),
  };
  return Filled(r, orvd_event_bm_report_free, args, setters, refused);
}

#undef NUM
#undef TXT
#undef FIX

}  // namespace

bool BuildDetectionRecord(const std::string &builder, const std::vector<std::string> &args,
                          void **payload, uint64_t *size, orvd_free_fn *payload_free,
                          std::string *refused) {
  if (builder != "scanres" && builder != "bm") return false;
  if (args.empty()) {
    *refused = builder + " VM [KEY=VALUE]...";
    return true;
  }
  if (builder == "scanres") {
    *payload = ScanResult(args, refused);
    *size = sizeof(orvd_scan_result);
    *payload_free = [](void *p) { orvd_event_free_scan_result(static_cast<orvd_scan_result *>(p)); };
  } else {
    *payload = BmReport(args, refused);
    *size = sizeof(orvd_bm_report_event_t);
    *payload_free = [](void *p) { orvd_event_bm_report_free(static_cast<orvd_bm_report_event_t *>(p)); };
  }
  if (*payload == nullptr && refused->empty()) *refused = "no memory";
  return true;
}
