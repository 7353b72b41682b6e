// Resources: open, close, seek, read; and the data-type calls.
#include "resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine.h"
#include "keld_test.h"

namespace keld {
namespace {

// Gives plug-ins, files and archive members one resource interface, and works out data types.
// Opening builds a ResourceImpl with a reader for its kind, and Register puts it in a table under
// the address of its head, the pointer callers receive. Later calls look that pointer up and hold
// a shared reference, so closing on another thread cannot destroy a resource in use. Data types
// come from suffixes forced by the test calls first, otherwise from sniffing the first bytes.
struct ResourceImpl {
  // Callers hold the address of this member, and its r_Name and r_Handle may point at name and
  // data_type below, so the object must stay where it was allocated.
  EZRESOURCE head{};
  EZRESOURCEHANDLE data_type{-1, -1};
  std::string name;
  // Borrowed from the caller and used by later calls, so the plug-in must outlive the resource.
  const EZIOPlugIn *plugin = nullptr;
  int fd = -1;
  std::shared_ptr<ObjectReader> reader;
  ~ResourceImpl() {
    if (fd >= 0) close(fd);
  }
};

// Every open resource; a pointer the engine did not hand out is refused.
struct ResourceTable {
  std::mutex mutex;
  // Holds one reference to each open resource. Readers and running calls may hold more, so erasing
  // an entry does not always destroy the resource.
  std::unordered_map<const EZRESOURCE *, std::shared_ptr<ResourceImpl>> open;
};

// Set up on first use, which the language makes thread-safe for a local static. Holding a pointer
// means no table destructor runs at exit while other threads may still call in.
ResourceTable &Resources() {
  static ResourceTable *table = KeptForever(new ResourceTable());
  return *table;
}

// Compares addresses and does not dereference the argument, so null or an already closed pointer
// just gives nullptr.
std::shared_ptr<ResourceImpl> FindResource(EZRESOURCE *resource) {
  ResourceTable &table = Resources();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.open.find(resource);
  return found == table.open.end() ? nullptr : found->second;
}

// The test switch: which resource call fails next (0: none).
std::atomic<int> g_fail_next_call{0};

// Fires once: the exchange resets the switch to 0 in the same atomic step that sees it armed. A
// switch armed for another kind of call is left in place.
bool FailsNow(int which) {
  int expected = which;
  return g_fail_next_call.compare_exchange_strong(expected, 0);
}

struct ForcedTypes {
  std::mutex mutex;
  std::map<std::string, EZRESOURCEHANDLE> by_suffix;
};

ForcedTypes &Forced() {
  static ForcedTypes *forced = KeptForever(new ForcedTypes());
  return *forced;
}

// An empty suffix matches every name, even a null one; that is how a type can be forced for a
// plug-in, which has no name. For "a.zip" and ".zip", the last 4 of 5 bytes are compared, from
// name + 1.
bool EndsWith(const char *name, const std::string &suffix) {
  if (suffix.empty()) return true;
  if (name == nullptr) return false;
  size_t length = std::strlen(name);
  return length >= suffix.size() && std::memcmp(name + length - suffix.size(), suffix.data(),
                                                suffix.size()) == 0;
}

// Reads up to kSniffBytes from the start.
int ReadHead(ObjectReader *reader, std::vector<uint8_t> *head) {
  int rc = reader->Rewind();
  if (rc != 0) return rc;
  head->resize(kSniffBytes);
  size_t filled = 0;
  // A reader may return less than asked for, so this repeats until the buffer is full or a read of
  // 0 bytes marks the end. The final resize drops the part not filled, so a short object yields a
  // short head.
  while (filled < head->size()) {
    size_t got = 0;
    rc = reader->Read(head->data() + filled, head->size() - filled, &got);
    if (rc != 0) return rc;
    if (got == 0) break;
    filled += got;
  }
  head->resize(filled);
  return 0;
}

// The caller's pointer is the address of head inside the shared object, and stays valid until
// EZCloseResource drops the table's reference. The live count goes up here and down there.
EZRESOURCE *Register(std::shared_ptr<ResourceImpl> impl) {
  ResourceTable &table = Resources();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.open.emplace(&impl->head, impl);
  ++g_live_resources;
  return &impl->head;
}

}  // namespace

EZRESOURCE *OpenMemberResource(const std::string &name, std::shared_ptr<ObjectReader> reader,
                               int16_t type, int16_t subtype) {
  auto impl = std::make_shared<ResourceImpl>();
  impl->name = name;
  impl->reader = std::move(reader);
  impl->data_type = EZRESOURCEHANDLE{type, subtype};
  // Points at the resource's own copy of the name, so the caller's string may go away.
  impl->head.r_Name = impl->name.c_str();
  impl->head.r_Handle = &impl->data_type;
  impl->head.r_Type = EZ_RESOURCE_MEMBER;
  impl->head.r_Mode = EZ_MODE_READ;
  return Register(impl);
}

// Rewriting needs both plug-in calls: cf_Write for the content and cf_SetSize for the length.
// Member resources are opened for reading, so they fail the mode check.
bool ResourceWritable(EZRESOURCE *resource) {
  std::shared_ptr<ResourceImpl> impl = FindResource(resource);
  if (!impl || impl->head.r_Mode != EZ_MODE_READ_WRITE) return false;
  if (impl->plugin != nullptr) {
    return impl->plugin->cf_Write != nullptr && impl->plugin->cf_SetSize != nullptr;
  }
  return impl->fd >= 0;
}

// Replaces the whole content in place. A failure midway can leave the object partly overwritten,
// since nothing is restored.
int RewriteResource(EZRESOURCE *resource, const std::string &data) {
  if (!ResourceWritable(resource)) return EZ_ERR_NOT_SUPPORTED;
  std::shared_ptr<ResourceImpl> impl = FindResource(resource);
  // cf_SetSize takes the length as a signed 32-bit number, so larger data could not be given its
  // final size.
  if (data.size() > INT32_MAX) return EZ_ERR_BAD_SIZE;
  if (impl->plugin != nullptr) {
    const EZIOPlugIn *p = impl->plugin;
    // Starts at 1 so that a plug-in which reports success without setting the position is not
    // taken to be at 0.
    uint32_t position = 1;
    if (p->cf_Seek(p->user_data, 0, &position, SEEK_SET) != 0 || position != 0) {
      return EZ_ERR_SEEK;
    }
    size_t done = 0;
    while (done < data.size()) {
      // Hands over at most 1 MiB at a time: 2.5 MiB goes out as 1, 1 and 0.5 MiB if each call
      // takes all it is offered.
      uint32_t want = static_cast<uint32_t>(std::min<size_t>(data.size() - done, 1 << 20));
      uint32_t wrote = 0;
      // A write of 0 bytes would repeat forever, and a count above want would push done past the
      // end of the data; both count as failures.
      if (p->cf_Write(p->user_data, data.data() + done, want, &wrote) != 0 || wrote == 0 ||
          wrote > want) {
        return EZ_ERR_WRITE;
      }
      done += wrote;
    }
    // Comes after the writes, to cut off what remains of a longer old content.
    return p->cf_SetSize(p->user_data, static_cast<int32_t>(data.size())) == 0 ? 0
                                                                               : EZ_ERR_WRITE;
  }
  return RewriteFd(impl->fd, data) ? 0 : EZ_ERR_WRITE;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

// All or nothing: reaching the end of the file before size bytes gives false, though the buffer
// may already be partly filled.
bool ReadFully(int fd, void *buffer, size_t size) {
  char *at = static_cast<char *>(buffer);
  while (size > 0) {
    ssize_t n = read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// write may accept only part of the data, so this goes on from where it stopped. After false, some
// bytes may already be in the file.
bool WriteFully(int fd, const void *data, size_t size) {
  const char *at = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Truncates last: writing 4 bytes over a 10-byte file would otherwise leave 6 old bytes behind. A
// failed step stops the ones after it.
bool RewriteFd(int fd, const std::string &data) {
  return lseek(fd, 0, SEEK_SET) == 0 && WriteFully(fd, data.data(), data.size()) &&
         ftruncate(fd, static_cast<off_t>(data.size())) == 0;
}

// Asks just for the calls that reading needs; those for writing are checked by ResourceWritable.
bool UsablePlugin(const void *source) {
  const EZIOPlugIn *plugin = static_cast<const EZIOPlugIn *>(source);
  return plugin != nullptr && plugin->cf_GetSize != nullptr && plugin->cf_Seek != nullptr &&
         plugin->cf_Read != nullptr;
}

// The size is asked for only to refuse an object that reports a negative one. As in
// RewriteResource, position starts at 1 so that an unset result is noticed.
int PluginReader::Rewind() {
  int32_t size = 0;
  if (plugin_->cf_GetSize(plugin_->user_data, &size) != 0) return EZ_ERR_READ;
  if (size < 0) return EZ_ERR_BAD_SIZE;
  uint32_t position = 1;
  if (plugin_->cf_Seek(plugin_->user_data, 0, &position, SEEK_SET) != 0 || position != 0) {
    return EZ_ERR_SEEK;
  }
  return 0;
}

// A short count is a success, and 0 bytes means the end for callers such as ReadHead.
int PluginReader::Read(void *buffer, size_t size, size_t *got) {
  uint32_t want = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  uint32_t count = 0;
  if (plugin_->cf_Read(plugin_->user_data, buffer, want, &count) != 0) return EZ_ERR_READ;
  // A plug-in that claims more than it was asked for is not believed.
  if (count > want) return EZ_ERR_READ;
  *got = count;
  return 0;
}

int64_t PluginReader::Seek(int64_t offset, int whence) {
  // The plug-in takes a signed 32-bit offset; without this check the cast could turn a large
  // forward seek into a different or negative one.
  if (offset < INT32_MIN || offset > INT32_MAX) return EZ_ERR_SEEK;
  uint32_t position = 0;
  if (plugin_->cf_Seek(plugin_->user_data, static_cast<int32_t>(offset), &position, whence) != 0) {
    return EZ_ERR_SEEK;
  }
  return position;
}

int64_t FdReader::Seek(int64_t offset, int whence) {
  off_t position = lseek(fd_, static_cast<off_t>(offset), whence);
  return position < 0 ? EZ_ERR_SEEK : static_cast<int64_t>(position);
}

int MemoryReader::Rewind() {
  position_ = 0;
  return 0;
}

int MemoryReader::Read(void *buffer, size_t size, size_t *got) {
  // Seek allows positions past the end, and the unsigned subtraction would wrap there. With 10
  // bytes and position 12, left is 0 and the read succeeds with nothing.
  size_t left = position_ < data_->size() ? data_->size() - position_ : 0;
  size_t take = std::min(left, size);
  if (take > 0) std::memcpy(buffer, data_->data() + position_, take);
  position_ += take;
  *got = take;
  return 0;
}

int64_t MemoryReader::Seek(int64_t offset, int whence) {
  int64_t base = whence == SEEK_SET ? 0
                 : whence == SEEK_CUR ? static_cast<int64_t>(position_)
                                      : static_cast<int64_t>(data_->size());
  // An unknown whence was given the end as its base above, so it must be refused before that base
  // is used.
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return EZ_ERR_SEEK;
  // For 10 bytes, SEEK_END with -3 gives 7. A target before the start is refused, one past the end
  // is kept.
  int64_t target = base + offset;
  if (target < 0) return EZ_ERR_SEEK;
  position_ = static_cast<size_t>(target);
  return target;
}

int FdReader::Rewind() { return lseek(fd_, 0, SEEK_SET) == 0 ? 0 : EZ_ERR_SEEK; }

int FdReader::Read(void *buffer, size_t size, size_t *got) {
  while (true) {
    ssize_t n = read(fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return EZ_ERR_READ;
    *got = static_cast<size_t>(n);
    return 0;
  }
}

// Opens regular files only; a symlink as the last part of the path is refused. O_NONBLOCK keeps
// the open from waiting on a FIFO before fstat can reject it. On failure it returns -1 with errno
// set.
int OpenObjectPath(const char *path, bool writable) {
  int fd = open(path, (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // Set after close, which may change errno itself.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Returns nullptr for a pointer that is not open. If the resource is closed while the reader is in
// use, it leaves the table, but its descriptor stays open until the reader is released.
std::shared_ptr<ObjectReader> ResourceReader(EZRESOURCE *resource) {
  std::shared_ptr<ResourceImpl> impl = FindResource(resource);
  if (!impl) return nullptr;
  // The reader keeps the resource (and its descriptor) alive.
  return std::shared_ptr<ObjectReader>(impl, impl->reader.get());
}

// The longest matching suffix wins: for "a.tar.gz", ".tar.gz" (7) beats ".gz" (3). The map is
// ordered by text, not by length, so all entries are looked at. An empty suffix serves as the
// fallback, accepted through the null test because its length of 0 is not above best_length.
bool ForcedDataType(const char *name, int16_t *type, int16_t *subtype) {
  ForcedTypes &forced = Forced();
  std::lock_guard<std::mutex> lock(forced.mutex);
  // Points into the map, so the result is copied out before the lock is released.
  const EZRESOURCEHANDLE *best = nullptr;
  size_t best_length = 0;
  for (const auto &entry : forced.by_suffix) {
    if (!EndsWith(name, entry.first)) continue;
    if (best == nullptr || entry.first.size() > best_length) {
      best = &entry.second;
      best_length = entry.first.size();
    }
  }
  if (best == nullptr) return false;
  *type = best->Type;
  *subtype = best->SubType;
  return true;
}

// A forced type is answered without touching the reader, and even when no sniffer is available.
// Sniffing rewinds the reader and leaves it after the bytes read, so whoever reads content next
// must seek first.
int DataTypeOf(const char *name, ObjectReader *reader, int16_t *type, int16_t *subtype) {
  if (ForcedDataType(name, type, subtype)) return 0;
  if (!SnifferAvailable()) return EZ_ERR_NO_DATATYPE;
  std::vector<uint8_t> head;
  int rc = ReadHead(reader, &head);
  if (rc != 0) return rc;
  return SniffDataType(head.data(), head.size(), type, subtype);
}

}  // namespace keld

using namespace keld;

extern "C" {

// *resource is written only on success. On an early return the shared pointer destroys the
// half-built resource, which closes a descriptor already opened.
int EZOpenResource(const void *source, int type, int mode, int reserved1, int reserved2,
                   EZRESOURCE **resource) {
  if (resource == nullptr || source == nullptr || reserved1 != 0 || reserved2 != 0 ||
      (mode != EZ_MODE_READ && mode != EZ_MODE_READ_WRITE)) {
    return EZ_ERR_BAD_PARAMETER;
  }
  auto impl = std::make_shared<ResourceImpl>();
  if (type == EZ_RESOURCE_PLUGIN) {
    if (!UsablePlugin(source)) return EZ_ERR_BAD_PARAMETER;
    impl->plugin = static_cast<const EZIOPlugIn *>(source);
    impl->reader = std::make_shared<PluginReader>(impl->plugin);
    impl->head.r_Name = nullptr;
  } else if (type == EZ_RESOURCE_PATH) {
    const char *path = static_cast<const char *>(source);
    // strnlen stops at EZ_PATH_MAX, so an overlong path is refused without being read to its end.
    if (strnlen(path, EZ_PATH_MAX) >= EZ_PATH_MAX) return EZ_ERR_BAD_PARAMETER;
    impl->fd = OpenObjectPath(path, mode == EZ_MODE_READ_WRITE);
    if (impl->fd < 0) return EZ_ERR_OPEN;
    impl->name = path;
    impl->reader = std::make_shared<FdReader>(impl->fd);
    impl->head.r_Name = impl->name.c_str();
  } else {
    return EZ_ERR_NOT_SUPPORTED;
  }
  // Stays null until EZDataTypeFD has found the type.
  impl->head.r_Handle = nullptr;
  impl->head.r_Type = type;
  impl->head.r_Mode = mode;
  *resource = Register(impl);
  return 0;
}

int EZCloseResource(EZRESOURCE *resource) {
  // Declared outside the lock's scope, so closing the descriptor and freeing the resource happen
  // after the table is unlocked. A second close finds no entry and gets EZ_ERR_BAD_PARAMETER.
  std::shared_ptr<ResourceImpl> impl;
  {
    ResourceTable &table = Resources();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.open.find(resource);
    if (found == table.open.end()) return EZ_ERR_BAD_PARAMETER;
    impl = std::move(found->second);
    table.open.erase(found);
  }
  --g_live_resources;
  return 0;
}

int64_t EZLseekResource(EZRESOURCE *resource, int64_t offset, int origin) {
  std::shared_ptr<ResourceImpl> impl = FindResource(resource);
  if (!impl) return EZ_ERR_BAD_PARAMETER;
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return EZ_ERR_BAD_PARAMETER;
  // Placed after the checks on resource and origin, so a call refused by them does not use up the
  // armed failure.
  if (FailsNow(KELD_TEST_FAIL_SEEK)) return EZ_ERR_SEEK;
  if (impl->plugin != nullptr && (offset < INT32_MIN || offset > INT32_MAX)) {
    return EZ_ERR_BAD_PARAMETER;
  }
  return impl->reader->Seek(offset, origin);
}

// One call reads at most 65535 bytes, the most the 16-bit size can say. Success with a count of 0
// marks the end, and on an error *count is not written.
int EZReadResource(EZRESOURCE *resource, void *buffer, uint16_t size, uint16_t *count) {
  if (buffer == nullptr || count == nullptr) return EZ_ERR_BAD_PARAMETER;
  std::shared_ptr<ResourceImpl> impl = FindResource(resource);
  if (!impl) return EZ_ERR_BAD_PARAMETER;
  if (FailsNow(KELD_TEST_FAIL_READ)) return EZ_ERR_READ;
  size_t got = 0;
  int rc = impl->reader->Read(buffer, size, &got);
  if (rc != 0) return rc;
  *count = static_cast<uint16_t>(got);
  return 0;
}

// Finds the type of a source without registering a resource. The outputs are written only on
// success.
int EZResourceDataType(EZHANDLE handle, const void *source, int type, int reserved1,
                       int reserved2, int16_t *data_type, int16_t *data_subtype) {
  if (source == nullptr || data_type == nullptr || data_subtype == nullptr || reserved1 != 0 ||
      reserved2 != 0) {
    return EZ_ERR_BAD_PARAMETER;
  }
  if (!FindHandle(handle)) return EZ_ERR_BAD_HANDLE;
  int16_t t = -1;
  int16_t s = -1;
  int rc = 0;
  if (type == EZ_RESOURCE_PLUGIN) {
    if (!UsablePlugin(source)) return EZ_ERR_BAD_PARAMETER;
    PluginReader reader(static_cast<const EZIOPlugIn *>(source));
    rc = DataTypeOf(nullptr, &reader, &t, &s);
  } else if (type == EZ_RESOURCE_PATH) {
    const char *path = static_cast<const char *>(source);
    // Asked before opening, so a forced path gets its type even if the file is missing or
    // unreadable.
    if (ForcedDataType(path, &t, &s)) {
      rc = 0;
    } else {
      int fd = OpenObjectPath(path, false);
      if (fd < 0) return EZ_ERR_OPEN;
      // The reader borrows the descriptor, which is closed below whether or not the sniffing
      // succeeded.
      FdReader reader(fd);
      rc = DataTypeOf(path, &reader, &t, &s);
      close(fd);
    }
  } else {
    return EZ_ERR_NOT_SUPPORTED;
  }
  if (rc != 0) return rc;
  *data_type = t;
  *data_subtype = s;
  return 0;
}

// Stores the type in the resource and then points r_Handle at it, so a failure keeps the earlier
// state. Without a forced type this moves the resource's read position, which is not restored.
int EZDataTypeFD(EZHANDLE handle, EZRESOURCE *resource) {
  if (!FindHandle(handle)) return EZ_ERR_BAD_HANDLE;
  std::shared_ptr<ResourceImpl> impl = FindResource(resource);
  if (!impl) return EZ_ERR_BAD_PARAMETER;
  int16_t t = -1;
  int16_t s = -1;
  int rc = DataTypeOf(impl->head.r_Name, impl->reader.get(), &t, &s);
  if (rc != 0) return rc;
  impl->data_type.Type = t;
  impl->data_type.SubType = s;
  impl->head.r_Handle = &impl->data_type;
  return 0;
}

// Forcing the same suffix again replaces its type; a null suffix is ignored.
void keld_test_force_data_type(const char *suffix, int16_t type, int16_t subtype) {
  if (suffix == nullptr) return;
  ForcedTypes &forced = Forced();
  std::lock_guard<std::mutex> lock(forced.mutex);
  forced.by_suffix[suffix] = EZRESOURCEHANDLE{type, subtype};
}

// One failure can be pending at a time: a new value replaces the old one, and 0 disarms the
// switch.
void keld_test_fail_next_resource_call(int which) { g_fail_next_call.store(which); }

// Affects later lookups only; a type already stored in an open resource stays there.
void keld_test_clear_data_types(void) {
  ForcedTypes &forced = Forced();
  std::lock_guard<std::mutex> lock(forced.mutex);
  forced.by_suffix.clear();
}

}  // extern "C"
