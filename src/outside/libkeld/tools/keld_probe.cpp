// keld_probe: drives the scan engine from the command line.
//   keld_probe scan [-p DIR] [-s KEY=VALUE]... [-a N] FILE...
//   keld_probe clean [-p DIR] FILE...
//   keld_probe enc SOURCE QTN | info QTN | restore QTN TARGET
//   keld_probe datatype FILE...
//   keld_probe version
//   keld_probe patterns [-p DIR]
// Settings of scan: aggressive=N, multi=0|1, lists=0|1, exclude=NAME,
// qhw=SHA1,NAME,ACTION and udf=SHA1,NAME,ACTION (one custom-list entry each),
// and for archives extract=0|1, layer=N, ole=N, count=N, ratio=N, size=N,
// cleanzip=0|1, allfiles=0|1, include=EXT, skip=EXT (the archive exclude
// table) and temp=DIR. The extract-archive flag is on unless set, as in scan
// control's profiles, so that objects are typed. -a N answers every detected
// archive member with the action N (3 clean, 4 delete); the file is then
// opened read-write so that its archives can be rewritten.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keld.h"

#ifndef KELD_PROBE_PATTERN_DIR
// Used when no -p option is given. The build can define another directory.
#define KELD_PROBE_PATTERN_DIR "."
#endif

namespace {

// The first entry is the main pattern, and LoadPatterns treats it differently by its position, so
// it must stay first.
const char *const kPrefixes[] = {"kpf$zrq.", "qvblack.", "qvwhite.", "zqwpat."};

// Returns 2 so that a script can tell a wrong command line from a failed operation, which exits
// with 1.
int Usage() {
  std::fprintf(stderr,
               "usage: keld_probe scan [-p DIR] [-s KEY=VALUE]... [-a N] FILE...\n"
               "       keld_probe clean [-p DIR] FILE...\n"
               "       keld_probe enc SOURCE QTN | info QTN | restore QTN TARGET\n"
               "       keld_probe datatype FILE...\n"
               "       keld_probe version\n"
               "       keld_probe patterns [-p DIR]\n");
  return 2;
}

std::string Hex(const uint8_t *data, size_t size) {
  std::string text;
  // Room for two hex digits and the terminator that snprintf writes.
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", data[i]);
    text += digits;
  }
  return text;
}

