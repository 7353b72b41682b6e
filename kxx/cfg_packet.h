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

/* The address attributes of an endpoint (or a logging-policy field); each
 * may be null. */
typedef struct kxc_address_attributes {
    const char *ip, *from, *to, *mask, *list_id;
} kxc_address_attributes;
/* Combines them into one address-list text, or takes the named list, and
 * fills the descriptor. */
void kxc_read_addresses(pinfo *p, const kxc_address_attributes *a, kxx_ip_list *list);

/* The named lists; 0 when the id names none. */
int kxc_find_mac_list(pinfo *p, int id, kxx_mac_list *list);
int kxc_find_port_list(pinfo *p, int id, kxx_port_list *list);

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
