// Archive layers: the order and places of the reports, the extract
// callbacks, the limits and statuses, the archive tables, member actions with
// the rebuilt archives, in-place cleaning and encoded quarantine copies.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "keld.h"
#include "keld_fixture.h"
#include "keld_test.h"
#include "test_ioplugin.h"

using namespace keld_fixture;

namespace {

// With no slash in the path, rfind returns npos and substr keeps the whole string.
std::string ShippedDir() {
  std::string file = KELD_MAIN_PATTERN_FILE;
  return file.substr(0, file.rfind('/'));
}

// The shipped pattern's cleanable marker, built here so that no copy of it
// lies in the tree.
std::string Cleanable() {
  // The digits are read in pairs, so their count must be even: the loop tests for the terminator
  // only at even positions and would step over it otherwise.
  static const char kHex[] = "4b454c442d434c45414e41424c452d53414d504c452d376633613963";
  std::string out;
  for (size_t i = 0; kHex[i] != 0; i += 2) {
    out += static_cast<char>(std::stoi(std::string(kHex + i, 2), nullptr, 16));
  }
  return out;
}

// One entry for Make. For a directory, data is ignored; stored is read only for Format::kZip.
struct Member {
  std::string name;
  std::string data;
  bool stored = false;  // zip: stored rather than deflated
  char kind = 'f';      // f file, l symlink (data = its target), d directory
};

// Write callback for libarchive: out is the std::string that Make handed to archive_write_open.
// Returning the full size reports the block as consumed; a smaller count would make libarchive
// treat the rest as unwritten.
la_ssize_t Append(struct archive *, void *out, const void *block, size_t size) {
  static_cast<std::string *>(out)->append(static_cast<const char *>(block), size);
  return static_cast<la_ssize_t>(size);
}

enum class Format { kTar, kZip, kGzip, kEncryptedZip };

// Builds the archive in memory and returns its bytes. The libarchive calls must keep their order:
// format and filter before open, the entry's fields before its header, the header before its data.
std::string Make(Format format, const std::vector<Member> &members) {
  std::string out;
  struct archive *a = archive_write_new();
  if (format == Format::kTar) {
    archive_write_set_format_pax_restricted(a);
  } else if (format == Format::kGzip) {
    archive_write_add_filter_gzip(a);
    // The raw format takes a single entry and stores no name. The gzip cases therefore pass one
    // member called "data", and that name never shows up in their expected reports.
    archive_write_set_format_raw(a);
  } else {
    archive_write_set_format_zip(a);
    if (format == Format::kEncryptedZip) {
      EXPECT_EQ(archive_write_set_format_option(a, "zip", "encryption", "zipcrypt"), ARCHIVE_OK);
      archive_write_set_passphrase(a, "secret");
    }
  }
  EXPECT_EQ(archive_write_open(a, &out, nullptr, Append, nullptr), ARCHIVE_OK);
  for (const Member &m : members) {
    if (format == Format::kZip) {
      // The zip writer applies the compression setting to the entries that follow, so it is chosen
      // anew before each header. Both branches are needed, or a deflated member after a stored one
      // would be stored too.
      EXPECT_EQ(m.stored ? archive_write_zip_set_compression_store(a)
                         : archive_write_zip_set_compression_deflate(a),
                ARCHIVE_OK);
    }
    struct archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    // A constant time keeps the entry headers from depending on the clock.
    archive_entry_set_mtime(e, 1700000000, 0);
    if (m.kind == 'l') {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_perm(e, 0777);
      archive_entry_set_symlink(e, m.data.c_str());
    } else if (m.kind == 'd') {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      // The size has to be known before the header goes out, as a tar header precedes its data and
      // libarchive takes no more bytes than were declared.
      archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    }
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    // Links carry their target in the header and directories have no body, so only non-empty
    // regular files write data.
    if (m.kind == 'f' && !m.data.empty()) {
      EXPECT_EQ(archive_write_data(a, m.data.data(), m.data.size()),
                static_cast<la_ssize_t>(m.data.size()));
    }
    archive_entry_free(e);
  }
  // Closing writes what ends the archive, such as the zip central directory or the gzip trailer.
  // Until then out is incomplete.
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
  return out;
}

// The members of an archive as libarchive lists them: name and data.
std::vector<std::pair<std::string, std::string>> List(const std::string &bytes) {
  // The loop below ends on any result but ARCHIVE_OK, so a damaged archive gives a shorter list,
  // which shows up as a mismatch in the comparing test.
  std::vector<std::pair<std::string, std::string>> out;
  struct archive *a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  struct archive_entry *e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string data;
    char buffer[4096];
    // Zero marks the end of the member and a negative value an error; either way the bytes read so
    // far are kept.
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) data.append(buffer, n);
    out.emplace_back(archive_entry_pathname(e), data);
  }
  archive_read_free(a);
  return out;
}

