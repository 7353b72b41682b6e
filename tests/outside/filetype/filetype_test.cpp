// The file-type sniffer on sample files made here: buffers, readers and
// the file-access plug-in of the tests.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "orvd_filetype.h"
#include "sample_files.h"
#include "test_ioplugin.h"

namespace {

using orvd_filetype::FileType;

FileType Sniff(const samples::Bytes &data) {
  // No sample expects -100, so a call that reports success without writing its answer fails the
  // comparison.
  FileType type = {-100, -100};
  EXPECT_EQ(orvd_filetype::SniffFileTypeBuffer(data.data(), data.size(), &type), orvd_filetype::kOk);
  return type;
}

TEST(FileTypeSniffer, EverySampleGetsItsType) {
  for (const samples::Sample &sample : samples::AllSamples()) {
    FileType type = Sniff(sample.data);
    EXPECT_EQ(type.type, sample.type) << sample.name;
    EXPECT_EQ(type.subtype, sample.subtype) << sample.name;
  }
}

// 64 fillers put the manifest in place 65, where it is not looked at, and the archive stays a zip.
// With one filler erased the manifest is entry 64, the last one that counts, and the same data
// becomes a jar.
TEST(FileTypeSniffer, ZipRefinementLooksAtTheFirst64EntriesOnly) {
  std::vector<std::pair<std::string, samples::Bytes>> members;
  for (int i = 0; i < 64; ++i) members.push_back({"filler/" + std::to_string(i), "x"});
  members.push_back({"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"});
  EXPECT_EQ(Sniff(samples::Zip(members)).type, orvd_filetype::kTypeZip);
  members.erase(members.begin());
  EXPECT_EQ(Sniff(samples::Zip(members)).type, orvd_filetype::kTypeJar);
}

// Unknown types and a null name both give (0, 0). The row "textual/plain" starts with the same
// four letters as the text types, so a match on "text" without the slash would show.
TEST(FileTypeSniffer, MimeTable) {
  struct Row {
    const char *mime;
    int32_t type;
    int32_t subtype;
  } rows[] = {
      {"application/CDFV2-corrupt", 1, 0}, {"image/x-ms-bmp", 2001, 0},   {"application/vnd.rar", 25, 0},
      {"application/xml", 1003, -1},       {"text/x-shellscript", 18, 0}, {"text/html", 28, 1},
      {"application/octet-stream", 0, 0},  {"textual/plain", 0, 0},       {nullptr, 0, 0},
  };
  for (const Row &row : rows) {
    FileType type = orvd_filetype::FileTypeOfMime(row.mime);
    EXPECT_EQ(type.type, row.type) << (row.mime ? row.mime : "NULL");
    EXPECT_EQ(type.subtype, row.subtype) << (row.mime ? row.mime : "NULL");
  }
}

TEST(FileTypeSniffer, RefusesBadArguments) {
  FileType type = {5, 5};
  EXPECT_EQ(orvd_filetype::SniffFileTypeBuffer(nullptr, 4, &type), orvd_filetype::kBadArgument);
  EXPECT_EQ(orvd_filetype::SniffFileTypeBuffer("abcd", 4, nullptr), orvd_filetype::kBadArgument);
  // A refused call must leave the caller's answer as it was.
  EXPECT_EQ(type.type, 5);
}

// Bytes of a string, in pieces of at most `piece`; -1 from `fail_at` on.
class StringReader : public orvd_filetype::Reader {
 public:
  // Without fail_at no read in these tests fails, as no offset reaches UINT64_MAX.
  StringReader(samples::Bytes data, size_t piece, uint64_t fail_at = UINT64_MAX)
      : data_(std::move(data)), piece_(piece), fail_at_(fail_at) {}
  // Only the start of a read decides about failure: with fail_at 8, a read at 4 succeeds even if
  // it asks for bytes beyond 8. A read at or past the end of the data returns 0.
  int64_t ReadAt(uint64_t offset, void *buffer, size_t length) override {
    ++calls;
    if (offset >= fail_at_) return -1;
    // Notes the end that was asked for, not what is delivered, so a request beyond the window is
    // seen even when the data or the piece size cuts it short.
    highest_end = std::max<uint64_t>(highest_end, offset + length);
    if (offset >= data_.size()) return 0;
    // The subtraction cannot wrap, because offsets at or past the end have returned above.
    size_t count = std::min({length, piece_, data_.size() - static_cast<size_t>(offset)});
    memcpy(buffer, data_.data() + offset, count);
    return static_cast<int64_t>(count);
  }
  int calls = 0;
  uint64_t highest_end = 0;

