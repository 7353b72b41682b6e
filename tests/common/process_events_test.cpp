/*
 * Exercises the allocators, free functions and dump functions of the process event records. Events
 * are filled from fixture objects, then freed, so that an address sanitizer build can expose leaks
 * or mismatched releases, or dumped into a LogCapture whose lines are compared with expected text.
 * The suspicious event gets tests of its own because its two objects are untyped pointers,
 * interpreted through a type number stored beside each. Dump tests set orvd_log_mask after
 * creating the capture, as the output is logged at priority 7 and appears only when that bit is
 * set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "orvd_sensor_records.h"
#include "record_log_lines.h"
#include "sensor_fixtures.h"
#include "test_ioplugin.h"

namespace {

// /proc/self/exe serves as input because it exists for any running Linux process. Replacing
// cf_Free lets a test count how often event frees reach the plugin.
EZIOPlugIn *counted_plugin() {
  EZIOPlugIn *plugin = test_ioplugin_open("/proc/self/exe");
  plugin->cf_Free = test_ioplugin_counting_free;
  return plugin;
}

// Reduces captured messages to their text, so expectations need not repeat the priority and source
// location.
std::vector<std::string> texts_of(const LogCapture &capture) {
  return logged_texts(capture.messages());
}

// Lines that begin with the text, in order.
std::vector<std::string> lines_starting(const std::vector<std::string> &lines,
                                        const std::vector<std::string> &prefixes) {
  // The result follows the order of the lines, not of the prefixes. A line is pushed once per
  // matching prefix, so prefixes that overlap, such as "[Tag" and "[TagObj-", would list it twice.
  std::vector<std::string> found;
  for (const std::string &line : lines)
    for (const std::string &prefix : prefixes)
      if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  return found;
}

// A new event must carry version 1 and null data and plugin pointers. The frees at the end
// therefore also show that an event with no parts set can be released.
TEST(ProcessEvents, AllocatorsInitialiseTheHeader) {
  orvd_process_exec_pre_t *pre = ORVDProcessExecPreAlloc();
  orvd_process_exec_post_t *post = ORVDProcessExecPostAlloc();
  orvd_process_clone_t *clone = ORVDProcessCloneAlloc();
  orvd_process_mmap_t *mmap_event = ORVDProcessMmapAlloc();
  orvd_process_terminate_t *terminate = ORVDProcessTerminateAlloc();
  orvd_process_common_t *common = ORVDProcessCommonAlloc();
  orvd_process_suspicious_t *suspicious = ORVDProcessSuspiciousAlloc();
  // The seven event types are unrelated structs, but each embeds the same header, so one loop over
  // header pointers can check them all.
  const orvd_object_common *headers[] = {&pre->header,        &post->header,
                                         &clone->header,      &mmap_event->header,
                                         &terminate->header,  &common->header,
                                         &suspicious->header};
  for (const orvd_object_common *h : headers) {
    EXPECT_EQ(h->version, 1u);
    EXPECT_EQ(h->data, nullptr);
    EXPECT_EQ(h->plugin, nullptr);
  }
  EXPECT_EQ(pre->subject, nullptr);
  EXPECT_EQ(suspicious->targetObject, nullptr);
  ORVDProcessExecPreFree(pre);
  ORVDProcessExecPostFree(post);
  ORVDProcessCloneFree(clone);
  ORVDProcessMmapFree(mmap_event);
  ORVDProcessTerminateFree(terminate);
  ORVDProcessCommonFree(common);
  ORVDProcessSuspiciousFree(suspicious);
}

// Each event is given every part it can own and then freed. The test asserts little itself: a part
// that is forgotten shows up as a leak under ASan, while plugin releases are counted.
TEST(ProcessEvents, FreesReleaseHeaderDataPluginAndEveryPart) {
  // The counter is shared by the whole test program, so it has to be cleared before the first
  // counted plugin is released.
  test_ioplugin_reset_count();
  orvd_process_exec_pre_t *pre = ORVDProcessExecPreAlloc();
  set_header(&pre->header);
  pre->header.plugin = counted_plugin();
  pre->subject = full_process();
  pre->object = full_file();
  pre->targetFile = full_file("/tmp/target");
  pre->tag = tag_list(2);
  ORVDProcessExecPreFree(pre);

  orvd_process_exec_post_t *post = ORVDProcessExecPostAlloc();
  set_header(&post->header);
  post->header.plugin = counted_plugin();
  post->subject = full_process();
  // The object of a post exec event is a process, while that of a pre exec event above is a file.
  // Handing over the wrong kind would make the free function walk the wrong struct.
  post->object = full_process(7);
  post->targetFile = full_file();
  post->tag = tag_list(1);
  ORVDProcessExecPostFree(post);

  orvd_process_clone_t *clone = ORVDProcessCloneAlloc();
  set_header(&clone->header);
  clone->subject = full_process();
  clone->object = full_process(8);
  clone->tag = tag_list(3);
  ORVDProcessCloneFree(clone);

  orvd_process_mmap_t *mmap_event = ORVDProcessMmapAlloc();
  set_header(&mmap_event->header);
  mmap_event->subject = full_process();
  mmap_event->object = full_file();
  mmap_event->tag = tag_list(1);
  ORVDProcessMmapFree(mmap_event);

  orvd_process_terminate_t *terminate = ORVDProcessTerminateAlloc();
  set_header(&terminate->header);
  terminate->subject = full_process();
  terminate->object = full_process(9);
  terminate->tag = tag_list(1);
  ORVDProcessTerminateFree(terminate);

  orvd_process_common_t *common = ORVDProcessCommonAlloc();
  set_header(&common->header);
  common->tag = tag_list(2);
  ORVDProcessCommonFree(common);
  // Only the pre and post exec events were given a plugin, so two calls are expected: one per
  // event, and none from the four events without one.
  EXPECT_EQ(test_ioplugin_counted_frees(), 2);

  // Null is accepted by all seven free functions and must do nothing.
  ORVDProcessExecPreFree(nullptr);
  ORVDProcessExecPostFree(nullptr);
  ORVDProcessCloneFree(nullptr);
  ORVDProcessMmapFree(nullptr);
  ORVDProcessTerminateFree(nullptr);
  ORVDProcessCommonFree(nullptr);
  ORVDProcessSuspiciousFree(nullptr);
}

// Builds an object that matches the type number. The caller gets a void pointer, so that number is
// the only record of how to release it. Types 0, 8 and 9 fall to the default, a plain strdup block
// that one free() releases.
void *object_of_type(uint32_t type) {
  switch (type) {
    case 1: return full_file();
    case 2: return full_process();
    case 3: return full_netconn();
    case 4: return full_dnsquery();
    case 5: return full_memory();
    case 6: return full_apicall();
    case 7: return tag_list(2);
    default: return strdup("plain block");
  }
}

TEST(ProcessSuspicious, FreesEachKnownObjectTypeByType) {
  // Target and source types run in opposite directions, so ten rounds put every type from 0 to 9
  // in both slots. With type 2 the target is a process and the source, 9 - 2 = 7, is a tag list.
  for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) {
    orvd_process_suspicious_t *event = ORVDProcessSuspiciousAlloc();
    set_header(&event->header);
    event->owner = full_process();
    event->targetType = type;
    event->targetObject = object_of_type(type);
    event->srcType = 9 - type;
    event->sourceObject = object_of_type(9 - type);
    event->tag = tag_list(1);
    ORVDProcessSuspiciousFree(event);  // ASan: a wrongly typed free fails here
  }
}

TEST(ProcessSuspicious, UnknownObjectTypeIsLoggedAndLeftAlone) {
  char unknown_object[8] = "stack";  // freeing it would crash under ASan
  orvd_process_suspicious_t *event = ORVDProcessSuspiciousAlloc();
  event->targetType = 42;
  event->targetObject = unknown_object;
  // A known type beside the unknown one: the connection must still be released, and without a log
  // line, which is why exactly one line is expected below.
  event->srcType = 3;
  event->sourceObject = full_netconn();
  LogCapture capture;
  // The message has priority 7, so bit 7 (0x80) must be set for it to be captured; 0xff sets bits
  // 0 to 7.
  orvd_log_mask = 0xff;
  ORVDProcessSuspiciousFree(event);
  const std::vector<LoggedLine> lines = parse_logged_lines(capture.messages());
  // ASSERT stops the test here, since lines[0] would be out of range if nothing had been logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, 7);
  EXPECT_EQ(lines[0].text, "Unknown object type 42");
}

TEST(ProcessEventDumps, PreExecWritesItsFrameAndPartsInOrder) {
  orvd_process_exec_pre_t *pre = ORVDProcessExecPreAlloc();
  set_header(&pre->header);
  // No targetFile is set, so its caption must still be printed, directly followed by the caption
  // of the next part.
  pre->subject = full_process();
  pre->object = full_file();
  pre->tag = tag_list(1);
  LogCapture capture;
  orvd_log_mask = 0xff;
  ORVDProcessExecPreDump(pre);
  const std::vector<std::string> lines = texts_of(capture);
  // The parts also log lines that this test does not compare. Keeping only the event lines and the
  // first line of each object leaves a skeleton that shows the order of the parts.
  const std::vector<std::string> frame = lines_starting(
      lines, {"Dump ORVD", "[ProcessPreExecEvt]", "[PROCOBJ] version", "[FILEOBJ] version",
              "[TagObj-"});
  // The first file line, for /bin/bash, belongs to the subject process and precedes the object
  // caption; the second, for /bin/ls, is the event's own object. The tag line is copied from the
  // captured output, so only its presence and place are checked, and at(0) throws if there is
  // none.
  const std::vector<std::string> expected = {
      "Dump ORVD process pre exec event start",
      "[ProcessPreExecEvt] version=1, uuid=vm-uuid-1, opType=0x00000010, opTime=123456789",
      "[ProcessPreExecEvt] dump process pre exec event subject:",
      "[PROCOBJ] version=1, pid=42, tid=0, ppid=1, sid=0, name=bash, cmdline=\"bash -c true\", "
      "cid=container",
      "[FILEOBJ] version=1, size=4096, flags=0x00000011, uid=0, gid=10, username=root, "
      "groupname=wheel, ctime=1, mtime=2, path=/bin/bash",
      "[ProcessPreExecEvt] dump process pre exec event object:",
      "[FILEOBJ] version=1, size=4096, flags=0x00000011, uid=0, gid=10, username=root, "
      "groupname=wheel, ctime=1, mtime=2, path=/bin/ls",
      "[ProcessPreExecEvt] dump process pre exec event targetFile:",
      "[ProcessPreExecEvt] dump process pre exec event tag:",
      lines_starting(lines, {"[TagObj-0]"}).at(0),
      "Dump ORVD process pre exec event end",
  };
  EXPECT_EQ(frame, expected);
  // This loop covers all captured lines, including those the filter dropped.
  for (const LoggedLine &line : parse_logged_lines(capture.messages())) EXPECT_EQ(line.priority, 7);
  ORVDProcessExecPreFree(pre);
}

// Binds one event's dump call to the full list of lines it must produce. The closures capture the
// event pointers by reference, so the events must outlive the last call.
struct FrameCase {
  const char *name;
  std::function<void()> dump;
  std::vector<std::string> frame;
};

// The first four events stay as allocated. Null parts must therefore print their caption and
// nothing else, and the header shows an empty uuid and zero values.
TEST(ProcessEventDumps, EachEventWritesItsOwnFrame) {
  orvd_process_exec_post_t *post = ORVDProcessExecPostAlloc();
  orvd_process_clone_t *clone = ORVDProcessCloneAlloc();
  orvd_process_mmap_t *mmap_event = ORVDProcessMmapAlloc();
  orvd_process_terminate_t *terminate = ORVDProcessTerminateAlloc();
  orvd_process_suspicious_t *suspicious = ORVDProcessSuspiciousAlloc();
  suspicious->evtType = 3;
  suspicious->accessType = 4;
  // Type 0 is dumped as plain text, giving the bare line "block text", whereas type 4 sends the
  // target through the DNS query dump.
  suspicious->srcType = 0;
  suspicious->sourceObject = strdup("block text");
  suspicious->targetType = 4;
  suspicious->targetObject = full_dnsquery();
  const std::vector<FrameCase> cases = {
      {"post", [&] { ORVDProcessExecPostDump(post); },
       {"Dump ORVD process post exec event start",
        "[ProcessPostExecEvt] version=1, uuid=, opType=0x00000000, opTime=0",
        "[ProcessPostExecEvt] dump process post exec event subject:",
        "[ProcessPostExecEvt] dump process post exec event object:",
        "[ProcessPostExecEvt] dump process post exec event targetFile:",
        "[ProcessPostExecEvt] dump process post exec event tag:",
        "Dump ORVD process post exec event end"}},
      {"clone", [&] { ORVDProcessCloneDump(clone); },
       {"Dump ORVD process clone event start",
        "[ProcessCloneEvt] version=1, uuid=, opType=0x00000000, opTime=0",
        "[ProcessCloneEvt] dump process clone event subject:",
        "[ProcessCloneEvt] dump process clone event object:",
        "[ProcessCloneEvt] dump process clone event tag:", "Dump ORVD process clone event end"}},
      {"mmap", [&] { ORVDProcessMmapDump(mmap_event); },
       {"Dump ORVD process mmap event start",
        "[ProcessMmapEvt] version=1, uuid=, opType=0x00000000, opTime=0",
        "[ProcessMmapEvt] dump process mmap event subject:",
        "[ProcessMmapEvt] dump process mmap event object:",
        "[ProcessMmapEvt] dump process mmap event tag:", "Dump ORVD process mmap event end"}},
      {"terminate", [&] { ORVDProcessTerminateDump(terminate); },
       {"Dump ORVD process terminate event start",
        "[ProcessTerminateEvt] version=1, uuid=, opType=0x00000000, opTime=0",
        "[ProcessTerminateEvt] dump process terminate event subject:",
        "[ProcessTerminateEvt] dump process terminate event object:",
        "[ProcessTerminateEvt] dump process terminate event tag:",
        "Dump ORVD process terminate event end"}},
      {"suspicious", [&] { ORVDProcessSuspiciousDump(suspicious); },
       {"Dump ORVD process suspicious event start",
        "[ProcessSuspiciousEvt] version=1, uuid=, opType=0x00000000, opTime=0, evtType=3, "
        "accessType=4, srcType=0, targetType=4",
        "[ProcessSuspiciousEvt] dump process suspicious event owner:",
        "[ProcessSuspiciousEvt] dump process suspicious event sourceObject:", "block text",
        "[ProcessSuspiciousEvt] dump process suspicious event targetObject:",
        "[DNSQueryObj] version=1, queryPath=example.org",
        "[ProcessSuspiciousEvt] dump process suspicious event tag:",
        "Dump ORVD process suspicious event end"}},
  };
  for (const FrameCase &test_case : cases) {
    // A new capture for each case keeps the lines of the previous dump out of the comparison.
    LogCapture capture;
    orvd_log_mask = 0xff;
    test_case.dump();
    // Compares the complete output without filtering, so an additional line fails the case as
    // surely as a missing one.
    EXPECT_EQ(texts_of(capture), test_case.frame) << test_case.name;
  }
  LogCapture quiet;
  // 0x7f clears only bit 7, the priority of the dumps, so repeating all of them must leave the
  // capture empty.
  orvd_log_mask = 0x7f;
  for (const FrameCase &test_case : cases) test_case.dump();
  EXPECT_TRUE(quiet.messages().empty());
  ORVDProcessExecPostFree(post);
  ORVDProcessCloneFree(clone);
  ORVDProcessMmapFree(mmap_event);
  ORVDProcessTerminateFree(terminate);
  ORVDProcessSuspiciousFree(suspicious);
}

TEST(ProcessEventDumps, UnknownObjectTypeOfASuspiciousEvent) {
  orvd_process_suspicious_t *event = ORVDProcessSuspiciousAlloc();
  // sourceObject is left unset, so the complaint has to come from the type number alone.
  event->srcType = 11;
  LogCapture capture;
  orvd_log_mask = 0xff;
  ORVDProcessSuspiciousDump(event);
  EXPECT_TRUE(capture.contains("Unknown object type 11"));
  // The free function looks at the type as well and logs unknown ones, so a known type is restored
  // before the release.
  event->srcType = 0;
  ORVDProcessSuspiciousFree(event);
}

}  // namespace