// A file that can't be opened gives an empty string, not an error.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the extract callbacks saw.
struct Extracts {
  std::vector<std::string> pre;   // archive names
  std::vector<std::string> post;  // "name type,subtype"
  std::vector<std::string> ole;   // "layer name type"
  // OnPre hands this back to the engine: 0 lets the archive be opened, and the gating test uses 1
  // to have it skipped.
  int pre_answer = 0;
};
// The callbacks find their record through this pointer, not through their user argument. It is set
// in SetUp and nulled in TearDown, so an extract callback outside that span would dereference
// null.
Extracts *g_extracts = nullptr;

// Records the archive before its members come out. A null name is written as "(null)", since
// building a std::string from a null pointer is undefined.
int OnPre(EZHANDLE, const char *, const char *archive_name, void *) {
  g_extracts->pre.push_back(archive_name != nullptr ? archive_name : "(null)");
  return g_extracts->pre_answer;
}

// Adds the type pair only when the resource has a handle. An inner tar becomes "inner.tar 20,0";
// without a handle the line is just the name.
int OnPost(EZHANDLE, EZRESOURCE *resource, void *) {
  std::string line = resource->r_Name != nullptr ? resource->r_Name : "(null)";
  if (resource->r_Handle != nullptr) {
    line += " " + std::to_string(resource->r_Handle->Type) + "," +
            std::to_string(resource->r_Handle->SubType);
  }
  g_extracts->post.push_back(line);
  return 0;
}

// An embedded text member at layer 1 gives a line such as "1 word/embeddings/oleObject1.bin 18".
int OnOle(EZHANDLE, EZOLEEMBEDINFO *info, void *) {
  g_extracts->ole.push_back(std::to_string(info->Layer) + " " + info->Resource->r_Name + " " +
                            std::to_string(info->DataType));
  return 0;
}

// Each test gets its own engine with extraction turned on and the three extract callbacks
// installed on the master handle. ScanBytes then scans through a child of h_, so a test changes
// settings on h_ before it scans and reads path_ afterwards to see what became of the file.
class Archives : public ::testing::Test {
 protected:
  void SetUp() override {
    g_extracts = &extracts_;
    // The pattern load is asserted first, because without signatures the detection tests would
    // fail for a misleading reason.
    ASSERT_EQ(engine_.load_rc(), 0);
    h_ = engine_.master();
    ASSERT_EQ(EZSetExtractArchiveFlag(h_, 1), 0);
    ASSERT_EQ(EZSetProcessAllFileInArcFlag(h_, 1), 0);
    ASSERT_EQ(EZSetPreExtractArchFunc(h_, OnPre), 0);
    ASSERT_EQ(EZSetPostExtractArchFunc(h_, OnPost), 0);
    ASSERT_EQ(EZSetOleEmbedCallBackFunc(h_, OnOle), 0);
  }
  void TearDown() override {
    g_extracts = nullptr;
    keld_test_clear_data_types();
    // This runs while engine_ still exists, so every resource must be released by the scans
    // themselves and not by closing the master.
    EXPECT_EQ(keld_test_live_resources(), 0);
  }
  // "layer names type status" per time-1 report.
  static std::vector<std::string> Lines(const Recorder &r) {
    // The outermost object has no names, which leaves two spaces in its line: a clean tar reads "0
    // 20 0". Time-2 and time-3 reports are dropped, so tests of actions walk the reports
    // themselves.
    std::vector<std::string> out;
    for (const Report &report : r.reports) {
      if (report.time != EZ_TIME_OBJECT) continue;
      out.push_back(std::to_string(report.layer) + " " + report.names + " " +
                    std::to_string(report.type) + " " + std::to_string(report.status));
    }
    return out;
  }
  // Scans the bytes through a plug-in resource (read-write unless asked).
  int ScanBytes(const std::string &name, const std::string &bytes, Recorder *r,
                int mode = EZ_MODE_READ_WRITE) {
    // Writing the file again on every call gives each scan the original bytes, even if the scan
    // before rewrote them under the same name.
    path_ = dir_.Write(name, bytes);
    EZIOPlugIn *plugin = test_ioplugin_open(path_.c_str());
    EZRESOURCE *resource = nullptr;
    EXPECT_EQ(EZOpenResource(plugin, EZ_RESOURCE_PLUGIN, mode, 0, 0, &resource), 0);
    EZSCANRESOURCE target{path_.c_str(), name.c_str(), resource, EZ_RESOURCE_PLUGIN};
    // The child is created under h_ and takes its pattern from h_ as well, so whichever handle h_
    // holds at this moment governs the scan.
    EZHANDLE child = 0;
    EXPECT_EQ(EZInit(0, "ORV", h_, &child), 0);
    EXPECT_EQ(EZReadVirusPattern(child, h_, nullptr, nullptr), 0);
    int rc = EZScanResource(child, &target, r);
    // Teardown runs from user to used: the child quits before the resource closes, and the
    // resource closes before the plug-in under it is freed.
    EXPECT_EQ(EZQuit(child), 0);
    EZCloseResource(resource);
    test_ioplugin_free(plugin);
    return rc;
  }
  // Members are destroyed in reverse order, so the scratch directory declared here outlives the
  // engine.
  ScratchDir dir_;
  Engine engine_{ShippedDir()};
  EZHANDLE h_ = 0;
  Extracts extracts_;
  // Holds the file of the latest ScanBytes call only; the next call overwrites it.
  std::string path_;
};

