// The records built for one file access: the stat values of the file, the
// access's fields, and one free of the plug-in whoever owns it.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "orvd_file_events.h"
#include "test_ioplugin.h"

namespace {

// The request carries its mtime in nanoseconds, so ExpectRequest multiplies this by 1000000000;
// the 64-bit type holds the product, 1700000123000000000.
constexpr int64_t kMtimeSeconds = 1700000123;

// A file of known size and modification time.
std::string MakeFile(const TempDir &dir, const std::string &content) {
  // The name has a space in it, so a path that is split or cut there fails the comparison in
  // ExpectRequest.
  std::string path = dir.file("scanned file");
  FILE *out = fopen(path.c_str(), "w");
  EXPECT_NE(out, nullptr);
  fputs(content.c_str(), out);
  fclose(out);
  // The first entry is the access time and the second the modification time; the 5 seconds between
  // them show up a mix-up of the two. The 999 nanoseconds are absent from the mtime ExpectRequest
  // wants, so only whole seconds may reach the request.
  struct timespec times[2] = {{kMtimeSeconds - 5, 0}, {kMtimeSeconds, 999}};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  return path;
}

// Swaps the plug-in's free function for the counting one before any builder sees it, so the tests
// can ask how often and on which plug-in it ran. A failed open is reported here and returned as
// null.
EZIOPlugIn *CountedPlugin(const std::string &path) {
  EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
  EXPECT_NE(plugin, nullptr);
  if (plugin != nullptr) plugin->cf_Free = test_ioplugin_counting_free;
  return plugin;
}

struct AccessCase {
  const char *name;
  bool by_descriptor;
  // With 0, AccessOf leaves the value that orvd_file_access_of set, which the first row expects to
  // be 1.
  uint16_t profile_type;  // 0: the default
  uint16_t expected_profile;
  const char *image;
  const char *vm_id;
  const char *expected_vm_id;
};

// The last row passes an id of 52 characters and expects the first 47 back, which with the
// terminator take 48 bytes. A null id is expected as an empty string, not as a null.
const AccessCase kAccesses[] = {
    {"path, defaults", false, 0, 1, nullptr, nullptr, ""},
    {"descriptor, manual profile", true, 2, 2, "/usr/bin/cat", "vm-1", "vm-1"},
    {"long VM id cut", false, 3, 3, "/bin/sh", "0123456789012345678901234567890123456789012345678901",
     "01234567890123456789012345678901234567890123456"},
};

void ExpectRequest(const orvd_scan_request *request, const AccessCase &c, const std::string &path,
                   const char *path_text) {
  EXPECT_EQ(std::string(request->uuid), c.expected_vm_id) << c.name;
  EXPECT_EQ(request->profile_type, c.expected_profile) << c.name;
  EXPECT_EQ(request->event_type, 1) << c.name;
  EXPECT_EQ(request->location, 2) << c.name;
  // The length of "clean bytes", the content the first test writes; another content needs another
  // number here.
  EXPECT_EQ(request->size, 11u) << c.name;
  EXPECT_EQ(request->mtime, kMtimeSeconds * 1000000000LL) << c.name;
  EXPECT_EQ(request->pid, 4321) << c.name;
  // The next line would build a string from this pointer, so a null must stop here. ASSERT leaves
  // only this function; the caller goes on and still frees the record.
  ASSERT_NE(request->path, nullptr);
  EXPECT_EQ(std::string(request->path), path) << c.name;
  // Compares addresses, not text: the request must hold its own memory, as the caller's string may
  // go away first.
  EXPECT_NE(request->path, path_text) << c.name;  // a copy
  if (c.image == nullptr)
    EXPECT_EQ(request->process_image_path, nullptr) << c.name;
  else
    EXPECT_STREQ(request->process_image_path, c.image) << c.name;
}

orvd_file_access AccessOf(const AccessCase &c, const char *path, int fd) {
  orvd_file_access access = orvd_file_access_of(path);
  // The test opens a descriptor for each row, but the rows by path get -1, so the path is all the
  // builder has to find the file with.
  access.fd = c.by_descriptor ? fd : -1;
  access.pid = 4321;
  access.process_image_path = c.image;
  access.header_flags = 1;
  access.location = 2;
  access.vm_id = c.vm_id;
  if (c.profile_type != 0) access.profile_type = c.profile_type;
  return access;
}

// Each access built both ways: as a file event whose header owns the
// plug-in, and as a bare request that owns it.
TEST(FileEventBuilder, RecordsCarryTheAccessAndFreeTheirPluginOnce) {
  TempDir dir;
  std::string path = MakeFile(dir, "clean bytes");
  for (const AccessCase &c : kAccesses) {
    for (bool bare_request : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bare_request ? ", scan request" : ", file event"));
      // Starts the count again for this pass; without it the check for exactly one free would hold
      // for the first pass only.
      test_ioplugin_reset_count();
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EZIOPlugIn *plugin = CountedPlugin(path);
      orvd_file_access access = AccessOf(c, path.c_str(), fd);
      if (bare_request) {
        orvd_scan_request *request = orvd_scan_request_build(&access, plugin);
        // Closed before the record is looked at, so its values must have been taken during the
        // build, and before the ASSERT, so that a failed build leaks no descriptor.
        close(fd);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->io_plugin, plugin);
        ExpectRequest(request, c, path, path.c_str());
        orvd_event_free_scan_request(request);
      } else {
        orvd_file_common_t *event = orvd_file_event_build(&access, plugin);
        close(fd);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->header.plugin, plugin);
        EXPECT_EQ(event->header.flags, 1u);
        EXPECT_EQ(std::string(event->header.uuid), c.expected_vm_id);
        ASSERT_NE(event->scan_request, nullptr);
        // In a file event the header is the owner, so the request inside starts with no plug-in.
        EXPECT_EQ(event->scan_request->io_plugin, nullptr);
        ExpectRequest(event->scan_request, c, path, path.c_str());
        // The receiver lends the header's plug-in to the request.
        event->scan_request->io_plugin = event->header.plugin;
        // Header and request now point to the same plug-in, so freeing both fields blindly would
        // count two frees instead of one.
        ORVDFileCommonFree(event);
      }
      EXPECT_EQ(test_ioplugin_counted_frees(), 1);
      // The plug-in is already freed here; only its address is compared, and it must not be
      // dereferenced.
      EXPECT_EQ(test_ioplugin_last_counted(), plugin);
    }
  }
}

// The builders take over the plug-in even when they return null, so a caller must not free it
// after a refusal. Each row makes one builder fail, by a path that does not exist or by none, and
// expects one free.
TEST(FileEventBuilder, RefusedAccessStillFreesThePlugin) {
  TempDir dir;
  std::string path = MakeFile(dir, "x");
  std::string missing = dir.file("gone");
  struct Refused {
    const char *name;
    bool request;
    bool no_path;
  } cases[] = {{"file event, missing file", false, false},
               {"scan request, missing file", true, false},
               {"file event, no path", false, true},
               {"scan request, no path", true, true}};
  for (const Refused &c : cases) {
    test_ioplugin_reset_count();
    orvd_file_access access = orvd_file_access_of(c.no_path ? nullptr : missing.c_str());
    // Opened on the file that does exist, so there is a real plug-in to free although the access
    // names another path or none.
    EZIOPlugIn *plugin = CountedPlugin(path);
    if (c.request)
      EXPECT_EQ(orvd_scan_request_build(&access, plugin), nullptr) << c.name;
    else
      EXPECT_EQ(orvd_file_event_build(&access, plugin), nullptr) << c.name;
    EXPECT_EQ(test_ioplugin_counted_frees(), 1) << c.name;
  }
}

}  // namespace
