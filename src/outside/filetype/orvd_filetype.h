// The one file-type sniffer of the scan engine stand-in and of the file
// metadata library, so that both always give a file the same data type.
// It looks at no more than the first 64 KiB of a file, read through a reader
// (bytes at an offset), never at a path. The (type, subtype) pairs use the
// engine's numbering, the keys of scan control's data-type table.
#ifndef ORVD_FILETYPE_H
#define ORVD_FILETYPE_H

#include <stddef.h>
#include <stdint.h>

#include "keld_ioplugin.h"

namespace orvd_filetype {

// How much of a file the sniffer reads.
constexpr size_t kSniffBytes = 64 * 1024;
// How many zip entries the refinement looks at.
constexpr int kZipEntriesLooked = 64;

// Data types the sniffer gives. Types without a subtype of their own give
// subtype 0; XML gives -1.
constexpr int32_t kTypeUnknown = 0;  // no row of the data-type table has it
constexpr int32_t kTypeOle2 = 1;     // OLE2 compound file, subtype 0
constexpr int32_t kTypeDosExe = 7;   // DOS and PE executables
constexpr int32_t kTypeText = 18;    // text that is none of the kinds below
constexpr int32_t kTypeTar = 20;
constexpr int32_t kTypeRar = 25;
constexpr int32_t kTypeHtml = 28;  // subtype 1
constexpr int32_t kTypePng = 34;
constexpr int32_t kTypeBzip2 = 121;
constexpr int32_t kTypeXml = 1003;  // subtype -1
constexpr int32_t kTypeBmp = 2001;
constexpr int32_t kTypeGzip = 2003;
constexpr int32_t kTypeJpeg = 4002;
constexpr int32_t kTypeZip = 4003;
constexpr int32_t kTypeOoxml = 4045;  // subtype 1 word, 2 spreadsheet, 3 presentation
constexpr int32_t kTypeJar = 4049;
constexpr int32_t kTypeGif = 6005;
constexpr int32_t kTypeRtf = 6008;
constexpr int32_t kTypePdf = 6015;

constexpr int32_t kSubtypeHtml = 1;
constexpr int32_t kSubtypeXml = -1;
constexpr int32_t kSubtypeWord = 1;
constexpr int32_t kSubtypeSpreadsheet = 2;
constexpr int32_t kSubtypePresentation = 3;

struct FileType {
  int32_t type;
  int32_t subtype;
};

// Results of the sniffing calls.
constexpr int kOk = 0;
constexpr int kBadArgument = -1;
constexpr int kReadFailed = -2;
constexpr int kNoMagic = -3;  // libmagic or its database cannot be opened

// Where the sniffer's bytes come from.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `length` bytes at `offset` into `buffer`: the count read
  // (0 at the end of the file, possibly fewer than asked), -1 on failure.
  virtual int64_t ReadAt(uint64_t offset, void *buffer, size_t length) = 0;
};

// A reader over a file-access plug-in: cf_Seek from the start, then cf_Read.
class IoPluginReader : public Reader {
 public:
  explicit IoPluginReader(EZIOPlugIn *plugin) : plugin_(plugin) {}
  int64_t ReadAt(uint64_t offset, void *buffer, size_t length) override;

 private:
  EZIOPlugIn *plugin_;
};

// Reads the first kSniffBytes (or the whole file when it is shorter) and
// classifies them; *out is written only on kOk.
int SniffFileType(Reader &reader, FileType *out);
// Classifies the bytes given; only the first kSniffBytes are looked at.
int SniffFileTypeBuffer(const void *data, size_t size, FileType *out);
// The table from a libmagic MIME answer to a data type, before the zip
// refinement; NULL gives kTypeUnknown.
FileType FileTypeOfMime(const char *mime);

}  // namespace orvd_filetype

#endif
