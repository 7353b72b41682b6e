// libmagic names the content of a buffer; a short table turns its MIME
// answer into the engine's data type, and zip answers are refined from the
// archive's member names, since libmagic's own office and jar answers
// depend on the order of the members.
#include "orvd_filetype.h"

#include <string.h>

#include <archive.h>
#include <archive_entry.h>
#include <magic.h>

#include <memory>
#include <string>
#include <vector>

namespace orvd_filetype {

namespace {

// A libmagic cookie is not thread-safe: each thread opens its own on first
// use and closes it when the thread ends.
class ThreadCookie {
 public:
  ~ThreadCookie() {
    if (cookie_ != nullptr) magic_close(cookie_);
  }
  // Opens the cookie and loads the default database on the first call. A failure is remembered:
  // the thread then gets null each time without trying again.
  magic_t Get() {
    if (cookie_ == nullptr && !failed_) {
      // MAGIC_MIME_TYPE without MAGIC_COMPRESS: compressed data is named as
      // such, never unpacked.
      cookie_ = magic_open(MAGIC_MIME_TYPE);
      if (cookie_ != nullptr && magic_load(cookie_, nullptr) != 0) {
        magic_close(cookie_);
        cookie_ = nullptr;
      }
      failed_ = cookie_ == nullptr;
    }
    return cookie_;
  }

 private:
  magic_t cookie_ = nullptr;
  bool failed_ = false;
};

// One instance per thread, which is why the sniffing calls use the cookie without a lock.
thread_local ThreadCookie thread_cookie;

struct MimeRow {
  const char *mime;
  bool prefix;  // the answer only begins with the text
  FileType type;
};

// First match wins: the specific text kinds come before "text/".
const MimeRow kMimeRows[] = {
    {"application/x-ole-storage", false, {kTypeOle2, 0}},
    {"application/CDFV2", true, {kTypeOle2, 0}},
    {"application/msword", false, {kTypeOle2, 0}},
    {"application/vnd.ms-excel", false, {kTypeOle2, 0}},
    {"application/vnd.ms-powerpoint", false, {kTypeOle2, 0}},
    {"application/vnd.ms-outlook", false, {kTypeOle2, 0}},
    {"application/vnd.ms-office", false, {kTypeOle2, 0}},
    {"application/vnd.visio", false, {kTypeOle2, 0}},
    {"application/x-dosexec", false, {kTypeDosExe, 0}},
    {"application/vnd.microsoft.portable-executable", false, {kTypeDosExe, 0}},
    {"application/x-msdownload", false, {kTypeDosExe, 0}},
    {"application/x-tar", false, {kTypeTar, 0}},
    {"application/zip", false, {kTypeZip, 0}},
    {"application/x-zip", false, {kTypeZip, 0}},
    {"application/java-archive", false, {kTypeZip, 0}},
    {"application/x-java-archive", false, {kTypeZip, 0}},
    {"application/vnd.openxmlformats-officedocument.", true, {kTypeZip, 0}},
    {"application/vnd.oasis.opendocument.", true, {kTypeZip, 0}},
    {"application/epub+zip", false, {kTypeZip, 0}},
    {"application/pdf", false, {kTypePdf, 0}},
    {"text/rtf", false, {kTypeRtf, 0}},
    {"application/rtf", false, {kTypeRtf, 0}},
    {"image/gif", false, {kTypeGif, 0}},
    {"image/jpeg", false, {kTypeJpeg, 0}},
    {"image/png", false, {kTypePng, 0}},
    {"image/bmp", false, {kTypeBmp, 0}},
    {"image/x-ms-bmp", false, {kTypeBmp, 0}},
    {"application/gzip", false, {kTypeGzip, 0}},
    {"application/x-gzip", false, {kTypeGzip, 0}},
    {"application/x-bzip2", false, {kTypeBzip2, 0}},
    {"application/x-rar", false, {kTypeRar, 0}},
    {"application/vnd.rar", false, {kTypeRar, 0}},
    {"application/x-rar-compressed", false, {kTypeRar, 0}},
    {"text/html", false, {kTypeHtml, kSubtypeHtml}},
    {"text/xml", false, {kTypeXml, kSubtypeXml}},
    {"application/xml", false, {kTypeXml, kSubtypeXml}},
    {"text/", true, {kTypeText, 0}},
};

// A text shorter than head does not match, because its terminating zero differs from the character
// expected there.
bool StartsWith(const char *text, const char *head) { return strncmp(text, head, strlen(head)) == 0; }

// Office Open XML and jar from the first entries the streaming zip reader
// finds; anything else stays a zip.
FileType RefineZip(const void *data, size_t size) {
  FileType zip = {kTypeZip, 0};
  // archive_read_free is the deleter, so each return below frees the reader.
  std::unique_ptr<archive, int (*)(archive *)> reader(archive_read_new(), archive_read_free);
  if (reader == nullptr) return zip;
  // The streamable reader walks the local headers from the front. The buffer may be cut at
  // kSniffBytes and then lack the central directory at the end of the archive.
  if (archive_read_support_format_zip_streamable(reader.get()) != ARCHIVE_OK) return zip;
  if (archive_read_open_memory(reader.get(), data, size) != ARCHIVE_OK) return zip;
  bool content_types = false, manifest = false, word = false, sheet = false, slides = false;
  for (int entries = 0; entries < kZipEntriesLooked; ++entries) {
    archive_entry *entry = nullptr;
    int rc = archive_read_next_header(reader.get(), &entry);
    // A warning still delivers a usable entry. End of archive or an error stops the loop, and the
    // flags gathered so far decide.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) break;
    const char *name = archive_entry_pathname(entry);
    if (name != nullptr) {
      // The flags accumulate over the entries, so the order of the members does not matter.
      content_types |= strcmp(name, "[Content_Types].xml") == 0;
      manifest |= strcmp(name, "META-INF/MANIFEST.MF") == 0;
      word |= StartsWith(name, "word/");
      sheet |= StartsWith(name, "xl/");
      slides |= StartsWith(name, "ppt/");
    }
    // Fails, for example, when the buffer ends inside a member's data; what was seen before still
    // counts.
    if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) break;
  }
  // A folder name alone is not enough: "[Content_Types].xml" with "xl/workbook.xml" gives {4045,
  // 2}, while "xl/workbook.xml" without it stays a zip. The office kinds are tested before the
  // manifest and so win when both are present.
  if (content_types && word) return {kTypeOoxml, kSubtypeWord};
  if (content_types && sheet) return {kTypeOoxml, kSubtypeSpreadsheet};
  if (content_types && slides) return {kTypeOoxml, kSubtypePresentation};
  if (manifest) return {kTypeJar, 0};
  return zip;
}

}  // namespace