// Reads the text two characters at a time, so byte i comes from positions 2i and 2i + 1. On
// failure the bytes parsed so far have already been written to out.
bool ParseSha1(const std::string &hex, uint8_t out[20]) {
  if (hex.size() != 40) return false;
  for (size_t i = 0; i < 20; ++i) {
    char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
    char *end = nullptr;
    long value = std::strtol(byte, &end, 16);
    // strtol stops at the first character it cannot use. For "1g" it stops after one character,
    // end is not at byte + 2, and the whole hash is refused.
    if (end != byte + 2) return false;
    out[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// Loads every pattern prefix present; the main one must be there.
int LoadPatterns(EZHANDLE master, const std::string &dir) {
  // The directory has to be set first, because the reads below name only a prefix.
  int rc = EZSetPatternPath(master, dir.c_str());
  if (rc != 0) {
    std::fprintf(stderr, "keld_probe: EZSetPatternPath(%s) = %d\n", dir.c_str(), rc);
    return rc;
  }
  for (const char *prefix : kPrefixes) {
    EZPATTERNINFO info;
    rc = EZReadVirusPattern(master, 0, prefix, &info);
    // Compares pointers, not text, which works because prefix is taken from the same array. A
    // missing optional pattern is skipped; a missing main one falls through to the error below.
    if (rc == EZ_ERR_NO_PATTERN && prefix != kPrefixes[0]) continue;
    if (rc != 0) {
      std::fprintf(stderr, "keld_probe: EZReadVirusPattern(%s) = %d\n", prefix, rc);
      return rc;
    }
  }
  return 0;
}

// The action given with -a, or -1 for none. TakeOptions sets it, OnObject answers with it, and
// Scan uses it to decide whether to open files for writing. It is global because OnObject has no
// parameter through which Scan could pass it.
int g_member_action = -1;

int OnPreExtract(EZHANDLE, const char *, const char *archive_name, void *) {
  std::printf("pre-extract %s\n", archive_name != nullptr ? archive_name : "");
  return 0;
}

int OnPostExtract(EZHANDLE, EZRESOURCE *resource, void *) {
  // A resource without a handle prints the type as -1,-1, so the line keeps its shape.
  std::printf("post-extract %s type=%d,%d\n", resource->r_Name != nullptr ? resource->r_Name : "",
              resource->r_Handle != nullptr ? resource->r_Handle->Type : -1,
              resource->r_Handle != nullptr ? resource->r_Handle->SubType : -1);
  return 0;
}

int OnOleEmbed(EZHANDLE, EZOLEEMBEDINFO *info, void *) {
  std::printf("ole-embed layer=%d %s type=%d,%d\n", info->Layer,
              info->Resource != nullptr && info->Resource->r_Name != nullptr
                  ? info->Resource->r_Name
                  : "",
              info->DataType, info->DataSubType);
  return 0;
}

// Prints one line for each call and then, if -a was given, may change the action. The action shown
// is therefore the one the engine passed in, not the one sent back.
int OnObject(EZHANDLE context, EZPFCB *pfcb, int time, int *action) {
  std::string names;
  // Walks from the outermost name to the current layer. With CompressLayer 2 and the names a.zip,
  // b.zip and c.txt it prints a.zip/b.zip/c.txt. A null name leaves an empty part, and
  // EZ_MAX_LAYER bounds the index.
  for (int i = 0; i <= pfcb->CompressLayer && i < EZ_MAX_LAYER; ++i) {
    if (i > 0) names += '/';
    names += pfcb->NameInArchive[i] != nullptr ? pfcb->NameInArchive[i] : "";
  }
  std::printf("time=%d layer=%d action=%d status=%d type=%d,%d names=%s", time,
              pfcb->CompressLayer, *action, pfcb->Status, pfcb->Type[pfcb->CompressLayer],
              pfcb->SubType[pfcb->CompressLayer], names.c_str());
  if (pfcb->VirusInfo != nullptr) {
    std::printf(" virus=%s level=%d", pfcb->VirusInfo->VirusName, pfcb->VirusInfo->Level);
    // Indexed by the node's Kind, so the order of these words must follow the Kind values. Higher
    // kinds print as "other".
    static const char *const kKinds[] = {"global", "qhw", "udf"};
    for (EZDETECTNODE *node = pfcb->VirusInfo->DetectionList; node; node = node->Next) {
      const char *kind = node->Kind < 3 ? kKinds[node->Kind] : "other";
      std::printf(" node=%s:%s", kind, node->LongName != nullptr ? node->LongName : "");
      // A global node has its major type looked up by name, and the type is left out if the lookup
      // fails. The other nodes print their list action and, when present, the SHA-1.
      if (node->Kind == EZ_DETECT_GLOBAL) {
        EZVIRUSPROPERTY property;
        if (EZGetVirusPropertyByName(context, node->LongName, EZPP_QUERY_MAJOR, &property) == 0) {
          std::printf(":%s", property.MajorType);
        }
      } else {
        std::printf(":action=%u", node->ListAction);
        if (node->Sha1 != nullptr) std::printf(":sha1=%s", Hex(node->Sha1, 20).c_str());
      }
    }
  }
  std::printf("\n");
  // The answer applies only at object time, to a member inside an archive with a positive status.
  // The outer file, at layer 0, keeps the action the engine chose.
  if (time == EZ_TIME_OBJECT && pfcb->CompressLayer > 0 && pfcb->Status > 0 &&
      g_member_action != -1) {
    *action = g_member_action;
  }
  return 0;
}

// Carries the list type beside the entry, because ApplySetting collects both lists in one vector
// and LoadLists has to separate them again.
struct ListEntry {
  uint16_t type;
  EZTAILORWARDENTRY entry;
};

// Most keys call the engine at once and return its code. The qhw and udf keys only queue an entry
// in lists, which has no effect until LoadLists runs.
int ApplySetting(EZHANDLE handle, const std::string &setting, std::vector<ListEntry> *lists) {
  // Splits at the first '=', so the value may contain more of them: temp=/a=b sets the path /a=b.
  size_t equals = setting.find('=');
  if (equals == std::string::npos) return EZ_ERR_BAD_PARAMETER;
  std::string key = setting.substr(0, equals);
  std::string value = setting.substr(equals + 1);
  if (key == "aggressive") {
    return EZSetConfig(handle, EZCFG_KELD_AGGRESSIVE_LEVEL, std::atoi(value.c_str()), nullptr);
  }
  if (key == "multi") {
    return EZSetConfig(handle, EZCFG_ENABLE_MULTI_DETECTION_FLAG, std::atoi(value.c_str()),
                       nullptr);
  }
  if (key == "lists") {
    return EZSetConfig(handle, EZCFG_TAILORWARD_FLAG, std::atoi(value.c_str()), nullptr);
  }
  if (key == "exclude") return EZSetConfigEx(handle, EZCFG_KELD_RULE_EXCLUSION, value.c_str(), nullptr);
  // Text that is not a number converts to 0. The keys below that need text use value and ignore
  // this.
  long long number = std::atoll(value.c_str());
  if (key == "extract") return EZSetExtractArchiveFlag(handle, static_cast<int>(number));
  if (key == "layer") return EZSetDecompressLayer(handle, static_cast<int>(number));
  if (key == "ole") return EZSetOleEmbedScanLayer(handle, static_cast<int>(number));
  if (key == "count") return EZSetExtractFileCountLimit(handle, number, nullptr);
  if (key == "ratio") return EZSetExtractFileRatioLimit(handle, number, nullptr);
  if (key == "size") return EZSetExtractFileSizeLimit(handle, number);
  if (key == "cleanzip") return EZSetCleanZipFlag(handle, static_cast<int>(number));
  if (key == "allfiles") return EZSetProcessAllFileInArcFlag(handle, static_cast<int>(number));
  if (key == "include") return EZAddArchProcessExtName(handle, value.c_str());
  if (key == "skip") return EZAddArchProcessExcludeExtName(handle, value.c_str());
  if (key == "temp") return EZSetTempPath(handle, value.c_str());
  if (key == "qhw" || key == "udf") {
    // For a value of 40 hex digits followed by ",Test,3", first is 40 and second is 45, so the
    // name is the 4 characters from position 41. If there is no first comma, npos carries over to
    // second and one test covers both.
    size_t first = value.find(',');
    size_t second = first == std::string::npos ? first : value.find(',', first + 1);
    if (second == std::string::npos) return EZ_ERR_BAD_PARAMETER;
    ListEntry item{};
    item.type = key == "qhw" ? EZ_LIST_QHW : EZ_LIST_UDF;
    std::string name = value.substr(first + 1, second - first - 1);
    // The name must be shorter than its field so that the copy below can include the terminator.
    if (!ParseSha1(value.substr(0, first), item.entry.Sha1) ||
        name.size() >= sizeof item.entry.VirusName) {
      return EZ_ERR_BAD_PARAMETER;
    }
    std::memcpy(item.entry.VirusName, name.c_str(), name.size() + 1);
    item.entry.DetectedAction = static_cast<uint32_t>(std::atoi(value.c_str() + second + 1));
    lists->push_back(item);
    return 0;
  }
  return EZ_ERR_UNKNOWN_ID;
}

int LoadLists(EZHANDLE handle, const std::vector<ListEntry> &lists) {
  // A header carries one type and one count, so each list goes to the engine in its own call. A
  // type without entries is skipped, and a failure on the first list stops the second.
  for (uint16_t type : {uint16_t{EZ_LIST_QHW}, uint16_t{EZ_LIST_UDF}}) {
    std::vector<EZTAILORWARDENTRY> entries;
    for (const ListEntry &item : lists) {
      if (item.type == type) entries.push_back(item.entry);
    }
    if (entries.empty()) continue;
    EZTAILORWARDHEADER header{sizeof header, static_cast<uint32_t>(entries.size()), 1, type};
    // The engine takes one block: the header with the entries directly behind it. Two entries make
    // sizeof header plus twice the entry size, and that total is the size passed in the call.
    std::vector<uint8_t> buffer(sizeof header + entries.size() * sizeof(EZTAILORWARDENTRY));
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + sizeof header, entries.data(),
                entries.size() * sizeof(EZTAILORWARDENTRY));
    int rc = EZLoadTailorwardList(handle, static_cast<uint32_t>(buffer.size()), buffer.data());
    if (rc != 0) return rc;
  }
  return 0;
}

// Takes "-p DIR" and "-s KEY=VALUE" from the front of the arguments.
bool TakeOptions(int argc, char **argv, int *index, std::string *dir,
                 std::vector<std::string> *settings) {
  // Stops at the first argument without a leading dash and leaves index there. For "scan -p d -s
  // multi=1 f" it moves from 2 to 6, the position of f.
  while (*index < argc && argv[*index][0] == '-') {
    std::string option = argv[*index];
    if (*index + 1 >= argc) return false;
    if (option == "-p") {
      *dir = argv[*index + 1];
    } else if (option == "-s" && settings != nullptr) {
      settings->push_back(argv[*index + 1]);
    } else if (option == "-a" && settings != nullptr) {
      g_member_action = std::atoi(argv[*index + 1]);
    } else {
      return false;
    }
    *index += 2;
  }
  return true;
}

// Sets up one master handle with patterns, settings, lists and callbacks, then scans each file
// through a child of its own. The setup steps are chained on rc, so the first failure skips the
// rest, and the master is still released at the end.
int Scan(int argc, char **argv) {
  std::string dir = KELD_PROBE_PATTERN_DIR;
  std::vector<std::string> settings;
  int index = 2;
  if (!TakeOptions(argc, argv, &index, &dir, &settings) || index >= argc) return Usage();
  EZHANDLE master = 0;
  int rc = EZInit(0, "ORV", 0, &master);
  if (rc != 0) {
    std::fprintf(stderr, "keld_probe: EZInit = %d\n", rc);
    return 1;
  }
  std::vector<ListEntry> lists;
  rc = LoadPatterns(master, dir);
  // All members unless a setting says otherwise, as scan control's profiles do.
  if (rc == 0) rc = EZSetExtractArchiveFlag(master, 1);
  if (rc == 0) rc = EZSetProcessAllFileInArcFlag(master, 1);
  if (rc == 0) rc = EZSetPreExtractArchFunc(master, OnPreExtract);
  if (rc == 0) rc = EZSetPostExtractArchFunc(master, OnPostExtract);
  if (rc == 0) rc = EZSetOleEmbedCallBackFunc(master, OnOleEmbed);
  // Runs after the defaults above, so extract=0 or allfiles=0 on the command line overrides them.
  // Settings apply in the order given, and the first bad one ends the run before any file is
  // scanned.
  for (size_t i = 0; rc == 0 && i < settings.size(); ++i) {
    rc = ApplySetting(master, settings[i], &lists);
    if (rc != 0) std::fprintf(stderr, "keld_probe: setting %s = %d\n", settings[i].c_str(), rc);
  }
  // Has to follow the loop, which only collects the entries.
  if (rc == 0) rc = LoadLists(master, lists);
  if (rc == 0) rc = EZSetProcessFileCallBackFunc(master, OnObject);
  int exit_code = rc == 0 ? 0 : 1;
  for (int i = index; rc == 0 && i < argc; ++i) {
    EZHANDLE child = 0;
    // The child is created from the master and then reads its patterns with the master as source,
    // in place of the prefix that LoadPatterns passes.
    if (EZInit(0, "ORV", master, &child) != 0 || EZReadVirusPattern(child, master, nullptr,
                                                                    nullptr) != 0) {
      std::fprintf(stderr, "keld_probe: cannot make a child handle\n");
      exit_code = 1;
      EZQuit(child);
      break;
    }
    EZRESOURCE *resource = nullptr;
    // Without -a the file is scanned by path alone. With it the file is opened for writing first,
    // so that a changed archive can be written back. A failed open is printed but does not alter
    // the exit code.
    if (g_member_action != -1) {
      int open_rc = EZOpenResource(argv[i], EZ_RESOURCE_PATH, EZ_MODE_READ_WRITE, 0, 0, &resource);
      if (open_rc != 0) std::fprintf(stderr, "keld_probe: open %s = %d\n", argv[i], open_rc);
    }
    EZSCANRESOURCE target{argv[i], argv[i], resource, EZ_RESOURCE_PATH};
    int scan_rc = EZScanResource(child, &target, nullptr);
    // The resource is closed only after the scan that uses it, and before the child is released.
    if (resource != nullptr) EZCloseResource(resource);
    // A failed scan makes the exit code 1, but the remaining files are still scanned.
    if (scan_rc != 0) {
      std::printf("scan %s returned %d\n", argv[i], scan_rc);
      exit_code = 1;
    }
    EZQuit(child);
  }
  EZQuit(master);
  return exit_code;
}

int Clean(int argc, char **argv) {
  std::string dir = KELD_PROBE_PATTERN_DIR;
  int index = 2;
  if (!TakeOptions(argc, argv, &index, &dir, nullptr) || index >= argc) return Usage();
  EZHANDLE master = 0;
  // Evaluated left to right, so the patterns are loaded only once the handle exists.
  if (EZInit(0, "ORV", 0, &master) != 0 || LoadPatterns(master, dir) != 0) {
    EZQuit(master);
    return 1;
  }
  int exit_code = 0;
  for (int i = index; i < argc; ++i) {
    int rc = EZCleanVirus(master, argv[i], 0, 0, 0);
    std::printf("clean %s = %d\n", argv[i], rc);
    // Only negative results count as failures; zero and positive results are printed and leave the
    // exit code alone.
    if (rc < 0) exit_code = 1;
  }
  EZQuit(master);
  return exit_code;
}

// These commands work on paths alone and need no handle or patterns. Each wants an exact number of
// arguments, and any other count ends in the usage text.
int Quarantine(const std::string &command, int argc, char **argv) {
  if (command == "enc" && argc == 4) {
    int rc = EZEncBackupFile(argv[2], argv[3]);
    std::printf("enc %s %s = %d\n", argv[2], argv[3], rc);
    return rc == 0 ? 0 : 1;
  }
  if (command == "info" && argc == 3) {
    EZBACKUPINFO info;
    int rc = EZGetBackupFileInfo(argv[2], &info);
    if (rc != 0) {
      std::printf("info %s = %d\n", argv[2], rc);
      return 1;
    }
    // The attributes are printed in octal, the usual form for file modes: a value of 420 shows as
    // 644.
    std::printf("FileName=%s PlatformName=%s FileAttrib=%lo IsUnicode=%u backupTime=%u\n",
                info.FileName, info.PlatformName, static_cast<long>(info.FileAttrib),
                info.IsUnicode, info.backupTime);
    return 0;
  }
  if (command == "restore" && argc == 4) {
    int rc = EZRestoreFile(argv[2], argv[3]);
    std::printf("restore %s %s = %d\n", argv[2], argv[3], rc);
    return rc == 0 ? 0 : 1;
  }
  return Usage();
}

// Needs a handle but no patterns, since only the data type is asked for. A file that fails is
// reported and the loop goes on.
int DataType(int argc, char **argv) {
  if (argc < 3) return Usage();
  EZHANDLE handle = 0;
  if (EZInit(0, "ORV", 0, &handle) != 0) return 1;
  int exit_code = 0;
  for (int i = 2; i < argc; ++i) {
    int16_t type = 0;
    int16_t subtype = 0;
    int rc = EZResourceDataType(handle, argv[i], EZ_RESOURCE_PATH, 0, 0, &type, &subtype);
    if (rc == 0) {
      std::printf("%s type=%d,%d\n", argv[i], type, subtype);
    } else {
      std::printf("%s failed=%d\n", argv[i], rc);
      exit_code = 1;
    }
  }
  EZQuit(handle);
  return exit_code;
}

int Version() {
  uint32_t major = 0, minor = 0, third = 0, build = 0;
  if (EZGetVersion(&major, &minor, &third, &build) != 0) return 1;
  std::printf("version %u.%u.%u.%u\n", major, minor, third, build);
  return 0;
}

int Patterns(int argc, char **argv) {
  std::string dir = KELD_PROBE_PATTERN_DIR;
  int index = 2;
  // The command takes no operands, so anything left after the options is wrong usage.
  if (!TakeOptions(argc, argv, &index, &dir, nullptr) || index != argc) return Usage();
  EZHANDLE master = 0;
  if (EZInit(0, "ORV", 0, &master) != 0 || EZSetPatternPath(master, dir.c_str()) != 0) {
    EZQuit(master);
    return 1;
  }
  int exit_code = 0;
  // Does not use LoadPatterns, because that stops at the first error and insists on the main
  // pattern. Here an absent prefix prints as "none", and a failed one sets the exit code without
  // hiding the others.
  for (const char *prefix : kPrefixes) {
    EZPATTERNINFO info;
    int rc = EZReadVirusPattern(master, 0, prefix, &info);
    if (rc == EZ_ERR_NO_PATTERN) {
      std::printf("%s none\n", prefix);
      continue;
    }
    if (rc != 0) {
      std::printf("%s failed=%d\n", prefix, rc);
      exit_code = 1;
      continue;
    }
    // Splits the number into major, three-digit and two-digit parts: 1234567 prints as 12.345.67.
    std::printf("%s version=%u (%u.%03u.%02u) records=%u\n", info.FileName, info.Version,
                info.Version / 100000, (info.Version / 100) % 1000, info.Version % 100,
                info.SignatureCount);
  }
  // Asks twice: the first call, with no record buffer, yields the count, and the second fills a
  // vector of that size. If a call fails or there are no records, nothing is printed and the exit
  // code stays as it was.
  EZMAJORTYPELIST list{0, nullptr};
  if (EZGetPatternProperty(master, EZPP_QUERY_MAJOR, nullptr, &list) == 0 && list.Count > 0) {
    std::vector<EZVIRUSPROPERTY> records(list.Count);
    list.Records = records.data();
    if (EZGetPatternProperty(master, EZPP_QUERY_MAJOR, nullptr, &list) == 0) {
      for (uint32_t i = 0; i < list.Count; ++i) {
        std::printf("major %s actions=%u,%u\n", records[i].MajorType, records[i].FirstAction,
                    records[i].SecondAction);
      }
    }
  }
  EZQuit(master);
  return exit_code;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "scan") return Scan(argc, argv);
  if (command == "datatype") return DataType(argc, argv);
  if (command == "clean") return Clean(argc, argv);
  if (command == "enc" || command == "info" || command == "restore") {
    return Quarantine(command, argc, argv);
  }
  // An extra argument after version falls through to the usage text.
  if (command == "version" && argc == 2) return Version();
  if (command == "patterns") return Patterns(argc, argv);
  return Usage();
}
