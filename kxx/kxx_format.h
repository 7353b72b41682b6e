/* Compiled filter file: the records a compilation is made of and the byte
 * layout every loader of the file shares. Integers are little-endian; every
 * pointer field is 8 bytes and is meaningless in the file itself. */
#ifndef KXX_FORMAT_H
#define KXX_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KXX_MAGIC 0xacfeedacu
#define KXX_REVISION 5059
#define KXX_MARK_SIZE 8
#define KXX_TRAILER_SIZE 4
#define KXX_SETTINGS_SLOTS 1024
#define KXX_INTERFACE_MAP_BITS 31
#define KXX_PATTERN_SETS 16
#define KXX_LOG_BANDS 9
#define KXX_APPTYPES 256
#define KXX_DIGEST_SIZE 20
/* Bytes the header rewrite replaces once the digest is known. */
#define KXX_HEADER_REWRITE_SIZE 48

/* Item sizes of the arrays the file layout names. */
#define KXX_MICRO_TABLE_SIZE 16416
#define KXX_LOG_POLICY_SIZE 512
#define KXX_CONTYPE_SIZE 36
#define KXX_INTERFACE_SIZE 56
#define KXX_PACKET_RULE_SIZE 144
#define KXX_SCHEDULE_SIZE 24
#define KXX_MAC_SIZE 10
#define KXX_PORT_RANGE_SIZE 4
#define KXX_IP_RANGE_SIZE 36
#define KXX_IP_MASK_SIZE 36
#define KXX_CONTEXT_SIZE 40
#define KXX_FIRST_BYTE_SIZE (32 * 256)
#define KXX_USER_SIZE 16
#define KXX_PAIR_SIZE 8
#define KXX_EVENT_RULE_SIZE 32
#define KXX_SUBOP_SIZE 12
#define KXX_TYPE_WORD_SIZE 8
#define KXX_CLASS_TABLE_SIZE 256
#define KXX_BP_PATTERN_SIZE 1052
#define KXX_HP_TABLE_SIZE 1036
#define KXX_FILTER_DEF_SIZE 104
#define KXX_DENSE_STATE_SIZE 1024
#define KXX_SET_RULE_SIZE 32
#define KXX_SET_RULE_AUX_SIZE 16

/* Records whose fields belong to later parts of the compiler are held as
 * bytes of the right size; their fields replace the bytes, size unchanged. */
/* A micro table: bit n of a set is bit n % 32 of word n / 32. */
typedef struct kxx_micro_table {
    uint32_t protocols[8]; /* 256 IP protocol numbers */
    uint32_t tcp[2048];    /* 65,536 TCP ports */
    uint32_t udp[2048];    /* 65,536 UDP ports */
} kxx_micro_table;
/* One field of a logging policy: a kind and an inclusive range {low, high},
 * or a list descriptor in bytes 8-15. Field 0 (kind 1) carries the frame
 * type in bytes 12-13, the IP protocol in byte 14 and its flags in byte 15. */
#define KXX_LOG_FIELDS 20
typedef struct kxx_log_field {
    uint8_t zero_0[3];
    uint8_t kind;     /* 3 */
    uint8_t zero_4[4];
    uint32_t low;     /* 8 */
    uint32_t high;    /* 12 */
    uint8_t extra[8]; /* 16 */
} kxx_log_field;
/* Policy flags (byte 20). */
#define KXX_LP_PDU 0x01
#define KXX_LP_SYSLOG 0x02
#define KXX_LP_IGNORE 0x04
#define KXX_LP_BYPASS 0x08
/* Record offsets of field 0's frame and protocol selection. */
#define KXX_LP_FRAME_TYPE 36
#define KXX_LP_PROTOCOL 38
#define KXX_LP_SELECT_FLAGS 39 /* 0x40 frame type given, 0x80 protocol given */
#define KXX_LP_SELECT_FLAGS_2 40
typedef struct kxx_log_policy {
    uint16_t id;        /* 0 */
    uint16_t priority;  /* 2 */
    int32_t memory;     /* 4: the attribute divided by 48, -1 when not given */
    int32_t pdu;        /* 8 */
    uint8_t zero_12[8];
    uint8_t flags;      /* 20: KXX_LP_* */
    uint8_t zero_21[3];
    kxx_log_field fields[KXX_LOG_FIELDS]; /* 24 */
    uint32_t field_count; /* 504 */
    uint8_t zero_508[4];
} kxx_log_policy;
/* A content-type port record: one port range of a content type or one SSL
 * decryption setting. */