 private:
  samples::Bytes data_;
  size_t piece_;
  uint64_t fail_at_;
};

TEST(FileTypeSniffer, ReaderIsAskedForTheWindowOnlyAndShortReadsAreJoined) {
  samples::Bytes big = samples::Zip({{"[Content_Types].xml", "<Types/>"},
                                     {"ppt/presentation.xml", "<p/>"},
                                     {"media/big.bin", samples::RandomBytes(200 * 1024, 3)}});
  StringReader reader(big, 1000);
  FileType type = {};
  ASSERT_EQ(orvd_filetype::SniffFileType(reader, &type), orvd_filetype::kOk);
  EXPECT_EQ(type.type, orvd_filetype::kTypeOoxml);
  EXPECT_EQ(type.subtype, orvd_filetype::kSubtypePresentation);
  EXPECT_LE(reader.highest_end, orvd_filetype::kSniffBytes);
  // 65 * 1000 + 536 = 65536: after each short read the sniffer asks for the rest of the window,
  // and it stops once the window is full, though the archive holds over 200 KB.
  EXPECT_EQ(reader.calls, 66);  // 65 full pieces and one of 536 bytes
}

TEST(FileTypeSniffer, ReadFailureLeavesTheAnswerUnwritten) {
  // The reads at 0 and 4 succeed and the one at 8 fails. The bytes delivered by then, "%PDF-1.4",
  // would be enough to name the type, yet the failure has to win.
  StringReader reader(samples::Pdf(), 4, 8);
  FileType type = {5, 5};
  EXPECT_EQ(orvd_filetype::SniffFileType(reader, &type), orvd_filetype::kReadFailed);
  EXPECT_EQ(type.type, 5);
  EXPECT_EQ(type.subtype, 5);
}

TEST(FileTypeSniffer, ThroughTheFileAccessPlugIn) {
  TempDir dir;
  std::string path = dir.file("doc");
  ASSERT_TRUE(samples::WriteFile(path, samples::Ooxml("word/", false)));
  EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
  ASSERT_NE(plugin, nullptr);
  // Reads of at most 100 bytes make the sniffer join pieces here too, as with StringReader.
  test_ioplugin_set_max_read(plugin, 100);
  orvd_filetype::IoPluginReader reader(plugin);
  FileType type = {};
  EXPECT_EQ(orvd_filetype::SniffFileType(reader, &type), orvd_filetype::kOk);
  EXPECT_EQ(type.type, orvd_filetype::kTypeOoxml);
  EXPECT_EQ(type.subtype, orvd_filetype::kSubtypeWord);
  test_ioplugin_set_failing_read_at(plugin, 200);
  // Values no answer would have here, so an overwritten result after the failed read is noticed.
  type = {5, 5};
  EXPECT_EQ(orvd_filetype::SniffFileType(reader, &type), orvd_filetype::kReadFailed);
  EXPECT_EQ(type.type, 5);
  test_ioplugin_free(plugin);
}

// Each thread has its own libmagic cookie; answers never mix.
TEST(FileTypeSniffer, ThreadsSniffAtOnce) {
  std::vector<samples::Sample> all = samples::AllSamples();
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Thread t starts at sample t and takes every third one, so threads 0, 3 and 6 work on the
      // same samples at the same time. Each thread writes only its own element of wrong, and the
      // samples are only read, so no lock is needed.
      for (int round = 0; round < 20; ++round)
        for (size_t i = t % all.size(); i < all.size(); i += 3) {
          FileType type = {};
          if (orvd_filetype::SniffFileTypeBuffer(all[i].data.data(), all[i].data.size(), &type) != 0 ||
              type.type != all[i].type || type.subtype != all[i].subtype)
            ++wrong[t];
        }
    });
  // The counts may be read only after the joins, which also make the threads' writes visible here.
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