// Type codes as the reports print them. They don't clash with Format::kTar and its siblings,
// because those are scoped enumerators.
constexpr int kTar = 20, kGzip = 2003, kZip = 4003, kOoxml = 4045, kText = 18;

// Reports come innermost first, while the callbacks run on the way in. For outer.tar the
// post-extract line of inner.tar precedes that of eicar.com, yet the report of
// "inner.tar|eicar.com" at layer 2 precedes that of inner.tar at layer 1. The directory entry in
// mixed.zip yields neither a report nor a post-extract line, and the gzip layer names its content
// pack.tar after pack.tar.gz.
TEST_F(Archives, EveryObjectIsReportedAtItsLayerAfterItsMembers) {
  const std::string virus = TestFileText();
  const std::string inner = Make(Format::kTar, {{"eicar.com", virus}});
  const std::string ooxml =
      Make(Format::kZip, {{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                          {"word/document.xml", "<?xml version=\"1.0\"?><document/>"},
                          {"word/embeddings/oleObject1.bin", "plain embedded text\n"}});
  const struct {
    const char *why;
    std::string name;
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<std::string> pre;
    std::vector<std::string> post;
    std::vector<std::string> ole;
  } cases[] = {
      {"a tar holding a tar holding the test file", "outer.tar",
       Make(Format::kTar, {{"inner.tar", inner}, {"note.txt", "hello there\n"}}),
       {"2 inner.tar|eicar.com " + std::to_string(kText) + " 1",
        "1 inner.tar " + std::to_string(kTar) + " 0", "1 note.txt 18 0",
        "0  " + std::to_string(kTar) + " 0"},
       {"outer.tar", "inner.tar"},
       {"inner.tar 20,0", "eicar.com 18,0", "note.txt 18,0"},
       {}},
      {"a zip with stored and deflated members", "mixed.zip",
       Make(Format::kZip, {{"stored.com", virus, true},
                           {"dir/", "", false, 'd'},
                           {"dir/deflated.txt", std::string(5000, 'a') + "\n"}}),
       {"1 stored.com 18 1", "1 dir/deflated.txt 18 0", "0  " + std::to_string(kZip) + " 0"},
       {"mixed.zip"},
       {"stored.com 18,0", "dir/deflated.txt 18,0"},
       {}},
      {"a tar.gz: the gzip layer, then the tar", "pack.tar.gz",
       Make(Format::kGzip, {{"data", Make(Format::kTar, {{"eicar.com", virus}})}}),
       {"2 pack.tar|eicar.com 18 1", "1 pack.tar 20 0", "0  " + std::to_string(kGzip) + " 0"},
       {"pack.tar.gz", "pack.tar"},
       {"pack.tar 20,0", "eicar.com 18,0"},
       {}},
      {"an OOXML package with an embedded member", "letter.docx", ooxml,
       {"1 [Content_Types].xml 1003 0", "1 word/document.xml 1003 0",
        "1 word/embeddings/oleObject1.bin 18 0", "0  " + std::to_string(kOoxml) + " 0"},
       {"letter.docx"},
       {"[Content_Types].xml 1003,-1", "word/document.xml 1003,-1",
        "word/embeddings/oleObject1.bin 18,0"},
       {"1 word/embeddings/oleObject1.bin 18"}},
  };
  for (const auto &c : cases) {
    // Assigning a fresh value keeps the object in place, so g_extracts stays valid while the lines
    // of the previous case are cleared.
    extracts_ = Extracts();
    Recorder r;
    EXPECT_EQ(ScanBytes(c.name, c.bytes, &r), 0) << c.why;
    EXPECT_EQ(Lines(r), c.lines) << c.why;
    EXPECT_EQ(extracts_.pre, c.pre) << c.why;
    EXPECT_EQ(extracts_.post, c.post) << c.why;
    EXPECT_EQ(extracts_.ole, c.ole) << c.why;
    for (const Report &report : r.reports) {
      // RecordingCallback stores the action as the engine passed it in, before any answer: 0 goes
      // with a negative status and -1 with the rest.
      EXPECT_EQ(report.action, report.status < 0 ? 0 : -1) << c.why;
      if (report.status > 0) {
        EXPECT_EQ(report.virus, "KELD_Test_File") << c.why;
      }
    }
  }
}

TEST_F(Archives, ExtractionFlagsAndCallbacksGateTheLayers) {
  const std::string tar = Make(Format::kTar, {{"eicar.com", TestFileText()}});
  // Without the extract flag the archive is one flat object.
  ASSERT_EQ(EZSetExtractArchiveFlag(h_, 0), 0);
  // With extraction off the tar is not even identified: its type is -1, and the test file inside
  // goes undetected.
  Recorder flat;
  EXPECT_EQ(ScanBytes("a.tar", tar, &flat), 0);
  EXPECT_EQ(Lines(flat), std::vector<std::string>{"0  -1 0"});
  EXPECT_TRUE(extracts_.pre.empty());
  // A pre-extract answer other than 0 skips the archive.
  ASSERT_EQ(EZSetExtractArchiveFlag(h_, 1), 0);
  extracts_.pre_answer = 1;
  Recorder skipped;
  // The skipped archive still gets its own report with its type, 20, but no member is extracted or
  // reported.
  EXPECT_EQ(ScanBytes("a.tar", tar, &skipped), 0);
  EXPECT_EQ(Lines(skipped), std::vector<std::string>{"0  20 0"});
  EXPECT_EQ(extracts_.pre, std::vector<std::string>{"a.tar"});
  EXPECT_TRUE(extracts_.post.empty());
  // OLE layer 0: the embedded member is scanned but not handed over.
  extracts_ = Extracts();
  ASSERT_EQ(EZSetOleEmbedScanLayer(h_, 0), 0);
  Recorder ole;
  EXPECT_EQ(ScanBytes("d.docx",
                      Make(Format::kZip, {{"[Content_Types].xml", "<?xml version=\"1.0\"?><T/>"},
                                          {"word/embeddings/x.bin", "text\n"}}),
                      &ole),
            0);
  // Two members and the package make three reports. That relies on the reset of extracts_ above,
  // which also put pre_answer back to 0; with 1 the package would be skipped.
  EXPECT_EQ(Lines(ole).size(), 3u);
  EXPECT_TRUE(extracts_.ole.empty());
}

// Each case pairs one setting or one kind of damage with the status it must give. A limit or an
// encrypted member marks the member and leaves the archive at 0, whereas the truncated tar carries
// -65 at both layers.
TEST_F(Archives, LimitsAndBrokenArchivesGiveTheirStatuses) {
  const std::string virus = TestFileText();
  const std::string nested =
      Make(Format::kTar, {{"inner.tar", Make(Format::kTar, {{"eicar.com", virus}})}});
  const std::string three = Make(Format::kZip, {{"a.txt", "first\n"}, {"b.txt", "second\n"},
                                                {"c.txt", "third\n"}});
  std::string stored_crc = Make(Format::kZip, {{"note.txt", "a stored note to damage\n", true}});
  // The member is stored, so its text can be found in the archive bytes. Changing one letter keeps
  // every length and offset right, and only the CRC no longer agrees.
  stored_crc[stored_crc.find("damage")] = 'D';
  std::string crc_virus =
      Make(Format::kZip, {{"m.txt", "to damage " + Cleanable() + "\n", true}});
  // The changed letter lies before the marker, which stays intact. The member is thus both corrupt
  // and detected, and the expected status is the detection, 1, not -70.
  crc_virus[crc_virus.find("damage")] = 'D';
  // At 20000 bytes the member exceeds the size limit of 1000, and a cut after 5000 bytes falls
  // inside its data, past the header.
  const std::string tar = Make(Format::kTar, {{"big.txt", std::string(20000, 'x')}});
  const struct {
    const char *why;
    std::function<void(EZHANDLE)> set;
    std::string name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"decompress layer 1 keeps the inner tar closed", [](EZHANDLE h) { EZSetDecompressLayer(h, 1); },
       "n.tar", nested, {"1 inner.tar 20 -82", "0  20 0"}},
      {"count limit 2 over the whole scan", [](EZHANDLE h) { EZSetExtractFileCountLimit(h, 2, nullptr); },
       "three.zip", three, {"1 a.txt 18 0", "1 b.txt 18 0", "1 c.txt -1 -73", "0  4003 0"}},
      {"size limit 1000", [](EZHANDLE h) { EZSetExtractFileSizeLimit(h, 1000); },
       "big.tar", tar, {"1 big.txt -1 -74", "0  20 0"}},
      {"ratio limit 2 of the archive's size",
       [](EZHANDLE h) { EZSetExtractFileRatioLimit(h, 2, nullptr); }, "zeros.zip",
       Make(Format::kZip, {{"zeros.bin", std::string(1 << 20, '\0')}}),
       {"1 zeros.bin -1 -74", "0  4003 0"}},
      {"an encrypted member", [](EZHANDLE) {}, "locked.zip",
       Make(Format::kEncryptedZip, {{"secret.txt", "hidden words\n"}}),
       {"1 secret.txt -1 -92", "0  4003 0"}},
      {"a corrupted CRC: the data is still scanned", [](EZHANDLE) {}, "crc.zip", stored_crc,
       {"1 note.txt 18 -70", "0  4003 0"}},
      {"a corrupted CRC on a detected member", [](EZHANDLE) {}, "crc2.zip", crc_virus,
       // The stored marker lies in the archive's own bytes too.
       {"1 m.txt 18 1", "0  4003 1"}},
      {"a truncated tar", [](EZHANDLE) {}, "cut.tar", tar.substr(0, 5000),
       {"1 big.txt 18 -65", "0  20 -65"}},
      {"links and climbing names are only named", [](EZHANDLE) {}, "links.tar",
       Make(Format::kTar, {{"../up.txt", "climb\n"},
                           {"/abs.txt", "absolute\n"},
                           {"ln", "/etc/passwd", false, 'l'}}),
       {"1 ../up.txt 18 0", "1 /abs.txt 18 0", "1 ln -1 0", "0  20 0"}},
  };
  for (const auto &c : cases) {
    // A new engine for each case keeps a limit set by one from leaking into the next.
    Engine engine(ShippedDir());
    // ScanBytes creates its child under h_, so h_ is swapped for the local master. It must be put
    // back before the loop body ends, because the local engine closes its handle there.
    EZHANDLE saved = h_;
    h_ = engine.master();
    EZSetExtractArchiveFlag(h_, 1);
    EZSetProcessAllFileInArcFlag(h_, 1);
    c.set(h_);
    Recorder r;
    EXPECT_EQ(ScanBytes(c.name, c.bytes, &r), 0) << c.why;
    EXPECT_EQ(Lines(r), c.lines) << c.why;
    h_ = saved;
  }
}