typedef struct kxx_contype {
    uint32_t low_port;    /* 0; a dynamic port's extra record: its virtual number */
    uint32_t high_port;   /* 4 */
    int32_t interfaces;   /* 8: interface mask, -1 by default */
    uint32_t specific_ip; /* 12: host order, 0 when absent */
    uint8_t flags;        /* 16: KXX_CT_* */
    uint8_t flags2;       /* 17: KXX_CT2_* */
    uint16_t icmp_type;   /* 18 */
    int32_t ssl_id;       /* 20 */
    uint16_t content_type; /* 24: internal content type */
    uint16_t zero_26;
    int32_t fwd_init;     /* 28: first instruction of the forward init code, 0 none */
    int32_t bwd_init;     /* 32: the same for the backward init code */
} kxx_contype;
#define KXX_CT_SSL 0x01
#define KXX_CT_INBOUND 0x02
#define KXX_CT_TCP 0x04
#define KXX_CT_UDP 0x08
#define KXX_CT_ICMP_TYPE 0x10
#define KXX_CT_TAG0_RULE 0x20
#define KXX_CT_TAG1_RULE 0x40
#define KXX_CT_SSL_UM_KEY 0x80
#define KXX_CT2_MANY_PORTS 0x01 /* more than 10,000 ports */
#define KXX_CT2_HTTP_RPQ 0x02   /* named "http rpq" */
typedef struct kxx_interface { int32_t words[14]; } kxx_interface;
/* An hour-of-week bitmap: bit i of hours[i / 8] for hour i. Index 0 of the
 * table is reserved and zero. */
typedef struct kxx_schedule {
    uint8_t hours[21];
    uint8_t reserved_21[3];
} kxx_schedule;
/* A MAC address: length bytes of address (at most 7 filled). */
typedef struct kxx_mac {
    uint16_t length;
    uint8_t address[8];
} kxx_mac;
typedef struct kxx_port_range {
    uint16_t low;
    uint16_t high;
} kxx_port_range;
/* Addresses: IPv4 as its numeric value, a little-endian 32-bit integer in the
 * first four bytes; IPv6 as its 16 bytes in network order. */
#define KXX_IP_V6 0x01
typedef struct kxx_ip_range {
    uint8_t first[16];
    uint8_t last[16];
    uint8_t flags; /* KXX_IP_V6 */
    uint8_t reserved_33[3];
} kxx_ip_range;
typedef struct kxx_ip_mask {
    uint8_t address[16];
    uint8_t mask[16];
    uint8_t flags; /* KXX_IP_V6 */
    uint8_t reserved_33[3];
} kxx_ip_mask;
/* List descriptors: first index into a table and the entries counted. */
typedef struct kxx_ip_list {
    int32_t mask_first;
    int32_t mask_count;
    int32_t range_first;
    int32_t range_count;
} kxx_ip_list;
typedef struct kxx_port_list {
    int32_t first;
    int32_t count;
} kxx_port_list;
typedef struct kxx_mac_list {
    int32_t first;
    int32_t count;
} kxx_mac_list;
/* The users of a rule: first index in users and the count. */
typedef struct kxx_user_list {
    int32_t first;
    int32_t count;
} kxx_user_list;

/* One end of a packet rule. */
#define KXX_EP_IP_NOT 0x01
#define KXX_EP_MAC_NOT 0x02
#define KXX_EP_PORT_NOT 0x04
typedef struct kxx_endpoint {
    kxx_ip_list ips;
    kxx_port_list ports;
    kxx_mac_list macs;
    uint8_t negations; /* KXX_EP_* */
    uint8_t reserved_33[3];
} kxx_endpoint;

/* Packet rule flags. */
#define KXX_PR_FLAGS_NOT 0x01
#define KXX_PR_ANY_FLAGS 0x02
#define KXX_PR_NO_ICMP_CODE 0x04
#define KXX_PR_PROTOCOL_NOT 0x08
#define KXX_PR_FRAME_TYPE_NOT 0x10
#define KXX_PR_DIRECTION 0x20
#define KXX_PR_LOGGING 0x40
#define KXX_PR_TYPE_1 0x80
/* Packet rule flags 2. */
#define KXX_PR2_ACTION_5 0x01
#define KXX_PR2_PCAP_HDR 0x02
#define KXX_PR2_LOG_DATA 0x04
#define KXX_PR2_LOG_FIRST_PDU 0x08
#define KXX_PR2_AUTOMATIC 0x10
typedef struct kxx_packet_rule {
    int32_t type;              /* 0 */
    int32_t id;                /* 4 */
    uint16_t protocol;         /* 8 */
    uint16_t protocol2;        /* 10: high byte of a protocol value above 255 */
    int32_t interfaces;        /* 12: bit mask, -1 all */
    uint16_t frame_type;       /* 16 */
    uint8_t reserved_18[2];
    int32_t schedule;          /* 20: 0 none */
    uint8_t reserved_24[4];
    int32_t context;           /* 28: 0 none */
    int32_t action;            /* 32 */
    uint16_t priority;         /* 36 */
    uint8_t reserved_38[2];
    kxx_endpoint source;       /* 40 */
    kxx_endpoint dest;         /* 76 */
    kxx_user_list local_users; /* 112 */
    kxx_user_list remote_users; /* 120 */
    uint16_t icmp_type;        /* 128 */
    uint16_t icmp_code;        /* 130 */
    uint16_t tcp_flags;        /* 132 */
    uint8_t flags;             /* 134: KXX_PR_* */
    uint8_t flags2;            /* 135: KXX_PR2_* */
    int32_t log_pdu_period;    /* 136 */
    uint8_t reserved_140[4];
} kxx_packet_rule;
/* A context definition; index 0 is reserved and zero. */
typedef struct kxx_context {
    int32_t id;              /* 0 */
    int32_t cache;           /* 4 */
    uint8_t zero_8[8];       /* 8 */
    int32_t zero_16;         /* 16 */
    uint32_t pool_offset;    /* 20: on_subtree text, or the table of byvar */
    int32_t first_op;        /* 24: first instruction, 0 without code */
    int32_t on_context;      /* 28: index of the context named by on_context */
    uint32_t var_offset;     /* 32: the variable of byvar */
    uint8_t flags;           /* 36: KXX_CONTEXT_* */
    uint8_t zero_37[3];
} kxx_context;
#define KXX_CONTEXT_ON_UPDATE 0x02
#define KXX_CONTEXT_ON_SUBTREE 0x04
#define KXX_CONTEXT_ON_LOCKED 0x08
typedef struct kxx_first_byte_table { uint8_t bits[256][32]; } kxx_first_byte_table;
/* A user: name and SID as offsets and lengths in packet_bytes (no NUL). */
typedef struct kxx_user {
    int32_t name_offset;
    int32_t name_length;
    int32_t sid_offset;
    int32_t sid_length;
} kxx_user;
typedef struct kxx_pair { int32_t first; int32_t second; } kxx_pair;
typedef struct kxx_event_rule { uint8_t bytes[KXX_EVENT_RULE_SIZE]; } kxx_event_rule;
/* A payload rule: a pattern piece or an init rule in its tag's list, or an
 * event rule (pool_offset holds the event number then). */
