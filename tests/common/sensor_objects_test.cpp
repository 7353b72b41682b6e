/*
 * Checks the life cycle of the sensor records: allocation, freeing, tag cloning, log dumps, and
 * the set-up and clean-up of the common header. Most tests take filled records from the fixtures,
 * pass them to the function under test and free them through the matching free function, so that
 * leaks and double frees show under ASan. Dump tests capture the log and compare its text, which
 * depends on the global log mask, so each sets the mask before dumping. The clone tests also make
 * allocations fail on purpose and must switch that off again before they end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "orvd_record_alloc.h"
#include "orvd_sensor_records.h"
#include "record_log_lines.h"
#include "sensor_fixtures.h"

namespace {

// Returns the captured lines without their priority, after checking that each was logged at
// priority 7. The check is an EXPECT because a gtest ASSERT cannot be used in a function that
// returns a value.
std::vector<std::string> debug_texts(const LogCapture &capture) {
  std::vector<std::string> texts;
  for (const LoggedLine &line : parse_logged_lines(capture.messages())) {
    EXPECT_EQ(line.priority, 7) << line.text;
    texts.push_back(line.text);
  }
  return texts;
}

// The version is 1 for each kind of record except the tag, which has 2. Freeing the records while
// they are still empty also shows that the frees accept members that are null.
TEST(SensorObjects, AllocatorsReturnZeroedRecordsWithTheirVersion) {
  orvd_object_file_t *file = ORVDObjectFileAlloc();
  orvd_object_process_t *process = ORVDObjectProcessAlloc();
  orvd_object_netconn_t *netconn = ORVDObjectNetConnAlloc();
  orvd_object_dnsquery_t *query = ORVDObjectDNSQueryAlloc();
  orvd_object_memory_t *memory = ORVDObjectMemoryAlloc();
  orvd_object_apicall_t *call = ORVDObjectAPICallAlloc();
  orvd_object_tag *tag = ORVDObjectTagAlloc();
  EXPECT_EQ(file->version, 1u);
  EXPECT_EQ(file->path, nullptr);
  EXPECT_EQ(process->version, 1u);
  EXPECT_EQ(process->image, nullptr);
  EXPECT_EQ(netconn->version, 1u);
  EXPECT_EQ(query->version, 1u);
  EXPECT_EQ(memory->version, 1u);
  EXPECT_EQ(memory->file, nullptr);
  EXPECT_EQ(call->version, 1u);
  EXPECT_EQ(tag->version, 2u);
  EXPECT_EQ(tag->next, nullptr);
  ORVDObjectFileFree(file);
  ORVDObjectProcessFree(process);
  ORVDObjectNetConnFree(netconn);
  ORVDObjectDNSQueryFree(query);
  ORVDObjectMemoryFree(memory);
  ORVDObjectAPICallFree(call);
  ORVDObjectTagFree(tag);
}

// Every owned part set: a part the free misses is a leak under ASan.
TEST(SensorObjects, FreesReleaseEverythingOwnedAndIgnoreNull) {
  ORVDObjectFileFree(full_file());
  ORVDObjectProcessFree(full_process());
  ORVDObjectNetConnFree(full_netconn());
  ORVDObjectDNSQueryFree(full_dnsquery());
  ORVDObjectMemoryFree(full_memory());
  ORVDObjectAPICallFree(full_apicall());
  // Freeing the head releases the whole list of three.
  ORVDObjectTagFree(tag_list(3));
  ORVDObjectFileFree(nullptr);
  ORVDObjectProcessFree(nullptr);
  ORVDObjectNetConnFree(nullptr);
  ORVDObjectDNSQueryFree(nullptr);
  ORVDObjectMemoryFree(nullptr);
  ORVDObjectAPICallFree(nullptr);
  ORVDObjectTagFree(nullptr);
}

// Checks one tag only and leaves next to the caller. A failed ASSERT in here returns from this
// helper, not from the test that called it.
void expect_same_tag_at_new_address(const orvd_object_tag *copy, const orvd_object_tag *original) {
  EXPECT_NE(copy, original);
  EXPECT_EQ(copy->version, 2u);
  EXPECT_EQ(copy->evtID, original->evtID);
  EXPECT_EQ(copy->action, original->action);
  EXPECT_EQ(copy->rating, original->rating);
  // Both arrays must name the texts in the same order, as they are compared index by index.
  const char *const copied[] = {copy->evtName, copy->provider, copy->cves, copy->mitreTactics,
                                copy->mitreTechniques, copy->extraData, copy->behaviorType};
  const char *const source[] = {original->evtName, original->provider, original->cves,
                                original->mitreTactics, original->mitreTechniques,
                                original->extraData, original->behaviorType};
  for (size_t i = 0; i < 7; ++i) {
    // Two null texts would pass the string comparison below, so a text the clone dropped has to be
    // caught here.
    ASSERT_NE(copied[i], nullptr) << i;
    // A text shared between copy and original would be freed twice, once with each list.
    EXPECT_NE(copied[i], source[i]) << i;
    EXPECT_STREQ(copied[i], source[i]) << i;
  }
}

TEST(TagClone, ListCloneKeepsOrderValuesAndOwnsNewTexts) {
  orvd_object_tag *original = tag_list(3, 7);
  orvd_object_tag *clone = ORVDObjectTagClone(original);
  const orvd_object_tag *a = original;
  const orvd_object_tag *b = clone;
  int n = 0;
  // Stops at the end of the shorter list. The count of 3 shows that the clone is not too short,
  // and the null b after the loop that it is not too long.
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next, ++n)
    expect_same_tag_at_new_address(b, a);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(b, nullptr);
  // The original goes first on purpose: if the clone still pointed into it, the next line would
  // read freed memory. Ids start at 7, so the third tag is event-9.
  ORVDObjectTagFree(original);
  EXPECT_STREQ(clone->next->next->evtName, "event-9");
  ORVDObjectTagFree(clone);
  EXPECT_EQ(ORVDObjectTagClone(nullptr), nullptr);
}

// The array decides the order, not the ids or the next pointers of its elements. The second list
// holds ids 5 and 6, but only its head is copied, so the clone is 5, then 1, then null.
TEST(TagClone, ArrayCloneLinksSingleClonesInArrayOrder) {
  orvd_object_tag *first = full_tag(1);
  orvd_object_tag *second = tag_list(2, 5);  // its own list is not followed
  orvd_object_tag *elements[] = {second, first};
  orvd_object_tag *clone = ORVDObjectTagArrayClone(elements, 2);
  ASSERT_NE(clone, nullptr);
  expect_same_tag_at_new_address(clone, second);
  ASSERT_NE(clone->next, nullptr);
  expect_same_tag_at_new_address(clone->next, first);
  EXPECT_EQ(clone->next->next, nullptr);
  ORVDObjectTagFree(clone);
  // Counts of zero and below give null without an element being cloned.
  EXPECT_EQ(ORVDObjectTagArrayClone(elements, 0), nullptr);
  EXPECT_EQ(ORVDObjectTagArrayClone(elements, -1), nullptr);
  ORVDObjectTagFree(first);
  ORVDObjectTagFree(second);
}

// A tag that cannot be allocated part-way through: no clone, nothing left.
TEST(TagClone, AFailedTagAllocationGivesNoClone) {
  orvd_object_tag *original = tag_list(3);
  // These point at the tags of the original list itself, so freeing that list is enough.
  orvd_object_tag *elements[] = {original, original->next, original->next->next};
  // Cloning one tag takes eight allocations. Letting 0, 8 or 16 of them through makes the block of
  // the first, second or third tag the one that fails, with the complete clones before it left to
  // be released.
  const int per_tag = 1 + 7;  // the tag block, then its seven texts
  for (int tag = 0; tag < 3; ++tag) {
    orvd_record_alloc_fail_after(tag * per_tag);
    EXPECT_EQ(ORVDObjectTagClone(original), nullptr) << tag;
    // Armed again because the clone above has already used up the count.
    orvd_record_alloc_fail_after(tag * per_tag);
    EXPECT_EQ(ORVDObjectTagArrayClone(elements, 3), nullptr) << tag;
  }
  // A negative count turns the failures off, otherwise they would carry over into later
  // allocations.
  orvd_record_alloc_fail_after(-1);
  ORVDObjectTagFree(original);
}

// The process dump prints the nested file dump between its own start and end lines. The whole list
// is compared, so an extra, missing or reordered line fails the test.
TEST(SensorObjectDumps, FileAndProcessLinesInOrder) {
  orvd_object_process_t *p = full_process();
  LogCapture capture;
  orvd_log_mask = 0xff;
  ORVDObjectProcessDump(p);
  const std::vector<std::string> expected = {
      "[PROCOBJ] version=1, pid=42, tid=0, ppid=1, sid=0, name=bash, cmdline=\"bash -c true\", "
      "cid=container",
      "[PROCOBJ] ctime=0, mtime=0, ruid=0, rgid=0, rusername=alice, rgroupname=staff, euid=0, "
      "egid=0, eusername=root, egroupname=root",
      "[PROCOBJ] Dump process image file start",
      "[FILEOBJ] version=1, size=4096, flags=0x00000011, uid=0, gid=10, username=root, "
      "groupname=wheel, ctime=1, mtime=2, path=/bin/bash",
      "[FILEOBJ] md5=A0A1A2A3A4A5A6A7A8A9AAABACADAEAF, "
      "sha1=0102030405060708090A0B0C0D0E0F1011121314, "
      "sha256=E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF",
      "[PROCOBJ] Dump process image file end",
  };
  EXPECT_EQ(debug_texts(capture), expected);
  ORVDObjectProcessFree(p);
}

// A missing text prints as (null), while a missing digest prints nothing after its equals sign.
TEST(SensorObjectDumps, AbsentDigestsAndTextsPrintEmptyAndPlaceholder) {
  orvd_object_file_t *f = ORVDObjectFileAlloc();
  LogCapture capture;
  orvd_log_mask = 0xff;
  ORVDObjectFileDump(f);
  const std::vector<std::string> expected = {
      "[FILEOBJ] version=1, size=0, flags=0x00000000, uid=0, gid=0, username=(null), "
      "groupname=(null), ctime=0, mtime=0, path=(null)",
      "[FILEOBJ] md5=, sha1=, sha256=",
  };
  EXPECT_EQ(debug_texts(capture), expected);
  ORVDObjectFileFree(f);
}

TEST(SensorObjectDumps, MemoryAboveFourGiBShowsFullValues) {
  orvd_object_memory_t *m = full_memory();
  // Without a file each dump is exactly three lines, which fixes the indexes used below. The file
  // is freed before the pointer is cleared, since the record's own free could no longer reach it.
  ORVDObjectFileFree(m->file);
  m->file = nullptr;
  LogCapture capture;
  orvd_log_mask = 0xff;
  ORVDObjectMemoryDump(m);
  // Small values are padded to eight hex digits, large ones print in full. The second dump begins
  // at texts[3].
  m->start = 0x1000;
  ORVDObjectMemoryDump(m);
  const std::vector<std::string> texts = debug_texts(capture);
  // Two dumps of three lines each: the start and end markers appear even when there is no file
  // between them.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0],
            "[MemObject] version=1, start=0x7f0000001000, end=0x7f0000002000, "
            "flags=0x100000005, type=1, mode=7");
  EXPECT_EQ(texts[1], "[MemObject] dump memory file object start");
  EXPECT_EQ(texts[2], "[MemObject] dump memory file object end");
  EXPECT_NE(texts[3].find("start=0x00001000,"), std::string::npos);  // the visible shape stays
  ORVDObjectMemoryFree(m);
}

// The number in TagObj-0 and TagObj-1 is the position in the list, counted from 0, and not the
// event id, which starts at 1 here.
TEST(SensorObjectDumps, NetConnDnsApiCallAndTagLines) {
  orvd_object_netconn_t *n = full_netconn();
  orvd_object_dnsquery_t *q = full_dnsquery();
  orvd_object_apicall_t *a = full_apicall();
  free(a->args[1]);
  // Cleared so that the record's free does not release the argument a second time. The dump leaves
  // a null argument out but keeps the numbering, so args[2] follows args[0].
  a->args[1] = nullptr;
  orvd_object_tag *tags = tag_list(2);
  LogCapture capture;
  orvd_log_mask = 0xff;
  ORVDObjectNetConnDump(n);
  ORVDObjectDNSQueryDump(q);
  ORVDObjectAPICallDump(a);
  ORVDObjectTagDump(tags);
  const std::vector<std::string> expected = {
      "[NetConnObj] version=1, family=2, protocol=6, localPort=1234, remotePort=443, "
      "localAddr=10.0.0.1, remoteAddr=192.0.2.7",
      "[DNSQueryObj] version=1, queryPath=example.org",
      "[APICallObject] version=1, apiType=1, apiId=2, hookNum=3, apiName=open, rv=0",
      "[APICallObject] args[0]=arg0",
      "[APICallObject] args[2]=arg2",
      "[APICallObject] args[3]=arg3",
      "[APICallObject] args[4]=arg4",
      "[APICallObject] args[5]=arg5",
      "[TagObject] Dump tag object start",
      "[TagObj-0] version=2, evtID=1, evtName=event-1, provider=provider, cves=CVE-2020-0001, "
      "mitreTactics=TA0001, mitreTechniques=T1059, extraData={}, behaviorType=exec, action=10, "
      "rating=2",
      "[TagObj-1] version=2, evtID=2, evtName=event-2, provider=provider, cves=CVE-2020-0001, "
      "mitreTactics=TA0001, mitreTechniques=T1059, extraData={}, behaviorType=exec, action=20, "
      "rating=3",
      "[TagObject] Dump tag object end",
  };
  EXPECT_EQ(debug_texts(capture), expected);
  ORVDObjectNetConnFree(n);
  ORVDObjectDNSQueryFree(q);
  ORVDObjectAPICallFree(a);
  ORVDObjectTagFree(tags);
}

TEST(SensorObjectDumps, NothingWithoutDebugPriority) {
  orvd_object_process_t *p = full_process();
  orvd_object_memory_t *m = full_memory();
  orvd_object_tag *t = tag_list(1);
  LogCapture capture;
  // Bits 0 to 6 are set and bit 7, the one for debug priority, is not, so the dumps have nothing
  // to print.
  orvd_log_mask = 0x7f;
  ORVDObjectProcessDump(p);
  ORVDObjectMemoryDump(m);
  ORVDObjectTagDump(t);
  ORVDObjectFileDump(nullptr);
  EXPECT_TRUE(capture.messages().empty());
  ORVDObjectProcessFree(p);
  ORVDObjectMemoryFree(m);
  ORVDObjectTagFree(t);
}

TEST(ObjectCommon, UninitFreesDataAndPluginThroughTheirFunctions) {
  // Static because the lambda below has to convert to a plain function pointer and so cannot
  // capture a local variable.
  static int data_frees = 0;
  orvd_object_common header = {};
  EXPECT_TRUE(ORVDObjectCommonInit(&header, 1));
  EXPECT_EQ(header.version, 1u);
  header.data = malloc(8);
  header.data_free = [](void *data) {
    ++data_frees;
    free(data);
  };
  header.plugin = static_cast<EZIOPlugIn *>(calloc(1, sizeof(EZIOPlugIn)));  // no cf_Free
  ORVDObjectCommonUninit(&header);
  EXPECT_EQ(data_frees, 1);
  // Uninit also clears the pointers it released, so the header can be given new data, as happens
  // next.
  EXPECT_EQ(header.data, nullptr);
  EXPECT_EQ(header.plugin, nullptr);
  header.data = malloc(8);  // no data_free: free()
  ORVDObjectCommonUninit(&header);
  // A null header is ignored here, while Init reports it by returning false.
  ORVDObjectCommonUninit(nullptr);
  EXPECT_FALSE(ORVDObjectCommonInit(nullptr, 1));
}

}  // namespace
