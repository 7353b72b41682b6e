/* pinfo: the single parse state of one compilation. The XML handlers fill it,
 * the driver turns it into the three root records of the file. */
#ifndef KXX_CFG_PINFO_H
#define KXX_CFG_PINFO_H

#include <expat.h>
#include <stdint.h>

#include "cfg_maps.h"
#include "kxx_format.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KXC_TAGS 16
#define KXC_CONTENT_TYPES 256
#define KXC_OPCODES 249
#define KXC_PAYLOAD_BLOCK_SIZE 122

/* The longest single token of a policy (a comment, a start tag with its
 * attribute values, a line of text): far beyond any real policy, and small
 * enough that reading one costs little time and memory. */
#define KXC_TOKEN_BOUND (1 << 20)
/* Room for the lines gathered while one long token is open: the bound and
 * one more line. */
#define KXC_GATHER_ROOM (KXC_TOKEN_BOUND + 1024)

/* Parser modes. */
enum kxc_mode {
    KXC_MODE_TOP = 0,
    KXC_MODE_TYPEDEF = 1,
    KXC_MODE_CODE = 2,
    KXC_MODE_PAYLOAD_FILTER = 3,
    KXC_MODE_PACKET_ENGINE = 4,
    KXC_MODE_PACKET_RULE = 5,
    KXC_MODE_CONTENT_TYPE = 6,
    KXC_MODE_LOGGING_POLICY = 7,
    KXC_MODE_UNUSED = 8,
    KXC_MODE_USER_LIST = 9,
};

/* Block flags. */
#define KXC_IN_RULE 0x01
#define KXC_EVENT_RULE 0x02
#define KXC_IN_TYPEDEF 0x04
#define KXC_IN_CHOICE 0x08
#define KXC_LIMIT_PENDING 0x10
#define KXC_DEBUG_LOGGING 0x20

/* Instruction opcodes the parser and the driver write themselves. */
#define KXC_OP_BREAK 0x01
#define KXC_OP_JUMP 0x40
#define KXC_OP_LABEL_JUMP 0x42
#define KXC_OP_DRULE_ALLOC 0x57
#define KXC_OP_DRULE_ADD 0x61

/* Type-program word codes the driver and the end handler write. */
#define KXC_TW_CODE_LINK 30
#define KXC_TW_LABEL_JUMP 35
#define KXC_TW_INDEX_JUMP 36
#define KXC_TW_LIMIT_END 41
#define KXC_TW_RETURN 55

/* A growable array: items, count in use, capacity (both in items). */
typedef struct kxc_array {
    void *items;
    int32_t count;
    int32_t capacity;
} kxc_array;

/* One open control construct: {kind, first index, second index}, and the
 * construct's own label id (a for holds two: break, then continue + 1). */
typedef struct kxc_control {
    int32_t kind;
    int32_t first;
    int32_t second;
    int32_t label;
} kxc_control;
#define KXC_CONTROL_IF 37
#define KXC_CONTROL_FOR 38

/* Counter numbers a tag's counter table holds (0x1fff is the highest). */
#define KXC_COUNTER_TABLE 0x2000

/* What a pattern tag collects beside its rule list. */
typedef struct kxc_tag_state {
    int32_t init_count;         /* init rules */
    int32_t counter_count;      /* counter numbers handed out */
    int32_t counter_rule_count; /* rules whose code runs startcount */
    int32_t *counter_table;     /* counter number to index in the rule list, -1 none */
} kxc_tag_state;

