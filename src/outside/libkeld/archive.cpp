// Archive layers: tar, zip (OOXML and jar packages included) and gzip are
// read through libarchive from the object's reader, never by path. Members
// are extracted to memory or to unlinked temporary files, typed, walked depth
// first and reported after their own members; member actions mark changes,
// and changed archives are rebuilt from the innermost one outward.
#include "layers.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "orvd_filetype.h"

namespace keld {
namespace {

// The sniffer's data types of the archives opened here.
using orvd_filetype::kTypeGzip;
using orvd_filetype::kTypeJar;
using orvd_filetype::kTypeOoxml;
using orvd_filetype::kTypeTar;
using orvd_filetype::kTypeZip;

// Without a temp path a member stays in memory up to this; past it the
// member is refused with the size status.
constexpr uint64_t kMemoryBound = 64ull << 20;
// With a temp path a member moves to a temporary file past this.
constexpr size_t kSpillBytes = 1u << 20;
constexpr size_t kReadChunk = 64 * 1024;

enum class Kind { kNone, kTar, kZip, kGzip };

Kind KindOf(int16_t type) {
  switch (type) {
    case kTypeTar:
      return Kind::kTar;
    case kTypeZip:
    case kTypeOoxml:
    case kTypeJar:
      return Kind::kZip;
    case kTypeGzip:
      return Kind::kGzip;
    default:
      return Kind::kNone;
  }
}

// A reader that owns the temporary file it reads.
class TempFileReader : public ObjectReader {
 public:
  explicit TempFileReader(int fd) : fd_(fd), reader_(fd) {}
  int Rewind() override { return reader_.Rewind(); }
  int Read(void *buffer, size_t size, size_t *got) override {
    return reader_.Read(buffer, size, got);
  }
  int64_t Seek(int64_t offset, int whence) override { return reader_.Seek(offset, whence); }