typedef struct kxx_rule {
    uint16_t sequence;     /* 0: the filter's sequence within its content type */
    uint8_t content_type;  /* 2: internal content type of the filter */
    uint8_t length;        /* 3: piece length in the byte pool, class codes included */
    uint32_t pool_offset;  /* 4: the piece; an event rule's event number */
    int32_t first_op;      /* 8: first instruction of the rule's code */
    uint16_t dist_min;     /* 12 */
    uint16_t dist_max;     /* 14 */
    uint8_t leading;       /* 16: leading class codes of the piece */
    uint8_t trailing;      /* 17: trailing class codes */
    uint8_t gap;           /* 18: gap class code */
    uint8_t extended;      /* 19: extended pattern number within the filter, 0 plain */
    uint8_t piece_end;     /* 20: end offset of the piece within its chain */
    uint8_t chain_end;     /* 21: end offset of the whole chain */
    uint8_t state;         /* 22 */
    uint8_t zero_23;
    uint16_t counter;      /* 24: counter number, 0 none */
    uint8_t nibbles;       /* 26: low cmask, high ctest */
    uint8_t flags;         /* 27: KXX_RULE_* */
    uint8_t zero_28[4];
} kxx_rule;
#define KXX_RULE_OFFSET 0x01
#define KXX_RULE_STARTCOUNT 0x02
#define KXX_RULE_NOCASE 0x04
#define KXX_RULE_INIT 0x08
#define KXX_RULE_PG 0x10
#define KXX_RULE_TCP 0x40
#define KXX_RULE_UDP 0x80
/* One instruction record. */
typedef struct kxx_subop {
    uint16_t opcode; /* bit 0x80: negated condition */
    uint8_t regs;    /* bits 0-3 dst; bit 4 A is a register; bit 5 B is a register */
    uint8_t zero;
    uint32_t a;
    uint32_t b;
} kxx_subop;
#define KXX_SUBOP_NEGATED 0x80 /* opcode bit */
#define KXX_SUBOP_DST 0x0f     /* regs bits */
#define KXX_SUBOP_A_REG 0x10
#define KXX_SUBOP_B_REG 0x20
/* One lexer type-program word. */
typedef struct kxx_type_word {
    int32_t code;
    int32_t arg;
} kxx_type_word;
typedef struct kxx_class_table { uint8_t bytes[KXX_CLASS_TABLE_SIZE]; } kxx_class_table;
typedef struct kxx_bp_pattern { uint8_t bytes[KXX_BP_PATTERN_SIZE]; } kxx_bp_pattern;
typedef struct kxx_hp_table { uint8_t bytes[KXX_HP_TABLE_SIZE]; } kxx_hp_table;
/* A payload filter's definition; index 0 is reserved. */
typedef struct kxx_filter_def {
    uint16_t content_type;          /* 0: internal content type */
    uint16_t sequence;              /* 2: within the content type */
    uint16_t initial_state;         /* 4 */
    uint16_t zero_6;
    int32_t id;                     /* 8 */
    int32_t context;                /* 12: context index, 0 when none */
    int32_t interfaces;             /* 16: interface mask */
    uint16_t pg_count;              /* 20: pg instructions of the filter's rules */
    uint16_t zero_22;
    uint8_t flags;                  /* 24: KXX_FILTER_* */
    uint8_t flags2;                 /* 25: KXX_FILTER2_* */
    uint8_t schedule[21];           /* 26: hour-of-week bitmap */
    uint8_t zero_47[3];
    uint16_t start[6];              /* 50: hour, minute, year, day, month, weekday */
    uint8_t negated;                /* 62: bit 0, the time window is negated */
    uint8_t zero_63;
    uint16_t end[6];                /* 64: as start */
    int32_t zero_76;
    int32_t log_first_pdu_interval; /* 80 */
    int32_t zero_84;
    int32_t string_base;            /* 88: byte-pool length when the filter began */
    uint8_t zero_92[12];
} kxx_filter_def;
#define KXX_FILTER_PACKET_RESET 0x01
#define KXX_FILTER_MESSAGE_RESET 0x02
#define KXX_FILTER_LOG_DISABLED 0x04
#define KXX_FILTER_LOG_MODIFY 0x08
#define KXX_FILTER_LOG_DROP 0x10
#define KXX_FILTER_LOG_PASSIVE 0x20
#define KXX_FILTER_LOG_DATA 0x40
#define KXX_FILTER_SCHEDULED 0x80
#define KXX_FILTER2_LOG_FIRST_PDU 0x01
#define KXX_FILTER2_DEBUG 0x02
#define KXX_FILTER2_INBOUND 0x04
#define KXX_FILTER2_BYPASS_SCANNER 0x08
enum { KXX_TIME_HOUR, KXX_TIME_MINUTE, KXX_TIME_YEAR, KXX_TIME_DAY, KXX_TIME_MONTH, KXX_TIME_WEEKDAY };

