/*
 * Gives the tests their scratch directories, pattern sources, custom lists and a wrapper around
 * the engine. Engine owns a master handle that holds the patterns and RecordingCallback, and each
 * scan runs in a child made from it and closed again. The caller's Recorder travels through the
 * scan as user data: the callback appends a Report to it and takes its answers from it. A test
 * therefore sets the answers before scanning and reads the reports afterwards.
 */
#include "keld_fixture.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "pattern_file.h"

namespace keld_fixture {

// The text is kept reversed and masked, so it doesn't appear in readable form here. The loop runs
// from the last byte to the first and undoes the mask; sizeof minus one leaves out the literal's
// terminating zero.
std::string TestFileText() {
  static const unsigned char kMasked[] =
      "\x35\x57\x34\x57\x3b\x3e\x5a\x53\x56\x59\x32\x4b\x4c\x5a\x4b\x32\x4c\x4a\x4d\x56\x49\x56"
      "\x4b\x51\x5e\x32\x5b\x4d\x5e\x5b\x51\x5e\x4b\x4c\x32\x4d\x5e\x5c\x56\x5a\x3b\x62\x28\x36"
      "\x5c\x5c\x28\x36\x41\x4f\x37\x2b\x2a\x47\x45\x4f\x43\x2b\x44\x4f\x5e\x5f\x3a\x4f\x3e\x50"
      "\x2a\x47";
  std::string text;
  for (size_t i = sizeof kMasked - 1; i > 0; --i) text.push_back(static_cast<char>(kMasked[i - 1] ^ 0x1f));
  return text;
}

ScratchDir::ScratchDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/keld_test.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy. A
  // failure is recorded but doesn't stop the constructor.
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = name.data();
}