typedef struct pinfo {
    XML_Parser parser;
    int32_t error_count;
    int32_t mode;
    uint16_t block_depth;
    uint8_t block_flags;
    char *pending_text;
    size_t pending_text_len;
    int32_t input_refused; /* the reading stopped at a refused token */
    char *gathered;        /* KXC_GATHER_ROOM bytes of input gathered for the parser */
    char *text_in_work; /* the text being assembled; a run that ends there still frees it */

    /* Payload filters. */
    int32_t filter_count; /* kept definitions; index 0 reserved */
    kxc_array filter_defs; /* kxx_filter_def */
    int32_t current_tag;
    int32_t rule_count;
    int32_t counter_pending;
    int32_t rule_id_counter;
    /* The rules of each pattern tag: count is the tag's rule count, and the
     * rule being defined sits at index count until its end counts it. */
    kxc_array tag_rules[KXC_TAGS];
    kxc_tag_state tags[KXC_TAGS];
    int32_t highest_tag;         /* highest tag a rule used */
    int32_t counter_pending_tag; /* tag of the rule whose startcount is pending */
    int32_t rule_is_event;       /* the open rule is an event rule */
    int32_t rule_startcount;     /* the open rule's code ran startcount */
    int32_t has_init_rules;

    /* Code. */
    kxc_array subops;  /* kxx_subop */
    kxc_array typetab; /* kxx_type_word */
    kxc_control *control_stack;
    int32_t control_count;
    int32_t control_capacity;
    int32_t code_block_start;
    int32_t default_endian; /* lexer types: 0 none, 1 little, 3 big */
    int32_t loop_start;     /* lexer types: position after the open loop word, 0 none */
    int32_t exec_word;      /* lexer types: position of the open exec's code link */
    int32_t rule_code_start;
    int32_t highest_jump_target;
    int32_t opbar[KXC_OPCODES]; /* parser modes in which each opcode is refused */

    /* Text instruction language. */
    int32_t pragma_tag;  /* tag chosen by the tag pragmas; a filter's end returns it to 0 */
    int32_t next_label;  /* last label id handed out (cfg_labels.h) */
    smap *subs;          /* subroutine name to its first instruction */
    smap *conn_vars;     /* connection variable name to content type << 16 | slot */
    smap *global_vars;   /* global variable name to its number */
    smap *variables;     /* every variable name, of every kind */

    /* The payload filter being parsed. */
    int32_t filter_state;      /* default rule state */
    int32_t filter_cmask;      /* default rule nibbles */
    int32_t filter_ctest;
    int32_t extended_patterns; /* extended patterns of the filter so far */
    kxc_array filter_names;    /* char *: the names the filters map points at */

    /* Name maps. */
    smap *parsemap;      /* operand-typed instruction names */
    imap *labels;        /* code labels to instruction index */
    imap *type_labels;   /* type-program labels to word index */
    smap *types;         /* type name to type index */
    imap *context_ids;   /* context id to index */
    smap *context_names; /* context name to index */
    imap *interface_ids; /* interface number to record position */
    fltmap *filters;
    smap *events;        /* event name to event number (from 1) */
    char **event_names;  /* in definition order */
    int32_t event_count;
    int32_t event_capacity;

    /* Payload-matching tables. */
    kxc_array contexts;      /* kxx_context; index 0 reserved */
    int32_t current_context; /* index of the open context, 0 when none was stored */
    kxc_array event_rules;   /* kxx_event_rule */
    kxc_array class_tables;  /* kxx_class_table */
    kxc_array bp_patterns;   /* kxx_bp_pattern */
    kxc_array hp_tables;     /* kxx_hp_table */
    uint8_t *byte_pool;
    int32_t byte_pool_len;
    int32_t log_bands[KXX_LOG_BANDS];
    uint8_t payload_block[KXC_PAYLOAD_BLOCK_SIZE];
    kxx_first_byte_table first_byte_a;
    kxx_first_byte_table first_byte_b;
    int32_t global_var_count;

    /* Content types. */
    int32_t content_type_count; /* internal content types, 0 never assigned */
    int32_t current_content_type;
    int32_t port_run_start;
    kxx_contype *contypes;
    int32_t contype_count;
    imap *content_type_ids; /* external id to internal content type */
    ctmap *port_runs;
    uint8_t ct_flags[KXC_CONTENT_TYPES];
    uint16_t ct_port_count[KXC_CONTENT_TYPES];
    int32_t ct_virtual_port[KXC_CONTENT_TYPES];
    int32_t ct_first_record[KXC_CONTENT_TYPES];
    int32_t fdef_count[KXC_CONTENT_TYPES];
    int32_t conn_var_count[KXC_CONTENT_TYPES];
    int32_t apptype_index[KXC_CONTENT_TYPES];
    int32_t ct_run_emptied; /* a conType without ctype emptied the list in this run */
    int32_t ct_refused;     /* the open content type was refused: its children define nothing */

    /* Dynamic ports. */
    int32_t next_virtual_port;
    smap *dynamic_referenced; /* name to virtual port number */
    smap *dynamic_defined;
    imap *virtual_ports;      /* virtual port number to kxm_id */
    kxc_array dynamic_port_pairs; /* int32 words, two per pair */

    /* Packet-filter tables. */
    kxc_array interfaces; /* kxx_interface, in definition order */
    int32_t highest_interface;
    int32_t udp_stateful_off;
    int32_t default_interface_used;
    kxc_array packet_rules;
    kxc_array schedules;
    kxc_array macs;
    kxc_array port_ranges;
    kxc_array ip_ranges;
    kxc_array ip_masks;
    kxc_array users;
    kxc_array user_lists; /* {first index, count} pairs */
    uint8_t *packet_bytes;
    int32_t packet_bytes_len;
    kxc_array log_policies; /* kxx_log_policy */

    /* Special system settings. */
    char *manager_port;
    char *agent_port;
    int32_t security_posture;
    int32_t failure_handling_mode;
    int32_t log_rules;
    int32_t ignore_status[3];
    int32_t force_allow_dhcp_dns;
    int32_t force_allow_icmp_t3c4;

    /* Set by a policy rule to cancel the automatic port rules. */
    int32_t cancel_agent_port_rules;
    int32_t cancel_manager_port_rules;

    /* Packet filters being read: the named lists and the open rule or list. */
    imap *ip_list_ids;    /* IpList id to index in ip_lists */
    imap *mac_list_ids;   /* MacList id to index in mac_lists */
    imap *port_list_ids;  /* PortList id to index in port_lists */
    imap *schedule_ids;   /* Schedule id to schedule index */
    imap *user_list_ids;  /* UserList id to index in user_lists */
    kxc_array ip_lists;   /* kxx_ip_list */
    kxc_array mac_lists;  /* kxx_mac_list */
    kxc_array port_lists; /* kxx_port_list */
    int32_t rule_dropped; /* the open PacketFilter is left out in guest mode */
    int32_t icmp_adjust;  /* the open rule asks for the solicited-ICMP adjustment */
    kxx_packet_rule dropped_rule; /* where a left-out rule's children are read */
    int32_t user_list_first;
    int32_t user_list_id;
    int32_t user_list_named;

    /* The compilation being filled. */
    kxx_config *config;
} pinfo;

/* Diagnostic context read by errf and notef. */
typedef struct kxc_erfu {
    char *filter;
    char *apptype;
    char *context;
    uint32_t rule;
} kxc_erfu;

extern pinfo kxc_pinfo;
extern kxc_erfu erfu;

#ifdef __cplusplus
}
#endif

#endif