/* URI options of payload filters. */
typedef struct kxx_payload_block {
    uint8_t raw_disallowed[32];   /* 0: bit set of byte values */
    uint8_t uri_disallowed[32];   /* 32 */
    uint8_t query_disallowed[32]; /* 64 */
    uint16_t max_pathdepth;       /* 96 */
    uint16_t max_pathlen;         /* 98 */
    uint8_t flags;                /* 100: KXX_URI_* */
    uint8_t zero_101;
    uint16_t detect[10];          /* 102: KXX_DETECT_* order */
} kxx_payload_block;
#define KXX_PAYLOAD_BLOCK_SIZE 122
#define KXX_URI_RAW_GIVEN 0x01
#define KXX_URI_LATIN1_RAW 0x02
#define KXX_URI_CTRL_RAW 0x04
#define KXX_URI_LATIN1_URI 0x08
#define KXX_URI_LATIN1_QUERY 0x10
#define KXX_URI_NOCHECK_TRAVERSAL 0x20

/* One compiled multi-pattern set (112 bytes). */
typedef struct kxx_pattern_set {
    int32_t *dense;               /* 0: 256 words per dense state */
    int32_t *sparse_index;        /* 8 */
    int32_t *sparse;              /* 16 */
    uint32_t sparse_count;        /* 24 */
    uint32_t reserved_28;
    int32_t *fail;                /* 32 */
    uint32_t state_count;         /* 40 */
    uint32_t reserved_44;
    int32_t *match;               /* 48 */
    unsigned char *rules;         /* 56: KXX_SET_RULE_SIZE-byte entries */
    unsigned char *rule_aux;      /* 64: KXX_SET_RULE_AUX_SIZE-byte entries */
    int32_t *counters;            /* 72 */
    uint32_t counter_count;       /* 80: the array holds counter_count + 1 */
    uint32_t rule_count;          /* 84 */
    uint32_t extra_rule_count;    /* 88: rules hold rule_count + extra + 1 */
    uint32_t counters_before;     /* 92: counters before compilation */
    uint32_t compressed_count;    /* 96: equals state_count */
    uint32_t first_oneway;        /* 100 */
    uint32_t first_matching;      /* 104 */
    uint32_t dense_count;         /* 108 */
} kxx_pattern_set;

/* Payload-matching tables (3,152 bytes). */
typedef struct kxx_dpi_tables {
    uint32_t magic;                               /* 0 */
    int32_t pattern_set_count;                    /* 4 */
    kxx_pattern_set pattern_sets[KXX_PATTERN_SETS]; /* 8 */
    int32_t content_type_count;                   /* 1800 */
    int32_t reserved_1804;
    int32_t *fdef_first;                          /* 1808 */
    int32_t *fdef_count;                          /* 1816 */
    int32_t *conn_var_count;                      /* 1824 */
    int32_t state_slot_count;                     /* 1832 */
    int32_t reserved_1836;
    int32_t *state_slots;                         /* 1840 */
    int32_t contype_count;                        /* 1848 */
    int32_t reserved_1852;
    kxx_contype *contypes;                        /* 1856 */
    int32_t apptype_index[KXX_APPTYPES];          /* 1864 */
    void *reserved_2888;                          /* 2888: 0 after reading */
    int32_t dynamic_port_word_count;              /* 2896 */
    int32_t reserved_2900;
    int32_t *dynamic_port_pairs;                  /* 2904 */
    int32_t filter_def_count;                     /* 2912 */
    int32_t reserved_2916;
    kxx_filter_def *filter_defs;                  /* 2920 */
    uint8_t *byte_pool;                           /* 2928 */
    int32_t byte_pool_len;                        /* 2936 */
    int32_t log_bands[KXX_LOG_BANDS];             /* 2940 */
    int16_t pair_count;                           /* 2976 */
    uint8_t reserved_2978[6];
    kxx_pair *pair_table;                         /* 2984 */
    int32_t payload_block_len;                    /* 2992 */
    int32_t reserved_2996;
    uint8_t *payload_block;                       /* 3000 */
    int32_t *event_first;                         /* 3008 */
    int32_t event_count;                          /* 3016 */
    int32_t reserved_3020;
    kxx_event_rule *event_rules;                  /* 3024 */
    int32_t event_rule_count;                     /* 3032 */
    int32_t reserved_3036;
    kxx_type_word *typetab;                       /* 3040 */
    int32_t typetab_count;                        /* 3048 */
    int32_t reserved_3052;
    kxx_subop *subops;                            /* 3056 */
    int32_t subop_count;                          /* 3064 */
    int32_t reserved_3068;
    kxx_class_table *class_tables;                /* 3072 */
    int32_t class_table_count;                    /* 3080 */
    int32_t reserved_3084;
    kxx_bp_pattern *bp_patterns;                  /* 3088 */
    int32_t bp_pattern_count;                     /* 3096 */
    int32_t reserved_3100;
    kxx_hp_table *hp_tables;                      /* 3104 */
    int32_t hp_table_count;                       /* 3112 */
    int32_t context_count;                        /* 3116 */
    kxx_context *contexts;                        /* 3120 */
    kxx_first_byte_table *first_byte_a;           /* 3128 */
    kxx_first_byte_table *first_byte_b;           /* 3136 */
    uint8_t debug_flags;                          /* 3144 */
    uint8_t reserved_3145[7];
} kxx_dpi_tables;

