/*
 * Allocates, frees and dumps network and DNS-query sensor events. Each function passes its event
 * type to a shared helper. Free and dump also pass the matching object routine, a connection or a
 * DNS query, and dump adds a style that sets the two kinds apart in the log.
 */
#include "orvd_sensor_records.h"
#include "sensor_event_dump.h"
#include "sensor_event_parts.h"

namespace {
const SensorEventDumpStyle kNetwork = {"[NetworkEvt]", "network"};
// The DNS-query event's lines carry the network event's prefix.
const SensorEventDumpStyle kDnsQuery = {"[NetworkEvt]", "DNS query"};
}  // namespace

extern "C" {

orvd_network_event_t *ORVDNetworkEventAlloc(void) {
  return sensor_event_alloc<orvd_network_event_t>();
}

void ORVDNetworkEventFree(orvd_network_event_t *event) {
  sensor_event_free_parts(event, ORVDObjectNetConnFree);
}

void ORVDNetworkEventDump(const orvd_network_event_t *event) {
  sensor_event_dump_parts(kNetwork, event, ORVDObjectNetConnDump);
}

orvd_dnsquery_event_t *ORVDDNSQueryEventAlloc(void) {
  return sensor_event_alloc<orvd_dnsquery_event_t>();
}

void ORVDDNSQueryEventFree(orvd_dnsquery_event_t *event) {
  sensor_event_free_parts(event, ORVDObjectDNSQueryFree);
}

void ORVDDNSQueryEventDump(const orvd_dnsquery_event_t *event) {
  sensor_event_dump_parts(kDnsQuery, event, ORVDObjectDNSQueryDump);
}
}