TEST_F(Archives, ASmallZipExpandingFarPastTheSizeLimitStopsThere) {
  // 256 MiB of zeros deflate to a few hundred kB; with a 1 MiB limit the
  // scan stops at the limit, and without one at the memory bound.
  const std::string bomb = Make(Format::kZip, {{"zeros.bin", std::string(256u << 20, '\0')}});
  // The archive itself has to fit under the 1 MiB limit; otherwise the result would not show that
  // the expansion is what gets stopped.
  ASSERT_LT(bomb.size(), 1u << 20);
  for (int64_t limit : {int64_t{1} << 20, int64_t{0}}) {
    // The same master serves both passes, so the second has to set 0 explicitly to lift the limit
    // of the first.
    ASSERT_EQ(EZSetExtractFileSizeLimit(h_, limit), 0);
    Recorder r;
    EXPECT_EQ(ScanBytes("bomb.zip", bomb, &r), 0);
    EXPECT_EQ(Lines(r), (std::vector<std::string>{"1 zeros.bin -1 -74", "0  4003 0"}));
  }
}

TEST_F(Archives, LargeMembersGoToUnlinkedTemporaryFiles) {
  ScratchDir temp;
  // A directory of its own makes the count below see nothing but what the engine left there.
  ASSERT_EQ(EZSetTempPath(h_, temp.path().c_str()), 0);
  // The marker follows 3 MiB of filler, so a detection shows that the scan reached the end of the
  // member.
  const std::string big = std::string(3u << 20, 'b') + Cleanable() + "\n";
  Recorder r;
  EXPECT_EQ(ScanBytes("big.zip", Make(Format::kZip, {{"big.txt", big}}), &r), 0);
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"1 big.txt 18 1", "0  4003 0"}));
  DIR *listing = opendir(temp.path().c_str());
  ASSERT_NE(listing, nullptr);
  int entries = 0;
  while (struct dirent *entry = readdir(listing)) {
    // readdir also returns the directory itself and its parent, which must not count.
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++entries;
  }
  closedir(listing);
  EXPECT_EQ(entries, 0);
}

