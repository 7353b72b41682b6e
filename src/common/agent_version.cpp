/*
 * Holds the agent's version as text and as four numbers in one process-wide object. A version
 * arrives through SetAgentVersion or as the first word of a file, and both ways end in Store,
 * which parses the text before it touches the object. Text and numbers change together under lock_
 * and the getters copy them out under the same lock, so one getter call never returns a mix of two
 * versions.
 */
#include "orvd_agent_version.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvd_log.h"
#include "orvd_prefix.h"

namespace {

const size_t kVersionFileLimit = 255;

/* One "%d" of scanf, without its overflow: false when no number is there or
 * it does not fit in int32. */
bool read_number(const char **cursor, int32_t *value) {
  // strtol leaves errno alone on success, so a stale ERANGE would make a good number fail without
  // the reset. The int32 limits are tested too because long may be 64 bits wide.
  char *end = nullptr;
  errno = 0;
  long number = strtol(*cursor, &end, 10);
  if (end == *cursor || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
  *value = (int32_t)number;
  *cursor = end;
  return true;
}

// Needs a dot before each number but the first: "12.0.1" fails when the fourth round finds the end
// of the text instead of a dot. Text after the fourth number is not examined.
bool parse_four(const char *text, int32_t numbers[4]) {
  const char *cursor = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*cursor != '.') return false;
      ++cursor;
    }
    if (!read_number(&cursor, &numbers[i])) return false;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

AgentVersion &AgentVersion::GetInstance() {
  static AgentVersion *const instance = new AgentVersion();
  return *instance;
}

AgentVersion::AgentVersion() : version_("0.0.0.0"), major_(0), minor_(0), release_(0), build_(0) {}

AgentVersion::~AgentVersion() = default;

// Null leaves the outputs untouched, while text that does not parse sets all four to 0, even if
// some numbers had been read.
bool AgentVersion::TearDownVersionString(const char *text, int32_t *major, int32_t *minor,
                                         int32_t *release, int32_t *build) {
  if (text == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "Invalid agent version string format: empty string");
    return false;
  }
  int32_t numbers[4] = {0, 0, 0, 0};
  bool parsed = parse_four(text, numbers);
  if (!parsed) {
    ORVD_LOG(ORVD_LOG_ERR, "Inavlid agent version string format: %s", text);
    numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
  }
  *major = numbers[0];
  *minor = numbers[1];
  *release = numbers[2];
  *build = numbers[3];
  return parsed;
}

// Text that does not parse leaves the previous version in place.
bool AgentVersion::Store(const std::string &text) {
  int32_t numbers[4];
  if (!TearDownVersionString(text.c_str(), &numbers[0], &numbers[1], &numbers[2], &numbers[3]))
    return false;
  ScopeLock lock(&lock_);
  version_ = text;
  major_ = numbers[0];
  minor_ = numbers[1];
  release_ = numbers[2];
  build_ = numbers[3];
  return true;
}

bool AgentVersion::SetAgentVersion(const char *text) {
  // Called only for the log line and the false result: Store takes a std::string, which must not
  // be built from null.
  if (text == nullptr) {
    int32_t ignored[4];
    return TearDownVersionString(nullptr, &ignored[0], &ignored[1], &ignored[2], &ignored[3]);
  }
  return Store(text);
}

bool AgentVersion::ReadAgentVersionFromFile() {
  return ReadAgentVersionFromPath(ORVDPrefix::GetInstance().GetAgentVersionFilePath().c_str());
}

bool AgentVersion::ReadAgentVersionFromPath(const char *path) {
  FILE *fp = path != nullptr ? fopen(path, "r") : nullptr;
  if (fp == nullptr) return false;
  // Another program writes the file; read a bounded amount and stop at the
  // NUL the bridge puts after the version.
  char content[kVersionFileLimit + 1];
  // The limit is one below the buffer size, which leaves room for the NUL at content[length].
  size_t length = fread(content, 1, kVersionFileLimit, fp);
  fclose(fp);
  content[length] = '\0';
  const char *start = content;
  while (*start != '\0' && is_blank(*start)) ++start;
  const char *end = start;
  while (*end != '\0' && !is_blank(*end)) ++end;
  // An empty or all-blank file keeps the stored version.
  if (end == start) return false;
  return Store(std::string(start, end));
}

bool AgentVersion::GetAgentFullVersionString(std::string &version) const {
  ScopeLock lock(&lock_);
  version = version_;
  return true;
}

bool AgentVersion::GetAgentVersionIntegers(int32_t *major, int32_t *minor, int32_t *release,
                                           int32_t *build) const {
  ScopeLock lock(&lock_);
  *major = major_;
  *minor = minor_;
  *release = release_;
  *build = build_;
  return true;
}

void AgentVersion::DumpAgentVersion() const {
  std::string version;
  GetAgentFullVersionString(version);
  ORVD_LOG(ORVD_LOG_NOTICE, "Agent Version is %s", version.c_str());
}
