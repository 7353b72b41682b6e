// The file-access plug-in's checks. Each builds its files in the directory it
// is given, drives the plug-in through its table as the engine does, and
// looks at the files, the log lines and the descriptors afterwards.
#include "ioplugin_cases.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>

#include "amscan_ioplugin.h"
#include "amscan_ioplugin_private.h"
#include "keld.h"
#include "keld_test.h"
#include "orvd_log.h"

namespace {

// Every log line while alive, all levels on.
class Lines {
 public:
  // Saves the mask and the handler that were in force, and the destructor puts both back. Objects
  // that overlap must therefore end in the reverse order of their creation, as locals do.
  Lines() : mask_(orvd_log_mask) {
    orvd_log_mask = 0xff;
    // GLib keeps the address of this object and passes it to Take, so the object has to stay where
    // it is while the handler is set.
    previous_ = g_log_set_default_handler(&Lines::Take, this);
  }
  ~Lines() {
    g_log_set_default_handler(previous_, nullptr);
    orvd_log_mask = mask_;
  }
  // A copy would not be the object GLib writes to, and its destructor would put the old handler
  // back too early.
  Lines(const Lines &) = delete;
  Lines &operator=(const Lines &) = delete;
  // True when a line of that level holds the text right after the prefix.
  bool has(int level, const std::string &text) const {
    // Level 3 with "lseek() = -1" looks for a line that starts "[kx_am/3] | lseek() = -1". The
    // line may go on after that, so callers can leave out parts that vary, such as an address or
    // an error text.
    std::string head = "[kx_am/" + std::to_string(level) + "] | " + text;
    for (const std::string &line : lines_)
      if (line.compare(0, head.size(), head) == 0) return true;
    return false;
  }
  // Used in failure messages, to show what was logged instead of the expected line.
  std::string all() const {
    std::string joined;
    for (const std::string &line : lines_) joined += "\n  " + line;
    return joined;
  }
  // Lets a case forget earlier lines, so that a later check cannot be met by one of them.
  void clear() { lines_.clear(); }

 private:
  // Static because GLib calls a plain function; the object arrives as the last argument. A null
  // message is kept as an empty line, since a std::string cannot be built from null.
  static void Take(const gchar *, GLogLevelFlags, const gchar *message, gpointer self) {
    static_cast<Lines *>(self)->lines_.push_back(message != nullptr ? message : "");
  }
  int mask_;
  GLogFunc previous_;
  std::vector<std::string> lines_;
};

// Returns from the enclosing function with the reason as text, so it fits just functions that
// return a std::string, where "" means passed. The reason is a chain of << operands and is
// evaluated only on failure. Early return is why plug-ins, hooks and log capture are held by
// objects with destructors. The do/while makes it one statement, usable in a loop or if without
// braces.
#define CHECK(cond, why)                                          \
  do {                                                            \
    if (!(cond)) {                                                \
      std::ostringstream out_;                                    \
      out_ << why;                                                \
      return out_.str();                                          \
    }                                                             \
  } while (0)
// Adds the captured lines to the reason. The level and text are expanded again in the message, so
// they should have no side effects.
#define CHECK_LINE(lines, level, text) \
  CHECK((lines).has(level, text), "no level " << (level) << " line \"" << (text) << "\"" << (lines).all())

// The mode counts only when the file is created, and the umask applies to it; an existing file
// keeps its mode and owner. A short write is reported as failure.
bool write_file(const std::string &path, const std::string &content, mode_t mode = 0644) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  return ok;
}

// The whole file without following a link; "<missing>" when it cannot be read.
std::string read_file(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // An empty file gives "" instead, so the two cases can be told apart.
  if (fd < 0) return "<missing>";
  std::string content;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<size_t>(n));
  close(fd);
  return content;
}

// lstat looks at the name itself, so a link whose target is gone still exists here.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The i / 251 term keeps the bytes from repeating every 256. Byte 0 is 0, byte 256 is 1 and byte
// 1024 is 4, so a copy that repeats or misplaces a 1024-byte chunk differs from the original.
std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

// Reads the plug-in's private handle. The number is -1 once cf_Replace has deleted the file.
int handle_fd(const EZIOPlugIn *plugin) {
  return static_cast<const amscan_ioplugin_handle *>(plugin->user_data)->fd;
}