// The cases show that extensions match without regard to case or a leading dot: "txt" and ".exe"
// exclude a.TXT and b.exe. With the all-files flag at 1 the exclude table decides. At 0 the
// include table decides alone, so b.exe is scanned though "exe" is in both tables.
TEST_F(Archives, TablesSelectTheMembersScanned) {
  const std::string zip = Make(Format::kZip, {{"a.TXT", "one\n"}, {"b.exe", "two\n"},
                                              {"c", "three\n"}});
  const struct {
    int all_files;
    std::vector<const char *> include, exclude;
    std::vector<std::string> members;
  } cases[] = {
      {1, {}, {}, {"a.TXT", "b.exe", "c"}},
      {1, {}, {"txt", ".exe"}, {"c"}},
      {0, {"txt"}, {}, {"a.TXT"}},
      {0, {"exe", "com"}, {"exe"}, {"b.exe"}},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(EZSetProcessAllFileInArcFlag(h_, c.all_files), 0);
    // The tables belong to the master and add up, so both are emptied before each case fills them.
    ASSERT_EQ(EZClearArchProcessExtNameTable(h_), 0);
    ASSERT_EQ(EZClearArchProcessExcludeExtNameTable(h_), 0);
    for (const char *e : c.include) ASSERT_EQ(EZAddArchProcessExtName(h_, e), 0);
    for (const char *e : c.exclude) ASSERT_EQ(EZAddArchProcessExcludeExtName(h_, e), 0);
    Recorder r;
    EXPECT_EQ(ScanBytes("t.zip", zip, &r), 0);
    std::vector<std::string> members;
    for (const Report &report : r.reports) {
      // Layer 1 holds the members; the zip's own report at layer 0 is left out.
      if (report.layer == 1) members.push_back(report.names);
    }
    EXPECT_EQ(members, c.members) << c.all_files;
  }
}

