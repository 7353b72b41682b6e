/* Packet filters: the elements of the packet engine, the rules they become,
 * the automatic rules of the driver, and the micro tables and settings
 * derived from them. */
#ifndef KXX_CFG_PACKET_H
#define KXX_CFG_PACKET_H

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parser modes 4 (packet engine), 5 (inside a PacketFilter), 9 (inside a UserList). */
void parsePacketFilter(pinfo *p, const char *name, const char **attributes);
void parsePacketRule(pinfo *p, const char *name, const char **attributes);
void parseUserList(pinfo *p, const char *name, const char **attributes);

/* 1 when the rule stops TCP traffic to one of the ports of the
 * comma-separated list on that endpoint, else 0. */
int ruleFilters3bPortList(pinfo *p, const kxx_packet_rule *rule, const kxx_endpoint *endpoint, const char *list);

/* Reads the next number of a comma-separated port list at *at (base prefix
 * allowed) and moves *at past it; an item with trailing characters reports
 * message and is still used. 0 at the end of the list. */
int kxc_next_port_item(pinfo *p, const char **at, const char *message, unsigned long *port);

/* The DHCP pair that lets the client through while the agent is offline. */
void add_antiAgentOffLine_DHCPClient(pinfo *p, int frame_type, int client_port, int server_port);

#ifdef __cplusplus
}
#endif

#endif