/* Packet-filter tables (144 bytes). */
typedef struct kxx_packet_tables {
    kxx_interface *interfaces;     /* 0 */
    int32_t interface_count;       /* 8 */
    int32_t reserved_12;
    kxx_packet_rule *packet_rules; /* 16 */
    int32_t packet_rule_count;     /* 24 */
    int32_t reserved_28;
    kxx_schedule *schedules;       /* 32 */
    int32_t schedule_count;        /* 40 */
    int32_t reserved_44;
    kxx_mac *macs;                 /* 48 */
    int32_t mac_count;             /* 56 */
    int32_t reserved_60;
    uint8_t *packet_bytes;         /* 64 */
    int32_t packet_bytes_len;      /* 72 */
    int32_t reserved_76;
    kxx_user *users;               /* 80 */
    int32_t user_count;            /* 88 */
    int32_t reserved_92;
    kxx_port_range *port_ranges;   /* 96 */
    int32_t port_range_count;      /* 104 */
    int32_t reserved_108;
    kxx_ip_range *ip_ranges;       /* 112 */
    int32_t ip_range_count;        /* 120 */
    int32_t reserved_124;
    kxx_ip_mask *ip_masks;         /* 128 */
    int32_t ip_mask_count;         /* 136 */
    int32_t reserved_140;
} kxx_packet_tables;

/* The file header and root of a compilation (4,344 bytes). */
typedef struct kxx_config {
    int32_t revision;                              /* 0 */
    int32_t reserved_4;
    int32_t version[4];                            /* 8: major, minor, patch, build */
    int32_t reserved_24;
    uint8_t digest[KXX_DIGEST_SIZE];               /* 28 */
    int32_t mini_size;                             /* 48 */
    int32_t settings_count;                        /* 52: the settings word */
    int32_t settings[KXX_SETTINGS_SLOTS];          /* 56 */
    int32_t micro_count;                           /* 4152 */
    int32_t reserved_4156;
    int32_t interface_map[KXX_INTERFACE_MAP_BITS]; /* 4160 */
    int32_t reserved_4284;
    kxx_micro_table *micro_a;                      /* 4288 */
    kxx_micro_table *micro_b;                      /* 4296 */
    kxx_log_policy *log_policies;                  /* 4304 */
    int32_t log_policy_count;                      /* 4312 */
    int32_t reserved_4316;
    kxx_packet_tables *packet_tables;              /* 4320 */
    kxx_dpi_tables *dpi_tables;                    /* 4328 */
    uint8_t reserved_4336[8];
} kxx_config;

#ifdef __cplusplus
#define KXX_STATIC_ASSERT static_assert
#else
#define KXX_STATIC_ASSERT _Static_assert
#endif
#define KXX_AT(type, field, offset) \
    KXX_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset")