// Scans a tar and a zip once per action, then lists the rewritten file with libarchive. The two
// undetected members stand first and last, so the comparison also shows that a rewrite keeps
// content and order around the changed ones.
TEST_F(Archives, MemberActionsRewriteTheArchive) {
  const std::string virus = TestFileText();
  const std::string marked = "before " + Cleanable() + " after\n";
  const std::vector<Member> members = {{"keep1.txt", "first kept member\n", true},
                                       {"eicar.com", virus},
                                       {"marked.txt", marked},
                                       {"keep2.txt", std::string(3000, 'k') + "\n"}};
  ASSERT_EQ(EZSetCleanZipFlag(h_, 1), 0);
  for (Format format : {Format::kTar, Format::kZip}) {
    const std::string bytes = Make(format, members);
    const std::string name = format == Format::kTar ? "a.tar" : "a.zip";
    // 4 deletes both detected members (the cleanable one too); 3 cleans the
    // cleanable one and fails on the test file.
    for (int action : {4, 3}) {
      Recorder r;
      // RecordingCallback gives this answer only for detected members, so the kept files and the
      // archive itself get no action.
      r.member_action = action;
      EXPECT_EQ(ScanBytes(name, bytes, &r), 0);
      std::vector<std::string> time2;
      for (const Report &report : r.reports) {
        if (report.time == EZ_TIME_FIRST_ACTION) {
          time2.push_back(report.names + " " + std::to_string(report.action) + " " +
                          std::to_string(report.status));
        }
      }
      auto listed = List(ReadFile(path_));
      std::vector<std::pair<std::string, std::string>> expected;
      if (action == 4) {
        // A status of 0 at time 2 means the action was applied, and -1 that it failed.
        EXPECT_EQ(time2, (std::vector<std::string>{"eicar.com 4 0", "marked.txt 4 0"}));
        expected = {{"keep1.txt", members[0].data}, {"keep2.txt", members[3].data}};
      } else {
        // The test file can't be cleaned, so it stays whole. In marked.txt only the marker goes,
        // and the spaces on both sides of it remain, hence the two blanks in "before  after".
        EXPECT_EQ(time2, (std::vector<std::string>{"eicar.com 3 -1", "marked.txt 3 0"}));
        expected = {{"keep1.txt", members[0].data},
                    {"eicar.com", virus},
                    {"marked.txt", "before  after\n"},
                    {"keep2.txt", members[3].data}};
      }
      EXPECT_EQ(listed, expected) << name << " action " << action;
    }
  }
}

