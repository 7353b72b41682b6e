// The notification texts the host agent leaves for each machine until
// another module fetches them, and the links that mirror the pattern
// directory into the daemon's working directory.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "cmd_handler.h"
#include "cmd_handler_events.h"
#include "cmd_handler_kxam.h"
#include "orvd_log.h"

namespace {

// Counted per machine: the 101st text pushes out that machine's oldest one.
constexpr size_t kMaxNotifications = 100;

std::mutex notifications_mutex;
std::map<std::string, std::list<std::string>> notifications_map;

// An array rather than a pointer, so sizeof gives the prefix length used when old links are
// recognised.
const char kPatterns[] = "../patterns";
constexpr size_t kLinkPath = 128;

// "%s/%s" of a directory and a name; false when it would not fit in 127
// characters, so that no link is made or removed under a cut name.
bool join(char (&out)[kLinkPath], const char *dir, const char *name) {
  int n = snprintf(out, sizeof out, "%s/%s", dir, name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof out) {
    ORVD_LOG_AS("build_pattern_softlinks", ORVD_LOG_WARNING, "path %s/%s too long, skipped", dir,
                name);
    return false;
  }
  return true;
}

bool dot_entry(const char *name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// Removes only symbolic links whose target text begins with kPatterns; regular files, directories
// and other links in the working directory stay.
void remove_pattern_links() {
  DIR *dir = opendir(".");
  if (!dir) return;
  while (struct dirent *entry = readdir(dir)) {
    if (dot_entry(entry->d_name)) continue;
    char path[kLinkPath];
    if (!join(path, ".", entry->d_name)) continue;
    struct stat st;
    // lstat looks at the link itself, so a link whose pattern file is already gone is still found
    // and removed.
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    char target[kLinkPath];
    // readlink writes no terminator, hence the byte held back for it. A cut target does no harm,
    // as only its first 11 characters are compared.
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n < 0) continue;
    target[n] = '\0';
    if (strncmp(target, kPatterns, sizeof kPatterns - 1) != 0) continue;
    ORVD_LOG_AS("build_pattern_softlinks", ORVD_LOG_DEBUG, "remove existing symbolic link=%s",
                path);
    unlink(path);
  }
  closedir(dir);
}

}  // namespace

int am_notify(const char *vm, const char *body, uint32_t len) {
  if (!should_execute_ipc_command("am_notify")) return -1;
  // The text is taken by length, so body needs no NUL. A null body becomes an empty text and is
  // queued like any other.
  std::string text(body != nullptr ? body : "", body != nullptr ? len : 0);
  const std::string key = vm != nullptr ? vm : "";
  size_t before, after;
  bool duplicate;
  {
    std::lock_guard<std::mutex> lock(notifications_mutex);
    std::list<std::string> &texts = notifications_map[key];
    before = texts.size();
    // A repeated text keeps its old place in the queue and is not added again.
    duplicate = std::find(texts.begin(), texts.end(), text) != texts.end();
    if (!duplicate) texts.push_back(std::move(text));
    // Taken before the trim, so a full list logs before:100 after:101 although 100 texts remain.
    after = texts.size();
    if (after > kMaxNotifications) texts.pop_front();
  }
  ORVD_LOG(ORVD_LOG_INFO, "vm[%s] notifications before:%d after:%d duplicate:%d", key.c_str(),
           static_cast<int>(before), static_cast<int>(after), duplicate ? 1 : 0);
  return 0;
}

int kxam_get_notifications(const char *key, void *list) {
  if (!should_execute_ipc_command("kxam_get_notifications")) return -1;
  auto *out = static_cast<std::list<std::string> *>(list);
  std::lock_guard<std::mutex> lock(notifications_mutex);
  std::list<std::string> &texts = notifications_map[key != nullptr ? key : ""];
  // splice moves the nodes to the front of the caller's list and leaves the machine's list empty,
  // so each text is handed out once. With a null list the texts stay queued.
  if (out != nullptr) out->splice(out->begin(), texts);
  return 0;
}

void kxam_drop_notifications(const char *vm) {
  std::lock_guard<std::mutex> lock(notifications_mutex);
  notifications_map.erase(vm != nullptr ? vm : "");
}

int build_pattern_softlinks() {
  // Old links go first because symlink fails with EEXIST on a name that is already there.
  remove_pattern_links();
  DIR *dir = opendir(kPatterns);
  // A pattern directory that cannot be opened counts as success; the old links are gone by then.
  if (!dir) return 0;
  while (struct dirent *entry = readdir(dir)) {
    if (dot_entry(entry->d_name)) continue;
    char link[kLinkPath], target[kLinkPath];
    if (!join(link, ".", entry->d_name) || !join(target, kPatterns, entry->d_name)) continue;
    // The relative target is resolved from the link's own directory, which is the working
    // directory, so the path opened above also works inside the link.
    int rc = symlink(target, link);
    if (rc != 0) {
      // errno is saved before later calls can change it.
      int err = errno;
      ORVD_LOG(ORVD_LOG_ERR, "%s(%d), oldpath=%s, newpath=%s symlink() failed, rc=%d",
               strerror(err), err, target, link, rc);
      closedir(dir);
      // The first failure ends the run: links made so far stay, the remaining entries get none.
      return rc;
    }
    ORVD_LOG(ORVD_LOG_DEBUG, "oldpath=%s, newpath=%s symlink() succeeded", target, link);
  }
  closedir(dir);
  return 0;
}
