// Engine resources and the readers a scan uses: a file-access plug-in (read
// only through cf_GetSize, cf_Seek and cf_Read) or a descriptor opened
// without following a symlink.
#ifndef KELD_RESOURCE_H
#define KELD_RESOURCE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "keld.h"

namespace keld {

// A descriptor closed when it goes out of scope; -1 holds none.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Bytes of one object from its start.
class ObjectReader {
 public:
  virtual ~ObjectReader() = default;
  // Back to offset 0; also checks the size where the source has one.
  virtual int Rewind() = 0;
  // Up to `size` bytes; *got 0 at the end.
  virtual int Read(void *buffer, size_t size, size_t *got) = 0;
  // Moves to offset from whence (SEEK_SET, SEEK_CUR, SEEK_END): the new
  // position, or EZ_ERR_SEEK.
  virtual int64_t Seek(int64_t offset, int whence) = 0;
};

class PluginReader : public ObjectReader {
 public:
  explicit PluginReader(const EZIOPlugIn *plugin) : plugin_(plugin) {}
  int Rewind() override;
  int Read(void *buffer, size_t size, size_t *got) override;
  int64_t Seek(int64_t offset, int whence) override;

 private:
  const EZIOPlugIn *plugin_;
};

class FdReader : public ObjectReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  int Rewind() override;
  int Read(void *buffer, size_t size, size_t *got) override;
  int64_t Seek(int64_t offset, int whence) override;

 private:
  int fd_;
};

// Bytes held in memory, shared with whoever made them.
class MemoryReader : public ObjectReader {
 public:
  explicit MemoryReader(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  int Rewind() override;
  int Read(void *buffer, size_t size, size_t *got) override;
  int64_t Seek(int64_t offset, int whence) override;

 private:
  std::shared_ptr<const std::string> data_;
  size_t position_ = 0;
};

// Whole reads and writes on a descriptor (EINTR retried); false on an error
// or, for reads, an early end.
bool ReadFully(int fd, void *buffer, size_t size);
bool WriteFully(int fd, const void *data, size_t size);
// Replaces a descriptor's whole content: written from offset 0, then cut.
bool RewriteFd(int fd, const std::string &data);

// A plug-in with the slots a reader needs, or false.
bool UsablePlugin(const void *source);

// Opens a path for scanning: O_NOFOLLOW, a regular file only; -1 and errno.
int OpenObjectPath(const char *path, bool writable);

// The reader behind an open resource (NULL for an unknown one); the
// resource stays alive while the returned pointer is held.
std::shared_ptr<ObjectReader> ResourceReader(EZRESOURCE *resource);

// A resource over an extracted archive member (EZ_RESOURCE_MEMBER, read
// only), typed already; closed with EZCloseResource.
EZRESOURCE *OpenMemberResource(const std::string &name, std::shared_ptr<ObjectReader> reader,
                               int16_t type, int16_t subtype);

// Whether the resource may be rewritten: opened read-write, over a plug-in
// with cf_Write and cf_SetSize or over a path.
bool ResourceWritable(EZRESOURCE *resource);
// Replaces the resource's whole content (cf_Seek 0, cf_Write, cf_SetSize
// for a plug-in); 0 or a negative engine error.
int RewriteResource(EZRESOURCE *resource, const std::string &data);

// The data type of the first bytes of an object named `name` (may be NULL):
// a forced test answer for the name, else the sniffer's. 0, or
// EZ_ERR_NO_DATATYPE when it cannot be told.
int DataTypeOf(const char *name, ObjectReader *reader, int16_t *type, int16_t *subtype);
// The forced test answer for the name, if any.
bool ForcedDataType(const char *name, int16_t *type, int16_t *subtype);
// The sniffer over bytes already read (the first 64 KiB or fewer).
int SniffDataType(const uint8_t *data, size_t size, int16_t *type, int16_t *subtype);
// Whether a sniffer is built in; without one every object is typed -1.
bool SnifferAvailable();

constexpr size_t kSniffBytes = 64 * 1024;

}  // namespace keld

#endif