 private:
  UniqueFd fd_;
  FdReader reader_;
};

// An unlinked temporary file in the temp path, mode 0600; -1 when none can
// be made.
int TempFile(const std::string &dir) {
  if (dir.empty()) return -1;
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/keld.XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  unlink(buffer.data());
  return fd;
}

// libarchive's view of an object reader.
struct ReadSource {
  ObjectReader *reader;
  std::vector<char> buffer = std::vector<char>(kReadChunk);
};

la_ssize_t ReadCallback(struct archive *a, void *data, const void **block) {
  ReadSource *source = static_cast<ReadSource *>(data);
  size_t got = 0;
  if (source->reader->Read(source->buffer.data(), source->buffer.size(), &got) != 0) {
    archive_set_error(a, EIO, "read failed");
    return -1;
  }
  *block = source->buffer.data();
  return static_cast<la_ssize_t>(got);
}

la_int64_t SeekCallback(struct archive *, void *data, la_int64_t offset, int whence) {
  int64_t position = static_cast<ReadSource *>(data)->reader->Seek(offset, whence);
  return position < 0 ? ARCHIVE_FATAL : position;
}

// An archive reader over the object, opened; NULL when libarchive refuses
// the start of it.
struct archive *OpenReader(Kind kind, ReadSource *source) {
  if (source->reader->Rewind() != 0) return nullptr;
  struct archive *a = archive_read_new();
  if (a == nullptr) return nullptr;
  switch (kind) {
    case Kind::kTar:
      archive_read_support_format_tar(a);
      break;
    case Kind::kZip:
      archive_read_support_format_zip_seekable(a);
      break;
    case Kind::kGzip:
      archive_read_support_filter_gzip(a);
      archive_read_support_format_raw(a);
      break;
    case Kind::kNone:
      break;
  }
  archive_read_set_read_callback(a, ReadCallback);
  archive_read_set_seek_callback(a, SeekCallback);
  archive_read_set_callback_data(a, source);
  if (archive_read_open1(a) != ARCHIVE_OK) {
    archive_read_free(a);
    return nullptr;
  }
  return a;
}

struct ArchiveCloser {
  struct archive *a;
  ~ArchiveCloser() {
    if (a != nullptr) archive_read_free(a);
  }
};

bool Mentions(struct archive *a, const char *word) {
  const char *text = archive_error_string(a);
  return text != nullptr && std::strstr(text, word) != nullptr;
}

// A member's data as extracted.
struct Extracted {
  int status = 0;  // 0, EZ_ERR_ZIP_CRC, EZ_ERR_SIZE_LIMIT, EZ_ERR_ENCRYPTED or corrupt
  uint64_t size = 0;
  std::shared_ptr<std::string> memory;  // when it stayed in memory
  std::shared_ptr<ObjectReader> reader;
};

struct Limits {
  int64_t size_limit = 0;
  int64_t ratio_limit = 0;
  uint64_t container_size = 0;  // bytes of the archive the member comes from
  std::string temp_path;
};

// Reads the current entry's data, checking the limits against the bytes
// produced so far, so that headers that lie cannot fill memory or disk.
Extracted ExtractData(struct archive *a, const Limits &limits) {
  Extracted out;
  out.memory = std::make_shared<std::string>();
  int fd = -1;
  // Blocks rather than archive_read_data: a warning (a bad CRC) after the
  // last block must not lose the data already read.
  static const std::string kZeros(kReadChunk, '\0');
  while (true) {
    const void *block = nullptr;
    size_t n = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(a, &block, &n, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      if (Mentions(a, "CRC")) {
        out.status = EZ_ERR_ZIP_CRC;
        break;
      }
      out.status = Mentions(a, "ncrypt") ? EZ_ERR_ENCRYPTED : EZ_ERR_CORRUPT_ARCHIVE;
      break;
    }
    // A sparse entry's hole is data of zeros.
    if (offset < 0 || static_cast<uint64_t>(offset) < out.size) {
      out.status = EZ_ERR_CORRUPT_ARCHIVE;
      break;
    }
    uint64_t hole = static_cast<uint64_t>(offset) - out.size;
    while (hole > 0 || n > 0) {
      const char *piece = hole > 0 ? kZeros.data() : static_cast<const char *>(block);
      size_t piece_size = hole > 0 ? static_cast<size_t>(std::min<uint64_t>(hole, kZeros.size()))
                                   : n;
      uint64_t total = out.size + piece_size;
      bool too_big =
          (limits.size_limit > 0 && total > static_cast<uint64_t>(limits.size_limit)) ||
          (limits.ratio_limit > 0 && limits.container_size > 0 &&
           static_cast<unsigned __int128>(limits.ratio_limit) * limits.container_size < total) ||
          (fd < 0 && total > kMemoryBound);
      if (too_big) {
        out.status = EZ_ERR_SIZE_LIMIT;
        break;
      }
      if (fd < 0 && out.memory->size() + piece_size > kSpillBytes) {
        fd = TempFile(limits.temp_path);
        if (fd >= 0 && !WriteFully(fd, out.memory->data(), out.memory->size())) {
          out.status = EZ_ERR_SIZE_LIMIT;
          break;
        }
        if (fd >= 0) out.memory.reset();
      }
      if (fd >= 0) {
        if (!WriteFully(fd, piece, piece_size)) {
          out.status = EZ_ERR_SIZE_LIMIT;
          break;
        }
      } else {
        out.memory->append(piece, piece_size);
      }
      out.size = total;
      if (hole > 0) {
        hole -= piece_size;
      } else {
        n = 0;
      }
    }
    if (out.status != 0) break;
  }
  if (fd >= 0) {
    out.reader = std::make_shared<TempFileReader>(fd);
  } else {
    out.reader = std::make_shared<MemoryReader>(out.memory);
  }
  return out;
}

// Reads a whole reader into memory, up to the memory bound.
bool ReadAllOf(ObjectReader *reader, std::string *out) {
  if (reader->Rewind() != 0) return false;
  out->clear();
  std::vector<char> chunk(kReadChunk);
  while (true) {
    size_t got = 0;
    if (reader->Read(chunk.data(), chunk.size(), &got) != 0) return false;
    if (got == 0) return true;
    if (out->size() + got > kMemoryBound) return false;
    out->append(chunk.data(), got);
  }
}

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ExtensionOf(const std::string &name) {
  size_t dot = name.rfind('.');
  size_t slash = name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(name.substr(dot + 1));
}

bool InTable(const std::vector<std::string> &table, const std::string &extension) {
  for (const std::string &entry : table) {
    std::string item = Lower(entry);
    if (!item.empty() && item[0] == '.') item.erase(0, 1);
    if (item == extension) return true;
  }
  return false;
}

// Whether the archive tables let the member be scanned: with the all-files
// flag every member not in the exclude list; without it the members in the
// include list (an empty include list selects every member).
bool Selected(const ScanView &view, const std::string &name) {
  std::string extension = ExtensionOf(name);
  if (view.all_files_in_archive) return !InTable(view.exclude_table, extension);
  return view.include_table.empty() || InTable(view.include_table, extension);
}

std::string BaseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The one member of a gzip layer is named after the archive less ".gz"
// (".tgz" gives ".tar").
std::string GzipMemberName(const std::string &archive_name) {
  std::string base = BaseName(archive_name);
  std::string lower = Lower(base);
  auto ends = [&](const char *suffix) {
    size_t n = std::strlen(suffix);
    return lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0;
  };
  if (ends(".gz")) return base.substr(0, base.size() - 3);
  if (ends(".tgz")) return base.substr(0, base.size() - 4) + ".tar";
  return base;
}

// Members of an OOXML package under an "embeddings/" folder.
bool IsEmbedding(const std::string &name) {
  return name.compare(0, 11, "embeddings/") == 0 || name.find("/embeddings/") != std::string::npos;
}

// What became of a member: removed, or new bytes.
struct Change {
  bool deleted = false;
  std::string data;
};

// What scanning one object gave.
struct Outcome {
  int status = 0;
  int scan_error = 0;  // the object itself could not be scanned
  std::vector<Finding> findings;
  int action = -1;  // as the time-1 callback left it
  bool rebuilt = false;
  std::string rebuilt_data;
};

struct Walk {
  Walk(EZHANDLE c, const ScanView &v, const EZSCANRESOURCE &t, void *u, bool w)
      : context(c), view(v), target(t), user_data(u), writable(w) {}
  EZHANDLE context;
  const ScanView &view;
  const EZSCANRESOURCE &target;
  void *user_data;
  bool writable;
  ObjectPlace place;
  std::string names[EZ_MAX_LAYER];
  int64_t members = 0;
  bool count_reached = false;
  int stop = 0;              // a callback's value that ends the scan
  bool rebuild_failed = false;
  std::vector<std::string> detected;  // names reported, for the service's counters
};

// Reports the object at its place; a callback value other than 0 or 1
// becomes the walk's stop.
void ReportObject(Walk &w, int layer, int status, const std::vector<Finding> &findings,
                  int *action) {
  w.place.layer = layer;
  std::vector<Finding> none;
  if (status >= 0) {
    for (const Finding &f : findings) w.detected.push_back(f.name);
  }
  int rc = CallProcessFile(w.context, w.view, w.target, w.user_data, w.place, status,
                           EZ_TIME_OBJECT, action, status < 0 ? none : findings);
  if (rc != 0 && rc != 1) w.stop = rc;
}

void SetPlace(Walk &w, int layer, const std::string &name, int16_t type, int16_t subtype) {
  w.names[layer] = name;
  w.place.names[layer] = w.names[layer].c_str();
  w.place.types[layer] = type;
  w.place.subtypes[layer] = subtype;
  for (int i = layer + 1; i < EZ_MAX_LAYER; ++i) {
    w.place.names[i] = nullptr;
    w.place.types[i] = w.place.subtypes[i] = -1;
  }
}

Outcome ScanLevel(Walk &w, int layer, ObjectReader *reader, uint64_t size, int extract_status);

void WalkArchive(Walk &w, int layer, Kind kind, ObjectReader *reader, uint64_t size,
                 int *archive_status, std::map<size_t, Change> *changes);
bool Rebuild(Kind kind, ObjectReader *reader, const std::map<size_t, Change> &changes,
             std::string *out);

int ApplyAction(Walk &w, Kind parent, int action, const Outcome &member, ObjectReader *reader,
                Change *change, bool *changed) {
  if (action == 3) {
    if (!w.writable || !w.view.clean_zip) return -1;
    std::string data;
    if (member.rebuilt) {
      data = member.rebuilt_data;
    } else if (!ReadAllOf(reader, &data)) {
      return -1;
    }
    if (!CutCleanable(member.findings, &data)) return -1;
    auto cleaned = std::make_shared<std::string>(data);
    MemoryReader again(cleaned);
    ObjectFacts facts;
    std::vector<Finding> left;
    if (ScanObject(w.view, &again, &facts, &left) != 0 || !left.empty()) return -1;
    change->deleted = false;
    change->data = std::move(data);
    *changed = true;
    return 0;
  }
  if (action == 4) {
    if (!w.writable || parent == Kind::kGzip) return -1;
    change->deleted = true;
    change->data.clear();
    *changed = true;
    return 0;
  }
  return 1;  // nothing to apply
}

// Member actions after the member's time-1 report: the first action, and
// the one a time-2 return of 1 asks for.
void MemberActions(Walk &w, int layer, Kind parent, Outcome *member, ObjectReader *reader,
                   Change *change, bool *changed) {
  int action = member->action;
  for (int time = EZ_TIME_FIRST_ACTION; time <= EZ_TIME_SECOND_ACTION; ++time) {
    int status = ApplyAction(w, parent, action, *member, reader, change, changed);
    if (status == 1) return;
    w.place.layer = layer;
    int rc = CallProcessFile(w.context, w.view, w.target, w.user_data, w.place, status, time,
                             &action, member->findings);
    if (rc == 0) return;
    if (rc != 1) {
      w.stop = rc;
      return;
    }
  }
}

Outcome ScanLevel(Walk &w, int layer, ObjectReader *reader, uint64_t size, int extract_status) {
  Outcome out;
  int16_t type = w.place.types[layer];
  int archive_status = 0;
  if (extract_status != EZ_ERR_SIZE_LIMIT && extract_status != EZ_ERR_ENCRYPTED &&
      extract_status != EZ_ERR_CORRUPT_ARCHIVE && w.view.extract) {
    Kind kind = KindOf(type);
    if (kind != Kind::kNone) {
      if (layer + 1 > w.view.decompress_layer || layer + 1 >= EZ_MAX_LAYER) {
        archive_status = EZ_ERR_LAYER_LIMIT;
      } else if (!w.count_reached &&
                 (w.view.callbacks.pre_extract == nullptr ||
                  w.view.callbacks.pre_extract(w.context, w.target.FilePath, w.names[layer].c_str(),
                                               w.user_data) == 0)) {
        std::map<size_t, Change> changes;
        WalkArchive(w, layer, kind, reader, size, &archive_status, &changes);
        if (w.stop != 0) return out;
        if (!changes.empty()) {
          if (Rebuild(kind, reader, changes, &out.rebuilt_data)) {
            out.rebuilt = true;
          } else {
            w.rebuild_failed = true;
          }
        }
      }
    }
  }
  if (extract_status == EZ_ERR_SIZE_LIMIT || extract_status == EZ_ERR_ENCRYPTED ||
      extract_status == EZ_ERR_CORRUPT_ARCHIVE) {
    out.status = extract_status;
  } else {
    ObjectFacts facts;
    std::shared_ptr<std::string> rebuilt;
    std::unique_ptr<MemoryReader> rebuilt_reader;
    ObjectReader *source = reader;
    if (out.rebuilt) {
      // The archive is reported as it now is.
      rebuilt = std::make_shared<std::string>(out.rebuilt_data);
      rebuilt_reader.reset(new MemoryReader(rebuilt));
      source = rebuilt_reader.get();
    }
    out.scan_error = ScanObject(w.view, source, &facts, &out.findings);
    out.status = out.scan_error;
    if (out.status == 0) {
      if (!out.findings.empty()) {
        out.status = EZ_RC_VIRUS_FOUND;
      } else if (extract_status != 0) {
        out.status = extract_status;
      } else if (archive_status != 0) {
        out.status = archive_status;
      }
    }
  }
  out.action = out.status < 0 ? 0 : -1;
  ReportObject(w, layer, out.status, out.findings, &out.action);
  return out;
}

void WalkArchive(Walk &w, int layer, Kind kind, ObjectReader *reader, uint64_t size,
                 int *archive_status, std::map<size_t, Change> *changes) {
  ReadSource source{reader};
  ArchiveCloser a{OpenReader(kind, &source)};
  if (a.a == nullptr) {
    *archive_status = EZ_ERR_CORRUPT_ARCHIVE;
    return;
  }
  const bool ooxml = w.place.types[layer] == kTypeOoxml;
  const std::string archive_name = w.names[layer];
  Limits limits;
  limits.size_limit = w.view.size_limit;
  limits.ratio_limit = w.view.ratio_limit;
  limits.container_size = size;
  limits.temp_path = w.view.temp_path;
  for (size_t index = 0;; ++index) {
    if (w.count_reached) return;
    struct archive_entry *entry = nullptr;
    int rc = archive_read_next_header(a.a, &entry);
    if (rc == ARCHIVE_EOF) return;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      *archive_status = Mentions(a.a, "ncrypt") ? EZ_ERR_ENCRYPTED : EZ_ERR_CORRUPT_ARCHIVE;
      return;
    }
    const char *raw_name = archive_entry_pathname(entry);
    std::string name = kind == Kind::kGzip ? GzipMemberName(archive_name)
                                           : std::string(raw_name != nullptr ? raw_name : "");
    mode_t file_type = archive_entry_filetype(entry);
    if (file_type == AE_IFDIR) continue;
    if (!Selected(w.view, name)) continue;
    ++w.members;
    // The place is set again for every member: a nested walk changes it.
    SetPlace(w, layer, archive_name, w.place.types[layer], w.place.subtypes[layer]);
    if (w.view.count_limit > 0 && w.members > w.view.count_limit) {
      w.count_reached = true;
      SetPlace(w, layer + 1, name, -1, -1);
      int action = 0;
      ReportObject(w, layer + 1, EZ_ERR_COUNT_LIMIT, {}, &action);
      return;
    }
    bool link = file_type != AE_IFREG || archive_entry_hardlink(entry) != nullptr;
    if (link) {
      // Links are named, never followed or written.
      SetPlace(w, layer + 1, name, -1, -1);
      int action = -1;
      ReportObject(w, layer + 1, 0, {}, &action);
      if (w.stop != 0) return;
      continue;
    }
    Extracted data;
    if (archive_entry_is_data_encrypted(entry)) {
      data.status = EZ_ERR_ENCRYPTED;
    } else {
      data = ExtractData(a.a, limits);
    }
    int16_t type = -1;
    int16_t subtype = -1;
    if (data.reader && data.status != EZ_ERR_ENCRYPTED && data.status != EZ_ERR_SIZE_LIMIT) {
      DataTypeOf(name.c_str(), data.reader.get(), &type, &subtype);
    }
    SetPlace(w, layer + 1, name, type, subtype);
    if (data.reader) {
      EZRESOURCE *resource = OpenMemberResource(name, data.reader, type, subtype);
      if (w.view.callbacks.post_extract != nullptr) {
        w.view.callbacks.post_extract(w.context, resource, w.user_data);
      }
      if (ooxml && IsEmbedding(name) && w.view.ole_embed_layer >= 1 &&
          w.view.callbacks.ole_embed != nullptr) {
        EZOLEEMBEDINFO info{1, EZ_RESOURCE_MEMBER, resource, type, subtype};
        w.view.callbacks.ole_embed(w.context, &info, w.user_data);
      }
      EZCloseResource(resource);
    }
    Outcome member = ScanLevel(w, layer + 1, data.reader.get(), data.size, data.status);
    if (w.stop != 0) return;
    Change change;
    bool changed = false;
    if (member.rebuilt) {
      change.data = member.rebuilt_data;
      changed = true;
    }
    if (member.status > 0) {
      SetPlace(w, layer + 1, name, type, subtype);
      MemberActions(w, layer + 1, kind, &member, data.reader.get(), &change, &changed);
      if (w.stop != 0) return;
    }
    if (changed) (*changes)[index] = std::move(change);
    if (data.status == EZ_ERR_CORRUPT_ARCHIVE) {
      // The stream is broken past this member.
      *archive_status = EZ_ERR_CORRUPT_ARCHIVE;
      return;
    }
  }
}

la_ssize_t AppendCallback(struct archive *, void *data, const void *block, size_t size) {
  static_cast<std::string *>(data)->append(static_cast<const char *>(block), size);
  return static_cast<la_ssize_t>(size);
}

struct WriterCloser {
  struct archive *a;
  ~WriterCloser() {
    if (a != nullptr) archive_write_free(a);
  }
};

// The archive again, in the same format, with the changed members replaced
// and the deleted ones left out; false when it cannot be written.
bool Rebuild(Kind kind, ObjectReader *reader, const std::map<size_t, Change> &changes,
             std::string *out) {
  ReadSource source{reader};
  ArchiveCloser in{OpenReader(kind, &source)};
  if (in.a == nullptr) return false;
  WriterCloser writer{archive_write_new()};
  if (writer.a == nullptr) return false;
  std::string result;
  bool opened = false;
  for (size_t index = 0;; ++index) {
    struct archive_entry *entry = nullptr;
    int rc = archive_read_next_header(in.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return false;
    if (!opened) {
      int format_rc = ARCHIVE_OK;
      if (kind == Kind::kTar) {
        format_rc = archive_write_set_format(writer.a, archive_format(in.a));
        if (format_rc != ARCHIVE_OK) format_rc = archive_write_set_format_pax_restricted(writer.a);
      } else if (kind == Kind::kZip) {
        format_rc = archive_write_set_format_zip(writer.a);
        if (format_rc == ARCHIVE_OK) {
          format_rc = archive_write_set_format_option(writer.a, "zip", "compression", "deflate");
        }
      } else {
        format_rc = archive_write_add_filter_gzip(writer.a);
        if (format_rc == ARCHIVE_OK) format_rc = archive_write_set_format_raw(writer.a);
      }
      if (format_rc != ARCHIVE_OK ||
          archive_write_open(writer.a, &result, nullptr, AppendCallback, nullptr) != ARCHIVE_OK) {
        return false;
      }
      opened = true;
    }
    auto found = changes.find(index);
    if (found != changes.end() && found->second.deleted) continue;
    std::string data;
    bool regular = archive_entry_filetype(entry) == AE_IFREG &&
                   archive_entry_hardlink(entry) == nullptr;
    if (found != changes.end()) {
      data = found->second.data;
    } else if (regular) {
      if (archive_entry_is_data_encrypted(entry)) return false;
      std::vector<char> chunk(kReadChunk);
      while (true) {
        la_ssize_t n = archive_read_data(in.a, chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0 || data.size() + static_cast<size_t>(n) > kMemoryBound) return false;
        data.append(chunk.data(), static_cast<size_t>(n));
      }
    }
    struct archive_entry *copy = archive_entry_clone(entry);
    if (copy == nullptr) return false;
    if (kind == Kind::kGzip) archive_entry_set_filetype(copy, AE_IFREG);
    if (regular) archive_entry_set_size(copy, static_cast<la_int64_t>(data.size()));
    bool ok = archive_write_header(writer.a, copy) == ARCHIVE_OK &&
              (data.empty() || archive_write_data(writer.a, data.data(), data.size()) ==
                                   static_cast<la_ssize_t>(data.size())) &&
              archive_write_finish_entry(writer.a) == ARCHIVE_OK;
    archive_entry_free(copy);
    if (!ok) return false;
  }
  if (!opened || archive_write_close(writer.a) != ARCHIVE_OK) return false;
  *out = std::move(result);
  return true;
}

}  // namespace

bool CutCleanable(const std::vector<Finding> &findings, std::string *data) {
  bool any = false;
  for (const Finding &f : findings) {
    if (f.cleanable_bytes == nullptr || f.cleanable_bytes->empty()) continue;
    any = true;
    const std::string &bytes = *f.cleanable_bytes;
    std::string kept;
    kept.reserve(data->size());
    size_t from = 0;
    while (true) {
      size_t at = data->find(bytes, from);
      if (at == std::string::npos) break;
      kept.append(*data, from, at - from);
      from = at + bytes.size();
    }
    kept.append(*data, from, std::string::npos);
    data->swap(kept);
  }
  return any;
}

namespace {

int WalkTarget(Walk &w, ObjectReader *reader) {
  const ScanView &view = w.view;
  const EZSCANRESOURCE &target = w.target;
  int16_t type = -1;
  int16_t subtype = -1;
  const char *display = target.DisplayPath != nullptr ? target.DisplayPath : target.FilePath;
  if (!view.extract) {
    ForcedDataType(target.FilePath, &type, &subtype);
  } else {
    int rc = DataTypeOf(target.FilePath, reader, &type, &subtype);
    if (rc != 0 && rc != EZ_ERR_NO_DATATYPE) {
      int action = 0;
      SetPlace(w, 0, display != nullptr ? display : "", -1, -1);
      ReportObject(w, 0, rc, {}, &action);
      return w.stop != 0 ? w.stop : rc;
    }
  }
  SetPlace(w, 0, display != nullptr ? display : "", type, subtype);
  int64_t end = view.extract ? reader->Seek(0, SEEK_END) : 0;
  Outcome top = ScanLevel(w, 0, reader, end > 0 ? static_cast<uint64_t>(end) : 0, 0);
  if (w.stop != 0) return w.stop;
  if (top.scan_error != 0) return top.scan_error;
  if (w.rebuild_failed) return EZ_ERR_WRITE;
  if (top.rebuilt) return RewriteResource(target.Resource, top.rebuilt_data);
  return 0;
}

}  // namespace

int ScanTarget(EZHANDLE context, const ScanView &view, const EZSCANRESOURCE &target,
               void *user_data, ObjectReader *reader) {
  Walk w(context, view, target, user_data,
         target.Resource != nullptr && ResourceWritable(target.Resource));
  int rc = WalkTarget(w, reader);
  int64_t size = reader->Seek(0, SEEK_END);
  int32_t status = rc < 0 ? rc : (w.detected.empty() ? EZ_RC_NO_ERROR : EZ_RC_VIRUS_FOUND);
  NoteScan(size > 0 ? static_cast<uint64_t>(size) : 0, status, std::move(w.detected));
  return rc;
}

}  // namespace keld