KXX_STATIC_ASSERT(sizeof(void *) == 8, "pointer fields are 8 bytes");
KXX_STATIC_ASSERT(sizeof(kxx_micro_table) == KXX_MICRO_TABLE_SIZE, "micro table size");
KXX_STATIC_ASSERT(sizeof(kxx_log_policy) == KXX_LOG_POLICY_SIZE, "log policy size");
KXX_STATIC_ASSERT(sizeof(kxx_contype) == KXX_CONTYPE_SIZE, "contype size");
KXX_AT(kxx_contype, interfaces, 8);
KXX_AT(kxx_contype, specific_ip, 12);
KXX_AT(kxx_contype, flags, 16);
KXX_AT(kxx_contype, flags2, 17);
KXX_AT(kxx_contype, icmp_type, 18);
KXX_AT(kxx_contype, ssl_id, 20);
KXX_AT(kxx_contype, content_type, 24);
KXX_AT(kxx_contype, fwd_init, 28);
KXX_AT(kxx_contype, bwd_init, 32);
KXX_STATIC_ASSERT(sizeof(kxx_interface) == KXX_INTERFACE_SIZE, "interface size");
KXX_STATIC_ASSERT(sizeof(kxx_packet_rule) == KXX_PACKET_RULE_SIZE, "packet rule size");
KXX_STATIC_ASSERT(sizeof(kxx_schedule) == KXX_SCHEDULE_SIZE, "schedule size");
KXX_STATIC_ASSERT(sizeof(kxx_mac) == KXX_MAC_SIZE, "mac size");
KXX_STATIC_ASSERT(sizeof(kxx_port_range) == KXX_PORT_RANGE_SIZE, "port range size");
KXX_STATIC_ASSERT(sizeof(kxx_ip_range) == KXX_IP_RANGE_SIZE, "ip range size");
KXX_STATIC_ASSERT(sizeof(kxx_ip_mask) == KXX_IP_MASK_SIZE, "ip mask size");
KXX_STATIC_ASSERT(sizeof(kxx_context) == KXX_CONTEXT_SIZE, "context size");
KXX_STATIC_ASSERT(sizeof(kxx_first_byte_table) == KXX_FIRST_BYTE_SIZE, "first-byte table size");
KXX_STATIC_ASSERT(sizeof(kxx_user) == KXX_USER_SIZE, "user size");
KXX_STATIC_ASSERT(sizeof(kxx_pair) == KXX_PAIR_SIZE, "pair size");
KXX_STATIC_ASSERT(sizeof(kxx_event_rule) == KXX_EVENT_RULE_SIZE, "event rule size");
KXX_STATIC_ASSERT(sizeof(kxx_subop) == KXX_SUBOP_SIZE, "subop size");
KXX_STATIC_ASSERT(sizeof(kxx_type_word) == KXX_TYPE_WORD_SIZE, "type word size");
KXX_STATIC_ASSERT(sizeof(kxx_class_table) == KXX_CLASS_TABLE_SIZE, "class table size");
KXX_STATIC_ASSERT(sizeof(kxx_bp_pattern) == KXX_BP_PATTERN_SIZE, "bit-parallel pattern size");
KXX_STATIC_ASSERT(sizeof(kxx_hp_table) == KXX_HP_TABLE_SIZE, "Horspool table size");
KXX_STATIC_ASSERT(sizeof(kxx_filter_def) == KXX_FILTER_DEF_SIZE, "filter definition size");
KXX_STATIC_ASSERT(sizeof(kxx_rule) == KXX_EVENT_RULE_SIZE, "rule record size");
KXX_AT(kxx_rule, content_type, 2);
KXX_AT(kxx_rule, length, 3);
KXX_AT(kxx_rule, pool_offset, 4);
KXX_AT(kxx_rule, first_op, 8);
KXX_AT(kxx_rule, dist_min, 12);
KXX_AT(kxx_rule, dist_max, 14);
KXX_AT(kxx_rule, leading, 16);
KXX_AT(kxx_rule, trailing, 17);
KXX_AT(kxx_rule, gap, 18);
KXX_AT(kxx_rule, extended, 19);
KXX_AT(kxx_rule, piece_end, 20);
KXX_AT(kxx_rule, chain_end, 21);
KXX_AT(kxx_rule, state, 22);
KXX_AT(kxx_rule, counter, 24);
KXX_AT(kxx_rule, nibbles, 26);
KXX_AT(kxx_rule, flags, 27);
KXX_AT(kxx_filter_def, id, 8);
KXX_AT(kxx_filter_def, interfaces, 16);
KXX_AT(kxx_filter_def, pg_count, 20);
KXX_AT(kxx_filter_def, flags, 24);
KXX_AT(kxx_filter_def, flags2, 25);
KXX_AT(kxx_filter_def, schedule, 26);
KXX_AT(kxx_filter_def, start, 50);
KXX_AT(kxx_filter_def, negated, 62);
KXX_AT(kxx_filter_def, end, 64);
KXX_AT(kxx_filter_def, log_first_pdu_interval, 80);
KXX_AT(kxx_filter_def, string_base, 88);
KXX_STATIC_ASSERT(sizeof(kxx_payload_block) == KXX_PAYLOAD_BLOCK_SIZE, "payload block size");
KXX_AT(kxx_payload_block, max_pathdepth, 96);
KXX_AT(kxx_payload_block, flags, 100);
KXX_AT(kxx_payload_block, detect, 102);

KXX_STATIC_ASSERT(sizeof(kxx_log_field) == 24, "log field size");
KXX_AT(kxx_log_field, kind, 3);
KXX_AT(kxx_log_field, low, 8);
KXX_AT(kxx_log_field, high, 12);
KXX_AT(kxx_log_field, extra, 16);
KXX_AT(kxx_log_policy, priority, 2);
KXX_AT(kxx_log_policy, memory, 4);
KXX_AT(kxx_log_policy, pdu, 8);
KXX_AT(kxx_log_policy, flags, 20);
KXX_AT(kxx_log_policy, fields, 24);
KXX_AT(kxx_log_policy, field_count, 504);
KXX_AT(kxx_log_policy, zero_508, 508);
KXX_STATIC_ASSERT(offsetof(kxx_log_policy, fields) + offsetof(kxx_log_field, high) == KXX_LP_FRAME_TYPE,
                  "frame type of field 0");
KXX_STATIC_ASSERT(offsetof(kxx_log_policy, fields) + offsetof(kxx_log_field, high) + 2 == KXX_LP_PROTOCOL,
                  "protocol of field 0");
KXX_STATIC_ASSERT(offsetof(kxx_log_policy, fields) + offsetof(kxx_log_field, high) + 3 == KXX_LP_SELECT_FLAGS,
                  "selection flags of field 0");