// Each call seeks from the start of the file and so moves the plug-in's own position.
int64_t IoPluginReader::ReadAt(uint64_t offset, void *buffer, size_t length) {
  if (plugin_ == nullptr || plugin_->cf_Seek == nullptr || plugin_->cf_Read == nullptr) return -1;
  // cf_Seek takes a signed and cf_Read an unsigned 32-bit value; larger ones are refused, since
  // the casts below would change them.
  if (offset > INT32_MAX || length > UINT32_MAX) return -1;
  uint32_t position = 0;
  if (plugin_->cf_Seek(plugin_->user_data, static_cast<int32_t>(offset), &position, 0) != 0) return -1;
  uint32_t count = 0;
  if (plugin_->cf_Read(plugin_->user_data, buffer, static_cast<uint32_t>(length), &count) != 0) return -1;
  // A count above the request is treated as a failure, because SniffFileType adds it to its fill
  // level and would run past its buffer.
  return count <= length ? static_cast<int64_t>(count) : -1;
}

// Takes the first matching row: "text/html" gives {28, 1}, "text/plain" falls through to the
// "text/" prefix and gives {18, 0}, and a text that fits no row gives {0, 0}.
FileType FileTypeOfMime(const char *mime) {
  if (mime != nullptr) {
    for (const MimeRow &row : kMimeRows)
      if (row.prefix ? StartsWith(mime, row.mime) : strcmp(mime, row.mime) == 0) return row.type;
  }
  return {kTypeUnknown, 0};
}

int SniffFileTypeBuffer(const void *data, size_t size, FileType *out) {
  if (out == nullptr || (data == nullptr && size > 0)) return kBadArgument;
  static const char kEmpty[1] = {0};
  // With size 0 the caller may pass null; libmagic gets a real pointer in that case too.
  if (size == 0) data = kEmpty;
  if (size > kSniffBytes) size = kSniffBytes;
  magic_t cookie = thread_cookie.Get();
  if (cookie == nullptr) return kNoMagic;
  // The returned text belongs to the cookie and lasts only until its next use, so it is turned
  // into a type at once. A null answer becomes kTypeUnknown and the call still returns kOk.
  const char *mime = magic_buffer(cookie, data, size);
  FileType type = FileTypeOfMime(mime);
  // The refinement sees the same shortened bytes as libmagic, so office parts or a manifest beyond
  // them leave the type a plain zip.
  if (type.type == kTypeZip) type = RefineZip(data, size);
  *out = type;
  return kOk;
}

int SniffFileType(Reader &reader, FileType *out) {
  if (out == nullptr) return kBadArgument;
  std::vector<unsigned char> head(kSniffBytes);
  size_t filled = 0;
  // A reader may return fewer bytes than asked: after 40000 bytes the next call asks for 25536 at
  // offset 40000. Only 0 ends the file early, and a failure discards what was already read.
  while (filled < head.size()) {
    int64_t got = reader.ReadAt(filled, head.data() + filled, head.size() - filled);
    if (got < 0) return kReadFailed;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  // Only the filled part is passed on; the rest of head is zeros that do not belong to the file.
  return SniffFileTypeBuffer(head.data(), filled, out);
}

}  // namespace orvd_filetype
