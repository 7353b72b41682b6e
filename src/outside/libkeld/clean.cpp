// EZCleanVirus: a file's cleanable detections cut out in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "layers.h"
#include "scanner.h"

using namespace keld;

namespace {

// Files larger than this are not read whole for cleaning.
constexpr off_t kCleanMaxBytes = 256 << 20;

}  // namespace

// Both scans and the cut run on memory copies, and one descriptor serves the size check, the read
// and the final write, so a path renamed meanwhile cannot redirect the rewrite to another file.
extern "C" int EZCleanVirus(EZHANDLE handle, const char *path, int reserved1, int reserved2,
                            int reserved3) {
  if (path == nullptr || reserved1 != 0 || reserved2 != 0 || reserved3 != 0) {
    return EZ_ERR_BAD_PARAMETER;
  }
  std::shared_ptr<Handle> h = FindHandle(handle);
  if (!h) return EZ_ERR_BAD_HANDLE;
  ScanView view = TakeView(*h);
  UniqueFd fd(OpenObjectPath(path, true));
  if (fd.get() < 0) return EZ_ERR_OPEN;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return EZ_ERR_READ;
  if (st.st_size > kCleanMaxBytes) return EZ_ERR_BAD_SIZE;
  auto data = std::make_shared<std::string>();
  {
    FdReader reader(fd.get());
    std::string chunk(64 * 1024, '\0');
    while (true) {
      size_t got = 0;
      if (reader.Read(&chunk[0], chunk.size(), &got) != 0) return EZ_ERR_READ;
      if (got == 0) break;
      // Checked again because the file can grow after fstat. The test comes before the append, so
      // the buffer stops at 268435456 bytes: exactly that many pass, one more is refused.
      if (data->size() + got > static_cast<size_t>(kCleanMaxBytes)) return EZ_ERR_BAD_SIZE;
      data->append(chunk, 0, got);
    }
  }
  ObjectFacts facts;
  std::vector<Finding> findings;
  MemoryReader before(data);
  int rc = ScanObject(view, &before, &facts, &findings);
  if (rc != 0) return rc;
  if (findings.empty()) return 1;
  for (const Finding &f : findings) {
    // A custom-list or hash hit names the whole file: nothing can be cut.
    if (f.cleanable_bytes == nullptr) return -1;
  }
  auto cleaned = std::make_shared<std::string>(*data);
  CutCleanable(findings, cleaned.get());
  ObjectFacts after_facts;
  std::vector<Finding> left;
  MemoryReader after(cleaned);
  // Cutting joins the bytes on either side of the gap, which can form a new match: taking "XX" out
  // of "abXXcd" leaves "abcd". The same view judges both scans, and any remaining finding leaves
  // the file unwritten.
  rc = ScanObject(view, &after, &after_facts, &left);
  if (rc != 0) return rc;
  if (!left.empty()) return -1;
  return RewriteFd(fd.get(), *cleaned) && fsync(fd.get()) == 0 ? 0 : EZ_ERR_WRITE;
}