KXX_STATIC_ASSERT(offsetof(kxx_log_policy, fields) + offsetof(kxx_log_field, extra) == KXX_LP_SELECT_FLAGS_2,
                  "byte 16 of field 0");
KXX_AT(kxx_micro_table, tcp, 32);
KXX_AT(kxx_micro_table, udp, 8224);
KXX_STATIC_ASSERT(sizeof(kxx_user_list) == 8, "user-list descriptor size");
KXX_AT(kxx_user, name_length, 4);
KXX_AT(kxx_user, sid_offset, 8);
KXX_AT(kxx_user, sid_length, 12);
KXX_STATIC_ASSERT(sizeof(kxx_endpoint) == 36, "endpoint size");
KXX_AT(kxx_endpoint, ports, 16);
KXX_AT(kxx_endpoint, macs, 24);
KXX_AT(kxx_endpoint, negations, 32);
KXX_AT(kxx_packet_rule, id, 4);
KXX_AT(kxx_packet_rule, protocol, 8);
KXX_AT(kxx_packet_rule, protocol2, 10);
KXX_AT(kxx_packet_rule, interfaces, 12);
KXX_AT(kxx_packet_rule, frame_type, 16);
KXX_AT(kxx_packet_rule, schedule, 20);
KXX_AT(kxx_packet_rule, context, 28);
KXX_AT(kxx_packet_rule, action, 32);
KXX_AT(kxx_packet_rule, priority, 36);
KXX_AT(kxx_packet_rule, source, 40);
KXX_AT(kxx_packet_rule, dest, 76);
KXX_AT(kxx_packet_rule, local_users, 112);
KXX_AT(kxx_packet_rule, remote_users, 120);
KXX_AT(kxx_packet_rule, icmp_type, 128);
KXX_AT(kxx_packet_rule, icmp_code, 130);
KXX_AT(kxx_packet_rule, tcp_flags, 132);
KXX_AT(kxx_packet_rule, flags, 134);
KXX_AT(kxx_packet_rule, flags2, 135);
KXX_AT(kxx_packet_rule, log_pdu_period, 136);
KXX_AT(kxx_packet_rule, reserved_140, 140);
KXX_AT(kxx_schedule, reserved_21, 21);
KXX_AT(kxx_mac, address, 2);
KXX_AT(kxx_port_range, high, 2);
KXX_AT(kxx_ip_range, last, 16);
KXX_AT(kxx_ip_range, flags, 32);
KXX_AT(kxx_ip_range, reserved_33, 33);
KXX_AT(kxx_ip_mask, mask, 16);
KXX_AT(kxx_ip_mask, flags, 32);
KXX_AT(kxx_ip_mask, reserved_33, 33);
KXX_STATIC_ASSERT(sizeof(kxx_ip_list) == 16, "address-list descriptor size");
KXX_STATIC_ASSERT(sizeof(kxx_port_list) == 8, "port-list descriptor size");
KXX_STATIC_ASSERT(sizeof(kxx_mac_list) == 8, "MAC-list descriptor size");
KXX_AT(kxx_context, cache, 4);
KXX_AT(kxx_context, zero_16, 16);
KXX_AT(kxx_context, pool_offset, 20);
KXX_AT(kxx_context, first_op, 24);
KXX_AT(kxx_context, on_context, 28);
KXX_AT(kxx_context, var_offset, 32);
KXX_AT(kxx_context, flags, 36);
KXX_AT(kxx_subop, opcode, 0);
KXX_AT(kxx_subop, regs, 2);
KXX_AT(kxx_subop, zero, 3);
KXX_AT(kxx_subop, a, 4);
KXX_AT(kxx_subop, b, 8);

KXX_STATIC_ASSERT(sizeof(kxx_pattern_set) == 112, "pattern set size");
KXX_AT(kxx_pattern_set, dense, 0);
KXX_AT(kxx_pattern_set, sparse_index, 8);
KXX_AT(kxx_pattern_set, sparse, 16);
KXX_AT(kxx_pattern_set, sparse_count, 24);
KXX_AT(kxx_pattern_set, fail, 32);
KXX_AT(kxx_pattern_set, state_count, 40);
KXX_AT(kxx_pattern_set, match, 48);
KXX_AT(kxx_pattern_set, rules, 56);
KXX_AT(kxx_pattern_set, rule_aux, 64);
KXX_AT(kxx_pattern_set, counters, 72);
KXX_AT(kxx_pattern_set, counter_count, 80);
KXX_AT(kxx_pattern_set, rule_count, 84);
KXX_AT(kxx_pattern_set, extra_rule_count, 88);
KXX_AT(kxx_pattern_set, counters_before, 92);
KXX_AT(kxx_pattern_set, compressed_count, 96);
KXX_AT(kxx_pattern_set, first_oneway, 100);
KXX_AT(kxx_pattern_set, first_matching, 104);
KXX_AT(kxx_pattern_set, dense_count, 108);

