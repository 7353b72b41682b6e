/*
 * Checks the life cycle and log output of network and DNS query events: allocation with a version
 * already set, release of everything attached to them, and the exact lines their dumps write. The
 * free functions take over the heap parts, so a test attaches parts and then frees just the event.
 * Dump output depends on the global orvd_log_mask, and LogCapture collects what gets through for
 * comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "orvd_sensor_records.h"
#include "record_log_lines.h"
#include "sensor_fixtures.h"

namespace {

TEST(NetworkEvents, AllocateInitialisedAndFreeEveryPart) {
  orvd_network_event_t *network = ORVDNetworkEventAlloc();
  orvd_dnsquery_event_t *dns = ORVDDNSQueryEventAlloc();
  ASSERT_NE(network, nullptr);
  ASSERT_NE(dns, nullptr);
  EXPECT_EQ(network->header.version, 1u);
  EXPECT_EQ(dns->header.version, 1u);
  set_header(&network->header);
  // Heap-allocated because freeing the event is expected to release the plugin too; a static or
  // stack object could not be handed over here.
  network->header.plugin = static_cast<EZIOPlugIn *>(calloc(1, sizeof(EZIOPlugIn)));
  network->subject = full_process();
  network->object = full_netconn();
  network->tag = tag_list(2);
  set_header(&dns->header);
  dns->subject = full_process();
  dns->object = full_dnsquery();
  dns->tag = tag_list(1);
  ORVDNetworkEventFree(network);  // ASan: nothing left behind
  ORVDDNSQueryEventFree(dns);
  ORVDNetworkEventFree(nullptr);
  ORVDDNSQueryEventFree(nullptr);
}

TEST(NetworkEvents, DumpsKeepTheNetworkPrefixForDnsQueries) {
  orvd_network_event_t *network = ORVDNetworkEventAlloc();
  orvd_dnsquery_event_t *dns = ORVDDNSQueryEventAlloc();
  set_header(&dns->header);
  dns->object = full_dnsquery();
  {
    // Each capture has its own block, so the lines of one dump are not mixed with those of the
    // other.
    LogCapture capture;
    orvd_log_mask = 0xff;
    ORVDNetworkEventDump(network);
    // Nothing was attached to this event, so the headings appear with no lines beneath them and
    // the uuid prints empty.
    const std::vector<std::string> expected = {
        "Dump ORVD network event start",
        "[NetworkEvt] version=1, uuid=, opType=0x00000000, opTime=0",
        "[NetworkEvt] dump network event subject:",
        "[NetworkEvt] dump network event object:",
        "[NetworkEvt] dump network event tag:",
        "Dump ORVD network event end",
    };
    EXPECT_EQ(logged_texts(capture.messages()), expected);
  }
  {
    LogCapture capture;
    orvd_log_mask = 0xff;
    ORVDDNSQueryEventDump(dns);
    const std::vector<std::string> expected = {
        "Dump ORVD DNS query event start",
        "[NetworkEvt] version=1, uuid=vm-uuid-1, opType=0x00000010, opTime=123456789",
        "[NetworkEvt] dump DNS query event subject:",
        "[NetworkEvt] dump DNS query event object:",
        "[DNSQueryObj] version=1, queryPath=example.org",
        "[NetworkEvt] dump DNS query event tag:",
        "Dump ORVD DNS query event end",
    };
    EXPECT_EQ(logged_texts(capture.messages()), expected);
  }
  LogCapture quiet;
  // Clearing bit 0x80 of 0xff is enough to silence both dumps.
  orvd_log_mask = 0x7f;
  ORVDNetworkEventDump(network);
  ORVDDNSQueryEventDump(dns);
  EXPECT_TRUE(quiet.messages().empty());
  ORVDNetworkEventFree(network);
  ORVDDNSQueryEventFree(dns);
}

}  // namespace