// Every case detects one member and asks for an action that must fail: the time-2 report carries
// the requested action with -1, and the file keeps its exact bytes.
TEST_F(Archives, MemberActionsThatCannotBeAppliedLeaveTheFile) {
  const std::string tar = Make(Format::kTar, {{"eicar.com", TestFileText()}, {"b.txt", "b\n"}});
  const std::string gz = Make(Format::kGzip, {{"data", TestFileText()}});
  const struct {
    const char *why;
    std::string name, bytes;
    int mode;
    int clean_zip;
    int action;
  } cases[] = {
      {"a read-only resource", "a.tar", tar, EZ_MODE_READ, 1, 4},
      {"deleting a gzip member", "v.com.gz", gz, EZ_MODE_READ_WRITE, 1, 4},
      {"cleaning without the clean-zip flag", "m.tar",
       Make(Format::kTar, {{"m.txt", Cleanable()}}), EZ_MODE_READ_WRITE, 0, 3},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(EZSetCleanZipFlag(h_, c.clean_zip), 0);
    Recorder r;
    r.member_action = c.action;
    EXPECT_EQ(ScanBytes(c.name, c.bytes, &r, c.mode), 0) << c.why;
    int time2 = 0;
    for (const Report &report : r.reports) {
      if (report.time != EZ_TIME_FIRST_ACTION) continue;
      ++time2;
      EXPECT_EQ(report.action, c.action) << c.why;
      EXPECT_EQ(report.status, -1) << c.why;
    }
    // Without this count the checks in the loop would pass even if no time-2 report came at all.
    EXPECT_EQ(time2, 1) << c.why;
    EXPECT_EQ(ReadFile(path_), c.bytes) << c.why;
  }
}

TEST_F(Archives, TimeTwoAnswersApplyASecondActionOrStopTheScan) {
  const std::string tar = Make(Format::kTar, {{"m.txt", Cleanable()}, {"eicar.com", TestFileText()},
                                              {"z.txt", "last\n"}});
  // Clean fails without the clean-zip flag; the answer 1 with 4 deletes.
  ASSERT_EQ(EZSetCleanZipFlag(h_, 0), 0);
  Recorder second;
  // For m.txt this runs as time 1 with status 1, answer 3, time 2 with -1, answer 1 with action 4,
  // then time 3 with 0 for the deletion. eicar.com goes the same way, z.txt has nothing to act on,
  // and the last line, without a name, is the tar.
  second.member_action = 3;
  second.time2_answer = 1;
  second.time2_action = 4;
  EXPECT_EQ(ScanBytes("a.tar", tar, &second), 0);
  std::vector<std::string> times;
  for (const Report &report : second.reports) {
    times.push_back(std::to_string(report.time) + " " + report.names + " " +
                    std::to_string(report.status));
  }
  EXPECT_EQ(times, (std::vector<std::string>{"1 m.txt 1", "2 m.txt -1", "3 m.txt 0",
                                             "1 eicar.com 1", "2 eicar.com -1",
                                             "3 eicar.com 0", "1 z.txt 0", "1  0"}));
  // Both detected members were deleted, which leaves z.txt.
  EXPECT_EQ(List(ReadFile(path_)).size(), 1u);
  // -88 at time 2 ends the scan there, with nothing rewritten.
  Recorder stop;
  stop.member_action = 3;
  stop.time2_answer = EZ_STOP_SCAN;
  EXPECT_EQ(ScanBytes("a.tar", tar, &stop), EZ_STOP_SCAN);
  // Time 1 and time 2 of m.txt are the only reports; eicar.com is never reached. The assertion
  // also keeps back() from being called on an empty vector.
  ASSERT_EQ(stop.reports.size(), 2u);
  EXPECT_EQ(stop.reports.back().time, EZ_TIME_FIRST_ACTION);
  EXPECT_EQ(ReadFile(path_), tar);
}

// EZCleanVirus returns 0 after cutting, 1 when there is nothing to cut and -1 when the file can't
// be cleaned. In the last two cases the content must not change.
TEST_F(Archives, CleanVirusCutsCleanableMatchesOnly) {
  const std::string marker = Cleanable();
  const struct {
    const char *why;
    std::string data;
    int rc;
    std::string after;
  } cases[] = {
      {"the cleanable marker twice", "a" + marker + "b" + marker + "c\n", 0, "abc\n"},
      {"the test file", TestFileText(), -1, TestFileText()},
      {"a cut that uncovers the test file", TestFileText() + marker, -1,
       TestFileText() + marker},
      {"a clean file", "nothing here\n", 1, "nothing here\n"},
  };
  for (const auto &c : cases) {
    std::string path = dir_.Write("victim", c.data);
    EXPECT_EQ(EZCleanVirus(h_, path.c_str(), 0, 0, 0), c.rc) << c.why;
    EXPECT_EQ(ReadFile(path), c.after) << c.why;
  }
  // A custom-list hit names the whole file: nothing to cut.
  std::string path = dir_.Write("listed", marker);
  ASSERT_EQ(EZSetConfig(h_, EZCFG_TAILORWARD_FLAG, 1, nullptr), 0);
  // The hash covers the whole content of the file, so the list entry matches the file and not a
  // range within it. The marker alone would be cleanable, yet the result is -1.
  ASSERT_EQ(LoadList(h_, EZ_LIST_UDF, {{Sha1Hex(marker), "Mine", 4}}), 0);
  EXPECT_EQ(EZCleanVirus(h_, path.c_str(), 0, 0, 0), -1);
  EXPECT_EQ(ReadFile(path), marker);
  // A symlink is never opened.
  std::string link = dir_.File("link");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(EZCleanVirus(h_, link.c_str(), 0, 0, 0), EZ_ERR_OPEN);
}