ScratchDir::~ScratchDir() {
  // The overload with an error code doesn't report failures by throwing, which matters in a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// An existing file of the same name is replaced, so a test can reuse one name for many cases.
std::string ScratchDir::Write(const std::string &name, const std::string &data) const {
  std::string path = File(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  EXPECT_TRUE(out.good()) << path;
  return path;
}

// Puts a header line of tab-separated fields before the records. The records must therefore bring
// their own line ends, as SigLine's do.
std::string MakePattern(const std::string &records, uint32_t major, uint32_t build) {
  std::string source = "KELDPTN\t1\t" + std::to_string(major) + "\t" + std::to_string(build) +
                       "\n" + records;
  std::string file;
  std::string error;
  EXPECT_EQ(keld::MakePatternFile(source, &file, &error), 0) << error;
  return file;
}

std::string Hex(const std::string &bytes) {
  return keld::ToHex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::string SigLine(const std::string &name, const std::string &bytes_hex, int level,
                    const std::string &major, const std::string &flags, const std::string &offset,
                    const std::string &max_size) {
  // Fields are separated by tabs, so no argument may contain one. The size field is appended only
  // when given; an empty value leaves the line one field shorter.
  std::string line = "sig\t" + name + "\t" + major + "\t" + std::to_string(level) + "\t2\t0\t" +
                     flags + "\t" + offset + "\t" + bytes_hex;
  if (!max_size.empty()) line += "\t" + max_size;
  return line + "\n";
}

std::string Sha1Hex(const std::string &data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-1 fills 20 bytes, which makes the 40 digits that LoadList expects in sha1_hex.
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
  return keld::ToHex(digest, length);
}

int RecordingCallback(EZHANDLE /*context*/, EZPFCB *pfcb, int time, int *action) {
  Recorder *recorder = static_cast<Recorder *>(pfcb->UserData);
  Report report;
  report.time = time;
  // Stored before the answer is written below, so a report shows the action the engine proposed.
  report.action = *action;
  report.status = pfcb->Status;
  report.layer = pfcb->CompressLayer;
  // Names start at layer 1, so the outermost object gets an empty string and a member of an inner
  // tar gets "inner.tar|eicar.com". The bound keeps the index inside the array.
  for (int i = 1; i <= pfcb->CompressLayer && i < EZ_MAX_LAYER; ++i) {
    if (i > 1) report.names += "|";
    report.names += pfcb->NameInArchive[i] != nullptr ? pfcb->NameInArchive[i] : "(null)";
  }
  if (pfcb->CompressLayer >= 0 && pfcb->CompressLayer < EZ_MAX_LAYER) {
    report.type = pfcb->Type[pfcb->CompressLayer];
    report.subtype = pfcb->SubType[pfcb->CompressLayer];
  }
  if (pfcb->VirusInfo != nullptr) {
    EXPECT_EQ(pfcb->VirusInfo->Version, 28u);
    report.virus = pfcb->VirusInfo->VirusName;
    report.level = pfcb->VirusInfo->Level;
    for (EZDETECTNODE *node = pfcb->VirusInfo->DetectionList; node; node = node->Next) {
      Report::Node n{node->Kind, node->LongName ? node->LongName : "",
                     node->Sha1 ? keld::ToHex(node->Sha1, 20) : "", node->ListAction};
      report.nodes.push_back(n);
    }
  }
  recorder->reports.push_back(report);
  // Only a detected member gets the test's action; -1 leaves the engine's value alone.
  if (time == EZ_TIME_OBJECT && pfcb->CompressLayer > 0 && pfcb->Status > 0 &&
      recorder->member_action != -1) {
    *action = recorder->member_action;
  }
  // After a first action the return value comes from time2_answer, so a test can steer that moment
  // apart from the other reports.
  if (time == EZ_TIME_FIRST_ACTION) {
    if (recorder->time2_action != -1) *action = recorder->time2_action;
    return recorder->time2_answer;
  }
  return recorder->answer;
}

Engine::Engine(const std::string &pattern_dir, const char *prefix) {
  EXPECT_EQ(EZInit(0, "ORV", 0, &master_), 0);
  EXPECT_EQ(EZSetPatternPath(master_, pattern_dir.c_str()), 0);
  // The path has to be set before this call. The result is kept, not checked, so that a test can
  // examine a failed load.
  load_rc_ = EZReadVirusPattern(master_, 0, prefix, nullptr);
  EXPECT_EQ(EZSetProcessFileCallBackFunc(master_, RecordingCallback), 0);
}

Engine::~Engine() { EZQuit(master_); }

// The master stays open between scans, so settings made on it last, while the child lives for one
// scan.
int Engine::Scan(const EZSCANRESOURCE &target, Recorder *recorder) {
  EZHANDLE child = 0;
  EXPECT_EQ(EZInit(0, "ORV", master_, &child), 0);
  EXPECT_EQ(EZReadVirusPattern(child, master_, nullptr, nullptr), 0);
  int rc = EZScanResource(child, &target, recorder);
  EXPECT_EQ(EZQuit(child), 0);
  return rc;
}

int Engine::ScanPath(const std::string &path, Recorder *recorder) {
  EZSCANRESOURCE target{path.c_str(), path.c_str(), nullptr, EZ_RESOURCE_PATH};
  return Scan(target, recorder);
}

int Engine::ScanResource(EZRESOURCE *resource, Recorder *recorder) {
  // The resource is dereferenced for its type, so it must not be null.
  EZSCANRESOURCE target{"object", "object", resource, resource->r_Type};
  return Scan(target, recorder);
}

// Packs the header and then the entries back to back into one buffer, whose total size goes to the
// engine.
int LoadList(EZHANDLE handle, uint16_t type, const std::vector<ListEntry> &entries) {
  EZTAILORWARDHEADER header{12, static_cast<uint32_t>(entries.size()), 1, type};
  std::string buffer(reinterpret_cast<const char *>(&header), sizeof header);
  for (const ListEntry &e : entries) {
    EZTAILORWARDENTRY raw{};
    raw.FilterCRC = 0x1234;
    for (size_t i = 0; i < 20; ++i) {
      // Each pair of digits makes one byte, the last from positions 38 and 39. A shorter string
      // makes substr or stoi throw.
      raw.Sha1[i] = static_cast<uint8_t>(std::stoi(e.sha1_hex.substr(2 * i, 2), nullptr, 16));
    }
    raw.DetectedAction = e.action;
    // The entry starts zeroed and one byte is held back, so a name that is too long is cut but
    // still terminated.
    std::strncpy(raw.VirusName, e.name.c_str(), sizeof raw.VirusName - 1);
    buffer.append(reinterpret_cast<const char *>(&raw), sizeof raw);
  }
  return EZLoadTailorwardList(handle, static_cast<uint32_t>(buffer.size()), buffer.data());
}

}  // namespace keld_fixture