KXX_STATIC_ASSERT(sizeof(kxx_dpi_tables) == 3152, "dpi tables size");
KXX_AT(kxx_dpi_tables, magic, 0);
KXX_AT(kxx_dpi_tables, pattern_set_count, 4);
KXX_AT(kxx_dpi_tables, pattern_sets, 8);
KXX_AT(kxx_dpi_tables, content_type_count, 1800);
KXX_AT(kxx_dpi_tables, fdef_first, 1808);
KXX_AT(kxx_dpi_tables, fdef_count, 1816);
KXX_AT(kxx_dpi_tables, conn_var_count, 1824);
KXX_AT(kxx_dpi_tables, state_slot_count, 1832);
KXX_AT(kxx_dpi_tables, state_slots, 1840);
KXX_AT(kxx_dpi_tables, contype_count, 1848);
KXX_AT(kxx_dpi_tables, contypes, 1856);
KXX_AT(kxx_dpi_tables, apptype_index, 1864);
KXX_AT(kxx_dpi_tables, reserved_2888, 2888);
KXX_AT(kxx_dpi_tables, dynamic_port_word_count, 2896);
KXX_AT(kxx_dpi_tables, dynamic_port_pairs, 2904);
KXX_AT(kxx_dpi_tables, filter_def_count, 2912);
KXX_AT(kxx_dpi_tables, filter_defs, 2920);
KXX_AT(kxx_dpi_tables, byte_pool, 2928);
KXX_AT(kxx_dpi_tables, byte_pool_len, 2936);
KXX_AT(kxx_dpi_tables, log_bands, 2940);
KXX_AT(kxx_dpi_tables, pair_count, 2976);
KXX_AT(kxx_dpi_tables, pair_table, 2984);
KXX_AT(kxx_dpi_tables, payload_block_len, 2992);
KXX_AT(kxx_dpi_tables, payload_block, 3000);
KXX_AT(kxx_dpi_tables, event_first, 3008);
KXX_AT(kxx_dpi_tables, event_count, 3016);
KXX_AT(kxx_dpi_tables, event_rules, 3024);
KXX_AT(kxx_dpi_tables, event_rule_count, 3032);
KXX_AT(kxx_dpi_tables, typetab, 3040);
KXX_AT(kxx_dpi_tables, typetab_count, 3048);
KXX_AT(kxx_dpi_tables, subops, 3056);
KXX_AT(kxx_dpi_tables, subop_count, 3064);
KXX_AT(kxx_dpi_tables, class_tables, 3072);
KXX_AT(kxx_dpi_tables, class_table_count, 3080);
KXX_AT(kxx_dpi_tables, bp_patterns, 3088);
KXX_AT(kxx_dpi_tables, bp_pattern_count, 3096);
KXX_AT(kxx_dpi_tables, hp_tables, 3104);
KXX_AT(kxx_dpi_tables, hp_table_count, 3112);
KXX_AT(kxx_dpi_tables, context_count, 3116);
KXX_AT(kxx_dpi_tables, contexts, 3120);
KXX_AT(kxx_dpi_tables, first_byte_a, 3128);
KXX_AT(kxx_dpi_tables, first_byte_b, 3136);
KXX_AT(kxx_dpi_tables, debug_flags, 3144);
KXX_AT(kxx_dpi_tables, reserved_3145, 3145);

KXX_STATIC_ASSERT(sizeof(kxx_packet_tables) == 144, "packet tables size");
KXX_AT(kxx_packet_tables, interfaces, 0);
KXX_AT(kxx_packet_tables, interface_count, 8);
KXX_AT(kxx_packet_tables, packet_rules, 16);
KXX_AT(kxx_packet_tables, packet_rule_count, 24);
KXX_AT(kxx_packet_tables, schedules, 32);
KXX_AT(kxx_packet_tables, schedule_count, 40);
KXX_AT(kxx_packet_tables, macs, 48);
KXX_AT(kxx_packet_tables, mac_count, 56);
KXX_AT(kxx_packet_tables, packet_bytes, 64);
KXX_AT(kxx_packet_tables, packet_bytes_len, 72);
KXX_AT(kxx_packet_tables, users, 80);
KXX_AT(kxx_packet_tables, user_count, 88);
KXX_AT(kxx_packet_tables, port_ranges, 96);
KXX_AT(kxx_packet_tables, port_range_count, 104);
KXX_AT(kxx_packet_tables, ip_ranges, 112);
KXX_AT(kxx_packet_tables, ip_range_count, 120);
KXX_AT(kxx_packet_tables, ip_masks, 128);
KXX_AT(kxx_packet_tables, ip_mask_count, 136);

KXX_STATIC_ASSERT(sizeof(kxx_config) == 4344, "config size");
KXX_AT(kxx_config, revision, 0);
KXX_AT(kxx_config, version, 8);
KXX_AT(kxx_config, reserved_24, 24);
KXX_AT(kxx_config, digest, 28);
KXX_AT(kxx_config, mini_size, 48);
KXX_AT(kxx_config, settings_count, 52);
KXX_AT(kxx_config, settings, 56);
KXX_AT(kxx_config, micro_count, 4152);
KXX_AT(kxx_config, interface_map, 4160);
KXX_AT(kxx_config, reserved_4284, 4284);
KXX_AT(kxx_config, micro_a, 4288);
KXX_AT(kxx_config, micro_b, 4296);
KXX_AT(kxx_config, log_policies, 4304);
KXX_AT(kxx_config, log_policy_count, 4312);
KXX_AT(kxx_config, packet_tables, 4320);
KXX_AT(kxx_config, dpi_tables, 4328);
KXX_AT(kxx_config, reserved_4336, 4336);

#ifdef __cplusplus
}
#endif

#endif