TEST_F(Archives, QuarantineCopiesRoundTripAndRefuseDamage) {
  const std::string content = TestFileText();
  std::string source = dir_.Write("infected.com", content);
  // 0751 is an unlikely default, so finding it again in the copy's record and on the restored file
  // shows that the mode was carried over.
  ASSERT_EQ(chmod(source.c_str(), 0751), 0);
  std::string qtn = dir_.File("x.qtn");
  ASSERT_EQ(EZEncBackupFile(source.c_str(), qtn.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(qtn.c_str(), &st), 0);
  // The copy is readable by its owner only, whatever the mode of the source.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(EZEncBackupFile(source.c_str(), qtn.c_str()), -2) << "never overwritten";
  EXPECT_EQ(EZEncBackupFile(dir_.File("missing").c_str(), dir_.File("y.qtn").c_str()), -1);
  // The copy matches no signature.
  Recorder r;
  EXPECT_EQ(engine_.ScanPath(qtn, &r), 0);
  // A single report at status 0 means that the copy is scanned as one plain object and nothing
  // inside it is detected.
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0].status, 0);
  EXPECT_EQ(ReadFile(qtn).find(content), std::string::npos);

  EZBACKUPINFO info;
  ASSERT_EQ(EZGetBackupFileInfo(qtn.c_str(), &info), 0);
  EXPECT_STREQ(info.FileName, source.c_str());
  EXPECT_STREQ(info.PlatformName, "Linux");
  EXPECT_EQ(info.FileAttrib, 0751);
  EXPECT_EQ(info.IsUnicode, 0u);
  // The backup time is taken during the test, so it may differ from now by at most a minute.
  EXPECT_NEAR(static_cast<double>(info.backupTime), static_cast<double>(time(nullptr)), 60);

  // Restored over a symlink: the link is replaced, its target untouched.
  std::string other = dir_.Write("other", "keep me\n");
  std::string target = dir_.File("restored.com");
  ASSERT_EQ(symlink(other.c_str(), target.c_str()), 0);
  ASSERT_EQ(EZRestoreFile(qtn.c_str(), target.c_str()), 0);
  // lstat looks at the path itself; stat would follow a link that was left in place and report a
  // regular file all the same.
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(ReadFile(target), content);
  EXPECT_EQ(ReadFile(other), "keep me\n");

  // A damaged copy is refused and the target stays as it was.
  std::string bytes = ReadFile(qtn);
  // The offsets fall near the end, at the second byte and at byte 48, so that different parts of
  // the format are hit.
  const struct {
    const char *why;
    size_t at;
  } damages[] = {{"content", bytes.size() - 3}, {"magic", 1}, {"length", 48}};
  for (const auto &d : damages) {
    std::string bad = bytes;
    // XOR with a nonzero value changes the byte whatever it held, so the damage is real in every
    // case.
    bad[d.at] = static_cast<char>(bad[d.at] ^ 0x55);
    std::string bad_path = dir_.Write("bad.qtn", bad);
    std::string kept = dir_.Write("kept", "unchanged\n");
    EXPECT_NE(EZRestoreFile(bad_path.c_str(), kept.c_str()), 0) << d.why;
    EXPECT_EQ(ReadFile(kept), "unchanged\n") << d.why;
  }
  // One missing byte is enough: reading the information must already refuse the copy, without a
  // restore.
  std::string truncated = dir_.Write("short.qtn", bytes.substr(0, bytes.size() - 1));
  EXPECT_EQ(EZGetBackupFileInfo(truncated.c_str(), &info), EZ_ERR_BACKUP_FORMAT);
  // Nothing is left beside the targets.
  DIR *listing = opendir(dir_.path().c_str());
  ASSERT_NE(listing, nullptr);
  while (struct dirent *entry = readdir(listing)) {
    // The listing covers the successful restore and the refused ones, so a temporary file left by
    // either would be found.
    EXPECT_EQ(std::strstr(entry->d_name, ".keld-restore."), nullptr) << entry->d_name;
  }
  closedir(listing);

  // A descriptor source records the name its link shows.
  int fd = open(source.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // On Linux this path is a link to the open file, and the record must hold the path behind it,
  // not the /proc name.
  std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
  std::string qtn2 = dir_.File("fd.qtn");
  EXPECT_EQ(EZEncBackupFile(by_fd.c_str(), qtn2.c_str()), 0);
  close(fd);
  ASSERT_EQ(EZGetBackupFileInfo(qtn2.c_str(), &info), 0);
  EXPECT_STREQ(info.FileName, source.c_str());
}

}  // namespace
