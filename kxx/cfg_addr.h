/* Readers of the address, port, MAC and hour-of-week texts of packet filters
 * and logging policies. The list readers append entries to the tables of the
 * parse state and fill a descriptor; every problem is reported with errf and
 * reading goes on. */
#ifndef KXX_CFG_ADDR_H
#define KXX_CFG_ADDR_H

#include <stdint.h>

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KXC_SCHEDULE_BITS 168

/* A comma-separated list of IPv4 and IPv6 items: addresses, ranges a-b,
 * a/N and a/dotted-mask. */
void parseIpv4List(pinfo *p, const char *text, kxx_ip_list *list);

/* One address (IPv6 when the text holds ':'): 16 address and 16 mask bytes
 * in the table encoding. Returns the text after the address, or null after
 * an error or at the end of an IPv6 text. */
const char *parseIp(pinfo *p, const char *text, uint8_t address[16], uint8_t mask[16]);
/* Numeric values; '*' fields give address and mask byte 0. Null when the
 * address is rejected. */
const char *parseIpv4(pinfo *p, const char *text, uint32_t *address, uint32_t *mask);
/* Network order; the mask is all ones. Returns the text at a '-' or '/',
 * null at the end of the text or after an error. */
const char *parseIpv6(pinfo *p, const char *text, uint8_t address[16], uint8_t mask[16]);

void parsePortList(pinfo *p, const char *text, kxx_port_list *list);
void parseMacList(pinfo *p, const char *text, kxx_mac_list *list);
/* One MAC address up to the next ',' or the end; returns where it stopped. */
const char *parseMac(pinfo *p, const char *text, kxx_mac *mac);

/* An hourOfWeek text of 168 '0' and '1' characters into a 21-byte bitmap. */
void schedattr(pinfo *p, const char *text, uint8_t bitmap[21]);
/* Appends a schedule record read from text and returns its index (from 1;
 * record 0 is the reserved zero record). */
int32_t kxc_add_schedule(pinfo *p, const char *text);

#ifdef __cplusplus
}
#endif

#endif