// The descriptors of this process, by number.
std::set<int> open_fds() {
  std::set<int> fds;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  // Listing the directory opens a descriptor of its own. It is left out, or it would show up in
  // the result although it is closed before the return.
  int own = dirfd(dir);
  while (struct dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

std::string fd_target(int fd) {
  char link[64];
  char name[1024];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink does not end the text, so one byte is kept free for the NUL. On failure n is -1 and
  // the name becomes "".
  ssize_t n = readlink(link, name, sizeof name - 1);
  name[n > 0 ? n : 0] = '\0';
  return name;
}

// A descriptor that is not open counts as not close-on-exec.
bool close_on_exec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// Standard output of one call, through a file in dir.
template <typename Call>
std::string stdout_of(const std::string &dir, Call call) {
  std::string file = dir + "/stdout";
  // Sends text already buffered to the real standard output; otherwise it would land in the file
  // and be taken for output of the call.
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Standard output now refers to the file through its own descriptor, so the first one can be
  // closed.
  dup2(out, STDOUT_FILENO);
  close(out);
  call();
  // Must come before the switch back, or text still in the buffer would go to the real standard
  // output and be missing from the result.
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text = read_file(file);
  unlink(file.c_str());
  return text;
}

// A plug-in and an engine resource, freed on every way out.
struct Plugin {
  // May be null when creation was refused; FreeAmscanIOPlugin takes that. user() reads through the
  // pointer, so cases check the table before calling it.
  EZIOPlugIn *table = nullptr;
  explicit Plugin(EZIOPlugIn *made) : table(made) {}
  ~Plugin() { FreeAmscanIOPlugin(table); }
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;
  void *user() const { return table->user_data; }
};

struct Resource {
  // Must stay declared before rc. Members are initialised in this order, so the null is stored
  // first and EZOpenResource, run while rc is initialised, then fills the pointer. The other way
  // round the null would overwrite the opened resource.
  EZRESOURCE *resource = nullptr;
  int rc;
  explicit Resource(const std::string &path)
      : rc(EZOpenResource(path.c_str(), EZ_RESOURCE_PATH, EZ_MODE_READ, 0, 0, &resource)) {}
  ~Resource() {
    // A resource that failed to open is not closed.
    if (rc == 0) EZCloseResource(resource);
  }
  Resource(const Resource &) = delete;
  Resource &operator=(const Resource &) = delete;
};

// The step hook of one check, removed on every way out.
struct StepHook {
  // Hooks are lambdas without captures, so what they need travels through the argument. That
  // object must outlive this one; the cases declare it earlier in the same scope.
  StepHook(amscan_ioplugin_step_hook hook, void *argument) {
    amscan_ioplugin_set_step_hook(hook, argument);
  }
  ~StepHook() { amscan_ioplugin_set_step_hook(nullptr, nullptr); }
};

// ---- creation ----

std::string create_refusals(const std::string &dir) {
  const std::string missing = dir + "/missing";
  const std::string fifo = dir + "/fifo";
  // Opening a FIFO for reading normally waits for a writer, and none comes here. That is what the
  // time limit below is about. mkfifo fails if the name exists, so the directory has to be fresh.
  CHECK(mkfifo(fifo.c_str(), 0600) == 0, "mkfifo: " << strerror(errno));
  struct Row {
    const char *what;
    std::string path;
    std::string line;
  } rows[] = {
      {"a directory", dir, dir + " is not a regular file, skip"},
      {"a device", "/dev/null", "/dev/null is not a regular file, skip"},
      {"a FIFO", fifo, fifo + " is not a regular file, skip"},
      {"a missing path", missing, "stat(" + missing + ") failed: 2(" + strerror(ENOENT) + ")"},
  };
  for (const Row &row : rows) {
    Lines lines;
    auto started = std::chrono::steady_clock::now();
    // The -1 means that no open descriptor is handed in, so the plug-in has to open the path
    // itself.
    EZIOPlugIn *plugin = CreateAmscanIOPlugin(row.path.c_str(), nullptr, 0, 0, -1, nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Freed before the checks, because a failing CHECK returns at once. For the expected null this
    // does nothing.
    FreeAmscanIOPlugin(plugin);
    CHECK(plugin == nullptr, "a plug-in over " << row.what);
    CHECK(seconds < 2, "creation over " << row.what << " took " << seconds << " s");
    CHECK_LINE(lines, 7, row.line);
  }
  Lines lines;
  CHECK(CreateAmscanIOPlugin(nullptr, nullptr, 0, 0, -1, nullptr) == nullptr, "a plug-in without path");
  // A null path is logged as an error at level 3, while the unsuitable files above are skipped
  // with a level 7 line.
  CHECK_LINE(lines, 3, "Invalid parameter");
  return "";
}

// A FIFO put at the path after the stat neither blocks the open nor is taken.
std::string create_fifo_swapped_in(const std::string &dir) {
  const std::string path = dir + "/file";
  CHECK(write_file(path, "data"), "cannot write " << path);
  StepHook hook(
      [](amscan_ioplugin_step step, const char *at, void *) {
        // The hook is called for several steps; the swap is made at the one between the stat and
        // the open. The stat has then seen a regular file, so the refusal can come only from a
        // check made after the swap.
        if (step != AMSCAN_STEP_AFTER_STAT) return;
        unlink(at);
        mkfifo(at, 0600);
      },
      nullptr);
  Lines lines;
  auto started = std::chrono::steady_clock::now();
  EZIOPlugIn *plugin = CreateAmscanIOPlugin(path.c_str(), nullptr, 0, 0, -1, nullptr);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  FreeAmscanIOPlugin(plugin);
  CHECK(plugin == nullptr, "a plug-in over the FIFO");
  CHECK(seconds < 2, "creation took " << seconds << " s");
  // The same line as for a FIFO that was there from the start, so the log does not tell the two
  // apart.
  CHECK_LINE(lines, 7, path + " is not a regular file, skip");
  return "";
}

std::string create_keeps_fields(const std::string &dir) {
  const std::string path = dir + "/file";
  CHECK(write_file(path, "data"), "cannot write " << path);
  // Taken before the first plug-in exists. Both plug-ins live in the inner block, so they are gone
  // when the set is compared again.
  std::set<int> before = open_fds();
  {
    // The two numbers differ in value and sign, so swapped fields or a lost sign would be noticed.
    Plugin plugin(CreateAmscanIOPlugin(path.c_str(), "/usr/bin/image", 17, -3, -1, "extra"));
    CHECK(plugin.table != nullptr, "no plug-in over a regular file");
    const EZIOPlugIn &t = *plugin.table;
    CHECK(t.version == EZIOPLUGIN_VERSION && t.reserved_4 == 0, "version word " << t.version);
    CHECK(t.cf_GetSize && t.cf_Seek && t.cf_Read && t.cf_Write && t.cf_SetSize && t.cf_Replace &&
              t.cf_GetAttr && t.cf_GetAttrEx && t.cf_Ioctl,
          "an empty slot");
    CHECK(t.cf_Free == FreeAmscanIOPlugin, "cf_Free is not FreeAmscanIOPlugin");
    const auto *h = static_cast<const amscan_ioplugin_handle *>(t.user_data);
    // A different address with equal text shows a copy, so the caller's string need not outlive
    // the call.
    CHECK(h->path != path.c_str() && path == h->path, "path not copied");
    CHECK(h->parameter1 == 17 && h->parameter2 == -3, "parameters " << h->parameter1 << ","
                                                                     << h->parameter2);
    CHECK(h->second_text != nullptr && strcmp(h->second_text, "/usr/bin/image") == 0,
          "second text not kept");
    CHECK(h->extra_text != nullptr && strcmp(h->extra_text, "extra") == 0, "extra text not kept");
    CHECK(close_on_exec(h->fd), "descriptor " << h->fd << " is not close-on-exec");
    int flags = fcntl(h->fd, F_GETFL);
    CHECK((flags & O_ACCMODE) == O_RDONLY, "not opened read-only");
    // The flag must not stay on the descriptor the engine goes on to read from.
    CHECK((flags & O_NONBLOCK) == 0, "O_NONBLOCK left on");
    // An adopted descriptor is used as it is and owned.
    int adopted = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Opened read-write, unlike the plug-in's own open, and the same number must come back. From
    // here on the plug-in closes it, so this case does not.
    Plugin taken(CreateAmscanIOPlugin(path.c_str(), nullptr, 0, 0, adopted, nullptr));
    CHECK(taken.table != nullptr && handle_fd(taken.table) == adopted, "descriptor not adopted");
  }
  // The adopted descriptor was opened after the first listing, so equal sets show that both
  // plug-ins closed theirs.
  CHECK(open_fds() == before, "a descriptor is left open after FreeAmscanIOPlugin");
  // Freeing null must be accepted; the refusal cases and Plugin rely on it.
  FreeAmscanIOPlugin(nullptr);
  return "";
}

// ---- size, seek, read, write, set size, ioctl ----

std::string io_results(const std::string &dir) {
  const std::string path = dir + "/file";
  CHECK(write_file(path, "hello world"), "cannot write " << path);
  Plugin plugin(CreateAmscanIOPlugin(path.c_str(), nullptr, 0, 0, -1, nullptr));
  CHECK(plugin.table != nullptr, "no plug-in");
  const EZIOPlugIn &t = *plugin.table;
  int32_t size = 0;
  // "hello world" has 11 bytes; the numbers below all follow from that.
  CHECK(t.cf_GetSize(plugin.user(), &size) == 0 && size == 11, "size " << size);
  uint32_t position = 0;
  CHECK(t.cf_Seek(plugin.user(), 6, &position, SEEK_SET) == 0 && position == 6, "seek to 6: " << position);
  char buffer[32] = {};
  uint32_t count = 0;
  // From position 6 there are 5 bytes left, fewer than the buffer holds. A short read is a
  // success, and the count tells how much arrived.
  CHECK(t.cf_Read(plugin.user(), buffer, sizeof buffer, &count) == 0 && count == 5 &&
            std::string(buffer, count) == "world",
        "read " << count << " bytes");
  // The end of the file is not an error: the result is 0 and so is the count.
  CHECK(t.cf_Read(plugin.user(), buffer, sizeof buffer, &count) == 0 && count == 0, "no end of file");
  CHECK(t.cf_Seek(plugin.user(), -2, &position, SEEK_END) == 0 && position == 9, "seek from the end");
  int pending = -1;
  Lines lines;
  // The seek left the position at 11 - 2 = 9, so 2 bytes remain to be read.
  CHECK(t.cf_Ioctl(plugin.user(), FIONREAD, &pending) == 0 && pending == 2, "FIONREAD " << pending);
  char request[16];
  snprintf(request, sizeof request, "%x", static_cast<unsigned>(FIONREAD));
  // The argument's address changes from run to run, so the expected text stops right after its
  // "0x".
  CHECK_LINE(lines, 7, std::string("ioplugin_ioctl() - request = 0x") + request + ", argp = 0x");
  CHECK_LINE(lines, 7, "ioplugin_ioctl() - rc = 0");

  // Failures: each gives -1 and its line.
  lines.clear();
  // A value no seek here would give, so a failed seek that touched the caller's position would
  // show.
  uint32_t kept = 12345;
  CHECK(t.cf_Seek(plugin.user(), -20, &kept, SEEK_SET) == -1 && kept == 12345, "seek before the start");
  CHECK_LINE(lines, 3, "lseek() = -1");
  CHECK(t.cf_Write(plugin.user(), "x", 1, &count) == -1, "write on a read-only descriptor");
  CHECK_LINE(lines, 3, "write() = -1");
  std::string printed;
  int rc = 0;
  // This failure is printed on standard output and not logged as an error, so the call runs under
  // stdout_of. The next checks hold the plug-in to both halves of that.
  printed = stdout_of(dir, [&] { rc = t.cf_SetSize(plugin.user(), 2); });
  CHECK(rc == -1, "ftruncate on a read-only descriptor gave " << rc);
  CHECK(printed == "ftruncate() = -1\n", "stdout \"" << printed << "\"");
  CHECK(!lines.has(3, "ftruncate"), "ftruncate failure logged");
  CHECK(read_file(path) == "hello world", "file changed");

  // A write-only descriptor: writes and sizes work, reads fail.
  int writable = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  Plugin out(CreateAmscanIOPlugin(path.c_str(), nullptr, 0, 0, writable, nullptr));
  CHECK(out.table != nullptr, "no plug-in over a write-only descriptor");
  // The adopted descriptor starts at position 0, so the file becomes "HELLO world"; cutting it to
  // 8 bytes leaves "HELLO wo".
  CHECK(out.table->cf_Write(out.user(), "HELLO", 5, &count) == 0 && count == 5, "write " << count);
  CHECK(out.table->cf_SetSize(out.user(), 8) == 0, "ftruncate to 8");
  CHECK(read_file(path) == "HELLO wo", "file \"" << read_file(path) << "\"");
  CHECK(out.table->cf_Read(out.user(), buffer, sizeof buffer, &count) == -1, "read on a write-only descriptor");
  CHECK_LINE(lines, 3, "read() = -1");

  // A descriptor that is not open: fstat fails.
  int closed = dup(writable);
  close(closed);
  Plugin stale(CreateAmscanIOPlugin(path.c_str(), nullptr, 0, 0, closed, nullptr));
  // Creation does not check an adopted number; the error appears at the first use.
  CHECK(stale.table != nullptr, "no plug-in over an adopted number");
  CHECK(stale.table->cf_GetSize(stale.user(), &size) == -1, "size of a closed descriptor");
  CHECK_LINE(lines, 3, "fstat(" + std::to_string(closed) + ") = -1");
  return "";
}

// ---- cf_GetAttr ----

std::string getattr_kinds(const std::string &dir) {
  const std::string path = dir + "/file";
  CHECK(write_file(path, "data"), "cannot write " << path);
  struct stat st;
  stat(path.c_str(), &st);
  Plugin plugin(CreateAmscanIOPlugin(path.c_str(), nullptr, 0, 0, -1, nullptr));
  CHECK(plugin.table != nullptr, "no plug-in");
  const int fd = handle_fd(plugin.table);
  // Rows give the kind asked for, the size the caller puts in the record, the result, and a line
  // expected at that level. For kind 1 a size of 32 or more is accepted and a smaller one gives
  // -99; kinds 2 and 0 both give -91, but kind 2 alone has an error line expected.
  struct Row {
    int kind;
    uint32_t size;
    int rc;
    int level;
    std::string line;
  } rows[] = {
      {1, 32, 0, 7, "LastAccessTime:" + std::to_string(st.st_atime)},
      {1, 33, 0, 7, "[AMSCAN] << ioplugin_getattr()"},
      {1, 31, -99, 3, "pfd->size (31) < sizeof(FILETIMEDATA) (32)"},
      {1, 0, -99, 3, "pfd->size (0) < sizeof(FILETIMEDATA) (32)"},
      {2, 32, -91, 3, "EZIOPlugInGetAttrFunc(" + std::to_string(fd) + ") failed: NO_SUPP_ERR(2)"},
      {0, 32, -91, 7, "[AMSCAN] << ioplugin_getattr()"},
  };
  for (const Row &row : rows) {
    unsigned char record[40];
    // The filler lets the failing rows show that the record was left alone: flags must still read
    // 0xAAAAAAAA.
    memset(record, 0xAA, sizeof record);
    FILETIMEDATA times;
    memcpy(&times, record, sizeof times);
    times.size = row.size;
    Lines lines;
    int rc = plugin.table->cf_GetAttr(plugin.user(), row.kind, &times);
    CHECK(rc == row.rc, "kind " << row.kind << " size " << row.size << ": " << rc);
    CHECK_LINE(lines, 7, "[AMSCAN] >> ioplugin_getattr()");
    CHECK_LINE(lines, row.level, row.line);
    if (rc == 0) {
      // The caller's size stays as it was, 33 in the second row. Times are whole seconds here,
      // whereas cf_GetAttrEx gives nanoseconds.
      CHECK(times.size == row.size && times.flags == 6 && times.create_time == 0 &&
                times.last_access_time == static_cast<uint64_t>(st.st_atime) &&
                times.last_write_time == static_cast<uint64_t>(st.st_mtime),
            "record of kind 1 wrong");
    } else {
      CHECK(times.flags == 0xAAAAAAAAu, "record written on failure");
    }
  }
  FILETIMEDATA times{};
  times.size = 32;
  // Record and handle are tested for null separately, each with the other argument valid, so a
  // pass cannot come from the wrong check.
  CHECK(plugin.table->cf_GetAttr(plugin.user(), 1, nullptr) == -99, "null record");
  CHECK(plugin.table->cf_GetAttr(nullptr, 1, &times) == -99, "null handle");
  // A null resource asks for deletion, which also gives up the descriptor. The same request that
  // succeeded above must then fail.
  CHECK(plugin.table->cf_Replace(plugin.user(), nullptr) == 0, "delete");
  CHECK(plugin.table->cf_GetAttr(plugin.user(), 1, &times) == -99, "after the delete");
  return "";
}

// ---- cf_GetAttrEx ----

template <typename T>
T at(const unsigned char *buffer, size_t offset) {
  // The records start at an odd address, so fields are copied out; reading through a cast pointer
  // would be an unaligned access.
  T value;
  memcpy(&value, buffer + offset, sizeof value);
  return value;
}

// Status-change, modification and access times in nanoseconds.
bool times_match(const unsigned char *r, size_t change, size_t modify, size_t access,
                 const struct stat &st) {
  // The fraction of a second is expected to be dropped: 5.7 s must be reported as 5000000000.
  auto ns = [](time_t seconds) { return static_cast<uint64_t>(seconds) * 1000000000ull; };
  return at<uint64_t>(r, change) == ns(st.st_ctime) && at<uint64_t>(r, modify) == ns(st.st_mtime) &&
         at<uint64_t>(r, access) == ns(st.st_atime);
}

// Returns "" or the first difference. The caller puts the mask and space in front of it.
std::string check_stat_record(const unsigned char *r, const struct stat &st) {
  using R = EZIOPLUGIN_STAT_RECORD;
  // The length counts what follows the first 16 bytes of the 104-byte record: 104 - 16 = 88.
  CHECK(at<uint64_t>(r, offsetof(R, kind)) == 0x1000 && at<uint32_t>(r, offsetof(R, data_length)) == 88,
        "stat record head");
  // These bytes belong to no field and must keep the caller's filler.
  CHECK(at<uint32_t>(r, 12) == 0xAAAAAAAAu, "bytes 12..15 written");
  CHECK(at<uint64_t>(r, offsetof(R, device)) == st.st_dev && at<uint64_t>(r, offsetof(R, inode)) == st.st_ino,
        "device or inode");
  CHECK(at<uint32_t>(r, offsetof(R, mode)) == st.st_mode &&
            at<uint32_t>(r, offsetof(R, link_count)) == st.st_nlink &&
            at<uint32_t>(r, offsetof(R, owner)) == st.st_uid && at<uint32_t>(r, offsetof(R, group)) == st.st_gid,
        "mode, links or owner");
  CHECK(at<uint64_t>(r, offsetof(R, special_device)) == st.st_rdev &&
            at<uint64_t>(r, offsetof(R, size)) == static_cast<uint64_t>(st.st_size) &&
            at<uint64_t>(r, offsetof(R, block_size)) == static_cast<uint64_t>(st.st_blksize) &&
            at<uint64_t>(r, offsetof(R, block_count)) == static_cast<uint64_t>(st.st_blocks),
        "rdev, size or blocks");
  CHECK(times_match(r, offsetof(R, change_time), offsetof(R, modify_time), offsetof(R, access_time), st),
        "times");
  return "";
}

// Same scheme as the stat record, for 72 bytes: the data length is 72 - 16 = 56.
std::string check_basic_record(const unsigned char *r, const struct stat &st) {
  using R = EZIOPLUGIN_BASIC_RECORD;
  CHECK(at<uint64_t>(r, offsetof(R, kind)) == 1 && at<uint32_t>(r, offsetof(R, data_length)) == 56 &&
            at<uint32_t>(r, offsetof(R, zero)) == 0,
        "basic record head");
  // Two gaps in this record, again expected to keep the filler.
  CHECK(at<uint32_t>(r, 20) == 0xAAAAAAAAu && at<uint64_t>(r, 56) == 0xAAAAAAAAAAAAAAAAull,
        "bytes 20..23 or 56..63 written");
  CHECK(at<uint32_t>(r, offsetof(R, mode)) == st.st_mode &&
            at<uint64_t>(r, offsetof(R, size)) == static_cast<uint64_t>(st.st_size) &&
            at<uint32_t>(r, offsetof(R, owner)) == st.st_uid && at<uint32_t>(r, offsetof(R, group)) == st.st_gid,
        "mode, size or owner");
  CHECK(times_match(r, offsetof(R, change_time), offsetof(R, modify_time), offsetof(R, access_time), st),
        "times");
  return "";
}

std::string getattr_ex_masks(const std::string &dir) {
  const std::string path = dir + "/file";
  CHECK(write_file(path, pattern_bytes(5000), 0640), "cannot write " << path);
  Plugin plugin(CreateAmscanIOPlugin(path.c_str(), nullptr, 0, 0, -1, nullptr));
  CHECK(plugin.table != nullptr, "no plug-in");
  struct stat st;
  // Taken through the plug-in's own descriptor, so the values describe the very file it reports
  // on.
  fstat(handle_fd(plugin.table), &st);
  const std::string fd = std::to_string(handle_fd(plugin.table));
  // Which records must be in the buffer afterwards, even when the call fails.
  enum Written { kNone, kStat, kBasic, kBoth };
  // Bit 0x1000 asks for the 104-byte stat record and bit 0x1 for the 72-byte basic one, in that
  // order. On success the length becomes the bytes used, so 200 offered for both turns into 176;
  // on failure it keeps the caller's value. With 175 bytes the stat record is written, 71 are
  // left, and the basic one fails with 71<72. An unsupported bit gives -54, but the known records
  // beside it are still written.
  struct Row {
    uint64_t mask;
    int32_t space;
    int rc;
    int32_t length_after;  // the length the caller sees afterwards
    Written written;
    std::string line;      // a level 5 line, or ""
  } rows[] = {
      {0x0, 0, 0, 0, kNone, ""},
      {0x1000, 104, 0, 104, kStat, ""},
      {0x1000, 103, -1, 103, kNone, "ioplugin_getattr_ex(" + fd + ") failed: buffer too small(103<104)\n"},
      {0x1, 72, 0, 72, kBasic, ""},
      {0x1, 71, -1, 71, kNone, "ioplugin_getattr_ex(" + fd + ") failed: buffer too small(71<72)\n"},
      {0x1001, 176, 0, 176, kBoth, ""},
      {0x1001, 200, 0, 176, kBoth, ""},
      {0x1001, 175, -1, 175, kStat, "ioplugin_getattr_ex(" + fd + ") failed: buffer too small(71<72)\n"},
      {0x1001, 103, -1, 103, kNone, "ioplugin_getattr_ex(" + fd + ") failed: buffer too small(103<104)\n"},
      {0x8, 300, -54, 300, kNone, ""},
      {0x1009, 176, -54, 176, kBoth, ""},
  };
  for (const Row &row : rows) {
    unsigned char buffer[256 + 1];
    memset(buffer, 0xAA, sizeof buffer);
    // An odd start: the buffer need not be aligned.
    unsigned char *records = buffer + 1;
    int32_t length = row.space;
    Lines lines;
    int rc = plugin.table->cf_GetAttrEx(plugin.user(), row.mask, records, &length);
    std::ostringstream what;
    what << "mask 0x" << std::hex << row.mask << std::dec << " space " << row.space << ": ";
    CHECK(rc == row.rc, what.str() << "rc " << rc);
    CHECK(length == row.length_after, what.str() << "length " << length);
    if (!row.line.empty()) CHECK_LINE(lines, 5, row.line);
    // Where the next record should start: 0, then 104 after a stat record, and 176 after both.
    size_t end = 0;
    if (row.written == kStat || row.written == kBoth) {
      std::string why = check_stat_record(records, st);
      CHECK(why.empty(), what.str() << why);
      end = 104;
    }
    if (row.written == kBasic || row.written == kBoth) {
      std::string why = check_basic_record(records + end, st);
      CHECK(why.empty(), what.str() << why);
      end += 72;
    }
    CHECK(buffer[0] == 0xAA, what.str() << "byte before the buffer written");
    // Bytes past the last expected record must still hold the filler. This catches a partly
    // written record on failure as well as writes beyond the end.
    for (size_t i = end; i < sizeof buffer - 1; ++i)
      CHECK(records[i] == 0xAA, what.str() << "byte " << i << " written");
  }
  return "";
}

// ---- deletion ----

std::string delete_cases(const std::string &dir) {
  const std::string path = dir + "/file";
  const std::string moved = dir + "/moved";
  // Deletion must follow the opened file and not its old name. A file moved away is removed at its
  // new name with result 0, and a new file at the old name stays. If the opened file has already
  // lost its name the result is -2, and again the new file stays. The " (deleted)" in the expected
  // line is what Linux adds to the /proc/self/fd link of an unlinked file.
  struct Row {
    const char *what;
    // Changes the directory after the plug-in opened the file.
    void (*change)(const std::string &path, const std::string &moved);
    int rc;
    bool moved_exists_after;
    std::string path_after;  // content at the path after, "<missing>" when gone
    std::string line;        // a level 5 line, or ""
  } rows[] = {
      {"in place", [](const std::string &, const std::string &) {}, 0, false, "<missing>", ""},
      {"moved after opening",
       [](const std::string &p, const std::string &m) { rename(p.c_str(), m.c_str()); }, 0, false,
       "<missing>", ""},
      {"moved, a new file at the old name",
       [](const std::string &p, const std::string &m) {
         rename(p.c_str(), m.c_str());
         write_file(p, "innocent");
       },
       0, false, "innocent", ""},
      {"already gone", [](const std::string &p, const std::string &) { unlink(p.c_str()); }, -2, false,
       "<missing>", "unlink(" + path + " (deleted)(org_path=" + path + ")) failed: "},
      {"gone, a new file at the name",
       [](const std::string &p, const std::string &) {
         unlink(p.c_str());
         write_file(p, "innocent");
       },
       -2, false, "innocent", ""},
  };
  for (const Row &row : rows) {
    // The rows share one directory, so what the row before left at either name is cleared first.
    unlink(path.c_str());
    unlink(moved.c_str());
    CHECK(write_file(path, "content"), "cannot write " << path);
    Plugin plugin(CreateAmscanIOPlugin(path.c_str(), nullptr, 0, 0, -1, nullptr));
    CHECK(plugin.table != nullptr, row.what << ": no plug-in");
    // Runs after the plug-in has opened the file, so its descriptor still refers to the original.
    row.change(path, moved);
    Lines lines;
    int rc = plugin.table->cf_Replace(plugin.user(), nullptr);
    CHECK(rc == row.rc, row.what << ": rc " << rc << lines.all());
    // The descriptor is given up whether the deletion worked or not.
    CHECK(handle_fd(plugin.table) == -1, row.what << ": descriptor kept");
    CHECK(exists(moved) == row.moved_exists_after, row.what << ": moved file " << exists(moved));
    CHECK(read_file(path) == row.path_after, row.what << ": at the path \"" << read_file(path) << "\"");
    CHECK_LINE(lines, 5, "ioplugin_replace() - amscan_delete(): doing");
    CHECK_LINE(lines, 5, "ioplugin_replace() - amscan_delete(): done = " + std::to_string(row.rc));
    if (!row.line.empty()) CHECK_LINE(lines, 5, row.line);
    // Every later call on the closed descriptor fails.
    char buffer[8];
    uint32_t count = 0;
    int32_t size = 0;
    uint32_t position = 0;
    CHECK(plugin.table->cf_Read(plugin.user(), buffer, sizeof buffer, &count) == -1, row.what << ": read after");
    CHECK(plugin.table->cf_GetSize(plugin.user(), &size) == -1, row.what << ": size after");
    CHECK(plugin.table->cf_Seek(plugin.user(), 0, &position, SEEK_SET) == -1, row.what << ": seek after");
    // With no descriptor left there is no file to follow, so a repeat gives -2 after either
    // outcome. It must not fall back to the path, where the unrelated file may now be.
    CHECK(plugin.table->cf_Replace(plugin.user(), nullptr) == -2, row.what << ": second delete");
    if (row.path_after == "innocent")
      CHECK(read_file(path) == "innocent", row.what << ": second delete removed the new file");
  }
  // With an extra text only the name the descriptor has now is removed.
  unlink(path.c_str());
  CHECK(write_file(path, "content"), "cannot write " << path);
  Plugin plugin(CreateAmscanIOPlugin(path.c_str(), nullptr, 0, 0, -1, "extra"));
  CHECK(plugin.table != nullptr, "no plug-in with an extra text");
  // The file has not moved here, so its present name is the original path and the deletion
  // succeeds.
  CHECK(plugin.table->cf_Replace(plugin.user(), nullptr) == 0 && !exists(path), "delete with an extra text");
  return "";
}

// ---- replacement ----

struct ReplaceSetup {
  std::string path;
  std::string source;
  std::string original;
  // Owner, mode and inode as they were just before the replacement; the cases compare the result
  // with these.
  struct stat before;
};

// The file to replace (owner 1234:2345 when running as root, mode 0640) and
// the source of the resource.
std::string prepare_replace(const std::string &dir, size_t new_size, ReplaceSetup *setup) {
  setup->path = dir + "/file";
  setup->source = dir + "/cleaned";
  setup->original = "the infected original";
  CHECK(write_file(setup->path, setup->original, 0600), "cannot write the file");
  CHECK(write_file(setup->source, pattern_bytes(new_size)), "cannot write the source");
  // Only root can give a file away. For other users the file keeps their own owner, and the later
  // owner check compares against that.
  if (geteuid() == 0) CHECK(chown(setup->path.c_str(), 1234, 2345) == 0, "chown: " << strerror(errno));
  // Comes after chown, which can clear the set-ID bits. The set-group-ID bit is tried first so
  // that the mode comparison covers more than the permission bits; where it is refused, plain 0640
  // is used.
  CHECK(chmod(setup->path.c_str(), 02640) == 0 || chmod(setup->path.c_str(), 0640) == 0, "chmod");
  // Taken last, so it includes the changed owner and mode.
  stat(setup->path.c_str(), &setup->before);
  return "";
}

std::string replace_copies(const std::string &dir) {
  // Sizes around the 1024-byte chunks the copy reads.
  for (size_t size : {size_t{0}, size_t{5}, size_t{1024}, size_t{1025}, size_t{3000}}) {
    // Size 0 copies nothing, 1024 fills one chunk exactly, 1025 leaves a single byte for the
    // second, and 3000 makes 1024 + 1024 + 952.
    ReplaceSetup setup;
    std::string why = prepare_replace(dir, size, &setup);
    CHECK(why.empty(), why);
    Resource resource(setup.source);
    CHECK(resource.rc == 0, "EZOpenResource: " << resource.rc);
    // The resource is read from wherever it stands: the copy rewinds it.
    char skip[3];
    uint16_t got = 0;
    // Moves the resource's position forward. Without a rewind the 5-byte copy would hold just its
    // last 2 bytes.
    EZReadResource(resource.resource, skip, sizeof skip, &got);
    Plugin plugin(CreateAmscanIOPlugin(setup.path.c_str(), nullptr, 0, 0, -1, nullptr));
    CHECK(plugin.table != nullptr, "no plug-in");
    // Filled by the hook while the new file is open, as its descriptor is closed again by the time
    // cf_Replace has returned.
    std::set<int> cloexec_failures;
    StepHook hook(
        [](amscan_ioplugin_step step, const char *at, void *argument) {
          // At this step the new file exists and is still open. Its descriptor is found by
          // comparing each link target with the path.
          if (step != AMSCAN_STEP_AFTER_CREATE) return;
          for (int fd : open_fds())
            if (fd_target(fd) == at && !close_on_exec(fd))
              static_cast<std::set<int> *>(argument)->insert(fd);
        },
        &cloexec_failures);
    Lines lines;
    int rc = plugin.table->cf_Replace(plugin.user(), resource.resource);
    CHECK(rc == 0, size << " bytes: rc " << rc << lines.all());
    CHECK(cloexec_failures.empty(), "the new file's descriptor is not close-on-exec");
    CHECK_LINE(lines, 5, "ioplugin_replace() - amscan_replace(): doing");
    CHECK_LINE(lines, 5, "ioplugin_replace() - amscan_replace(): done = 0");
    CHECK(read_file(setup.path) == pattern_bytes(size), size << " bytes: content differs");
    struct stat after;
    // lstat, so that a link standing at the path would not pass for the file.
    CHECK(lstat(setup.path.c_str(), &after) == 0 && S_ISREG(after.st_mode), "no file after");
    CHECK(after.st_uid == setup.before.st_uid && after.st_gid == setup.before.st_gid,
          size << " bytes: owner " << after.st_uid << ":" << after.st_gid);
    // Masked with 07777 to compare the set-ID and sticky bits along with the permissions, but not
    // the file type.
    CHECK((after.st_mode & 07777) == (setup.before.st_mode & 07777),
          size << " bytes: mode " << std::oct << (after.st_mode & 07777));
    // Both files go before the next size, because write_file would otherwise reuse them with the
    // owner and mode they have.
    unlink(setup.path.c_str());
    unlink(setup.source.c_str());
  }
  return "";
}

std::string replace_failures(const std::string &dir) {
  // The three failures fall at different points. The failing seek comes before the original is
  // deleted, so that file survives. The failing read comes after the new file was created, so a
  // new, incomplete file remains. The planted link makes the creation itself fail. Each has its
  // own result code.
  struct Row {
    const char *what;
    int fail;       // KELD_TEST_FAIL_... or 0
    bool planted;   // a symlink put at the path between delete and create
    int rc;
    int level;
    const char *line;
    bool file_kept; // the original still at the path
  } rows[] = {
      {"failing seek", KELD_TEST_FAIL_SEEK, false, -72, 6, "EZLseekResource() failed: -15", true},
      {"failing read", KELD_TEST_FAIL_READ, false, -96, 3, "EZReadResource() failed: -14", false},
      {"symlink planted", 0, true, -95, 3, "open(", false},
  };
  for (const Row &row : rows) {
    ReplaceSetup setup;
    std::string why = prepare_replace(dir, 3000, &setup);
    CHECK(why.empty(), why);
    // The file the planted link points to. Its content shows whether anything was written through
    // the link.
    const std::string target = dir + "/target";
    CHECK(write_file(target, "precious"), "cannot write the target");
    Resource resource(setup.source);
    CHECK(resource.rc == 0, "EZOpenResource: " << resource.rc);
    Plugin plugin(CreateAmscanIOPlugin(setup.path.c_str(), nullptr, 0, 0, -1, nullptr));
    CHECK(plugin.table != nullptr, "no plug-in");
    std::string link_target = target;
    StepHook hook(
        [](amscan_ioplugin_step step, const char *at, void *argument) {
          // Runs in the gap where the old file is gone and the new one is not yet made. Rows
          // without a link pass a null argument and the hook does nothing.
          if (step == AMSCAN_STEP_AFTER_DELETE && argument != nullptr)
            symlink(static_cast<std::string *>(argument)->c_str(), at);
        },
        row.planted ? &link_target : nullptr);
    // Set after the resource was opened, so the failure hits the replacement and not the set-up.
    keld_test_fail_next_resource_call(row.fail);
    Lines lines;
    int rc = plugin.table->cf_Replace(plugin.user(), resource.resource);
    // Disarms the failure before any check can return, so that one left unused does not reach a
    // later call.
    keld_test_fail_next_resource_call(0);
    CHECK(rc == row.rc, row.what << ": rc " << rc << lines.all());
    CHECK_LINE(lines, row.level, row.line);
    CHECK_LINE(lines, 5, "ioplugin_replace() - amscan_replace(): done = " + std::to_string(row.rc));
    CHECK(read_file(target) == "precious", row.what << ": the link's target changed");
    struct stat after;
    if (row.file_kept) {
      CHECK(read_file(setup.path) == setup.original, row.what << ": file changed");
      // The same inode shows that the original was never removed, not even to be written again
      // with equal content.
      CHECK(stat(setup.path.c_str(), &after) == 0 && after.st_ino == setup.before.st_ino,
            row.what << ": file recreated");
    } else if (!row.planted) {
      // Left with what was copied so far, under the kept owner and mode.
      CHECK(lstat(setup.path.c_str(), &after) == 0 && (after.st_mode & 07777) == (setup.before.st_mode & 07777),
            row.what << ": the new file lost its mode");
    } else {
      // The refused creation must leave the link in place, neither followed nor removed.
      CHECK(lstat(setup.path.c_str(), &after) == 0 && S_ISLNK(after.st_mode), row.what << ": link gone");
    }
    // unlink removes a planted link itself, so the target needs its own call below.
    unlink(setup.path.c_str());
    unlink(setup.source.c_str());
    unlink(target.c_str());
  }
  return "";
}

}  // namespace

const std::vector<IopluginCase> &IopluginCases() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. A new case must be listed here to be offered to the caller. Cases need a directory of
  // their own, as several use the name "file": create_fifo_swapped_in leaves a FIFO there, and the
  // next write_file would wait for a reader.
  static const std::vector<IopluginCase> cases = {
      {"create_refusals", create_refusals},
      {"create_fifo_swapped_in", create_fifo_swapped_in},
      {"create_keeps_fields", create_keeps_fields},
      {"io_results", io_results},
      {"getattr_kinds", getattr_kinds},
      {"getattr_ex_masks", getattr_ex_masks},
      {"delete_cases", delete_cases},
      {"replace_copies", replace_copies},
      {"replace_failures", replace_failures},
  };
  return cases;
}
