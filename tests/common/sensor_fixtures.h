// Fully populated sensor objects: every owned text and sub-object set, so a
// free that misses one shows up as a leak under ASan.
#ifndef TESTS_COMMON_SENSOR_FIXTURES_H
#define TESTS_COMMON_SENSOR_FIXTURES_H

#include <stdlib.h>
#include <string.h>

#include <string>

#include "orvd_sensor_records.h"

// Returns a malloc'ed block, owned by the caller, whose bytes count up from first and wrap after
// 0xFF. Sixteen bytes from 0xA0 run to 0xAF, which makes a missing or shifted byte easy to see in
// a dump.
inline uint8_t *digest_block(size_t size, uint8_t first) {
  auto *block = static_cast<uint8_t *>(malloc(size));
  for (size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(first + i);
  return block;
}

// Every text and digest is a heap block of its own, because ORVDObjectFileFree releases them along
// with the record.
inline orvd_object_file_t *full_file(const char *path = "/bin/ls") {
  orvd_object_file_t *f = ORVDObjectFileAlloc();
  f->size = 4096;
  f->flags = 0x11;
  f->path = strdup(path);
  f->uid = 0;
  f->gid = 10;
  f->username = strdup("root");
  f->groupname = strdup("wheel");
  f->ctime = 1;
  f->mtime = 2;
  f->md5 = digest_block(ORVD_OBJECT_MD5_SIZE, 0xA0);
  f->sha1 = digest_block(ORVD_OBJECT_SHA1_SIZE, 0x01);
  f->sha256 = digest_block(ORVD_OBJECT_SHA256_SIZE, 0xE0);
  return f;
}

// The image is a complete file record that belongs to the process and goes with it. Fields not set
// here, such as tid and sid, stay zero from the allocator, and the dump test expects them so.
inline orvd_object_process_t *full_process(int pid = 42) {
  orvd_object_process_t *p = ORVDObjectProcessAlloc();
  p->pid = pid;
  p->ppid = 1;
  p->cid = strdup("container");
  // The name is stored inside the record itself, so it is copied in and needs no free.
  strcpy(p->name, "bash");
  p->cmdline = strdup("bash -c true");
  p->image = full_file("/bin/bash");
  p->rusername = strdup("alice");
  p->rgroupname = strdup("staff");
  p->eusername = strdup("root");
  p->egroupname = strdup("root");
  return p;
}

inline orvd_object_netconn_t *full_netconn() {
  orvd_object_netconn_t *n = ORVDObjectNetConnAlloc();
  n->family = 2;
  n->protocol = 6;
  n->localPort = 1234;
  n->remotePort = 443;
  n->localAddr = strdup("10.0.0.1");
  n->remoteAddr = strdup("192.0.2.7");
  return n;
}

inline orvd_object_dnsquery_t *full_dnsquery() {
  orvd_object_dnsquery_t *q = ORVDObjectDNSQueryAlloc();
  q->queryPath = strdup("example.org");
  return q;
}

inline orvd_object_memory_t *full_memory() {
  orvd_object_memory_t *m = ORVDObjectMemoryAlloc();
  // Start, end and flags all need more than 32 bits, so a dump that cuts them short shows: the
  // flags would come out as 5.
  m->start = 0x7f0000001000ull;
  m->end = 0x7f0000002000ull;
  m->flags = 0x100000005ull;
  m->type = 1;
  m->mode = 7;
  m->file = full_file("/lib/libc.so");
  return m;
}

inline orvd_object_apicall_t *full_apicall() {
  orvd_object_apicall_t *a = ORVDObjectAPICallAlloc();
  a->apiType = 1;
  a->apiId = 2;
  a->hookNum = 3;
  a->apiName = strdup("open");
  for (int i = 0; i < ORVD_OBJECT_APICALL_ARGS; ++i)
    a->args[i] = strdup(("arg" + std::to_string(i)).c_str());
  a->rv = strdup("0");
  return a;
}

// Action and rating are derived from the id, so tags in a list differ in their numbers too: id 2
// gives action 20 and rating 3.
inline orvd_object_tag *full_tag(uint32_t id) {
  orvd_object_tag *t = ORVDObjectTagAlloc();
  t->evtID = id;
  t->evtName = strdup(("event-" + std::to_string(id)).c_str());
  t->provider = strdup("provider");
  t->cves = strdup("CVE-2020-0001");
  t->mitreTactics = strdup("TA0001");
  t->mitreTechniques = strdup("T1059");
  t->extraData = strdup("{}");
  t->behaviorType = strdup("exec");
  t->action = id * 10;
  t->rating = id + 1;
  return t;
}

// Tags with ids first, first + 1, ... linked in that order.
inline orvd_object_tag *tag_list(int count, uint32_t first = 1) {
  orvd_object_tag *head = nullptr;
  // Built from the back, each new tag going in front of the list: count 3 and first 7 make 9, 8,
  // then 7, and the head is 7. A count of zero gives null.
  for (int i = count - 1; i >= 0; --i) {
    orvd_object_tag *t = full_tag(first + i);
    t->next = head;
    head = t;
  }
  return head;
}

// Overwrites data without freeing it, so the header must not own a block yet. The 16 bytes are
// left uninitialised and only serve as something to release.
inline void set_header(orvd_object_common *h) {
  h->opType = 0x10;
  h->opTime = 123456789;
  strcpy(h->uuid, "vm-uuid-1");
  h->data = malloc(16);
}

#endif
