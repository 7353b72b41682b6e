/*
 * Builds log policy records, each an array of match fields, from configuration elements or from
 * presets. For an element, kxc_logging_policy_open appends a record and sets the mode,
 * parseLoggingPolicy fills one slot per Field, and kxc_close_logging_policy looks for gaps and
 * adds the closing fields. These calls work on the last record of p->log_policies, so no other
 * record may be appended between them. When the packet engine closes, kxc_close_packet_engine
 * builds complete records through buildSimpleLoggingPolicy, from the preset table and the ignore
 * codes.
 */
#include "cfg_logpolicy.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "cfg_addr.h"
#include "cfg_packet.h"
#include "cfg_parse.h"
#include "kxc_hooks.h"

// The position of a row is its bit number in log_rules and, with 100 added, the id of the policy
// built from it. Moving a row therefore changes what existing masks select. The two status bounds
// may stand in either order, because they are sorted before use.
const kxc_preset_row preset_logpolicy[KXC_PRESETS] = {
    {1, 0, -1, 0, -1, 8},         {2, 1, 0, 0, -1, 8},          {3, 6, 0, 0, -1, 8},
    {4, 17, 0, 0, -1, 8},         {5, 1, 2, 0, -1, 8},          {6, 6, 2, 0, -1, 8},
    {7, 17, 2, 0, -1, 8},         {0, 0, 0, 0, 0, 0x100},       {1, 0, -1, 0, -1, 28},
    {2, 1, 0, 0, -1, 28},         {3, 6, 0, 0, -1, 28},         {4, 17, 0, 0, -1, 28},
    {5, 1, 2, 0, -1, 28},         {6, 6, 2, 0, -1, 28},         {7, 17, 2, 0, -1, 28},
    {0, 0, 0, 0, 0, 0x100},       {10, 0, -1, 100, 100, 2},     {10, 0, -1, 101, 103, 2},
    {10, 0, -1, 121, 123, 2},     {10, 0, -1, 105, 119, 2},     {10, 0, -1, 126, 134, 2},
    {10, 0, -1, -200, -207, 2},   {10, 0, -1, -300, -314, 2},   {10, 0, -1, -500, -508, 2},
    {10, 0, -1, -700, -714, 2},   {10, 0, -1, -801, -806, 2},   {10, 0, -1, 137, 139, 2},
    {10, 0, -1, 139, 139, 2},     {10, 0, -1, 100, 139, 2},
};

namespace {

#define SLOT_DETECT_ONLY 16
// Selects rows 0 to 6.
#define LOG_RULES_DEFAULT 0x7f
// Selects rows 0 to 6 as above, and also rows 16, 17 and 26, which cover the status values 100,
// 101 to 103 and 137 to 139.
#define LOG_RULES_DETECT_ONLY 0x0403007f
#define SELECT_FRAME_TYPE 0x40
#define SELECT_PROTOCOL 0x80

struct kind_name {
    const char *name;
    int kind;
};

const kind_name kind_names[] = {
    {"Interface", KXC_LK_INTERFACE}, {"Direction", KXC_LK_DIRECTION}, {"Action", KXC_LK_ACTION},
    {"FilterID", KXC_LK_FILTER_ID},  {"Status", KXC_LK_STATUS},       {"Note", KXC_LK_NOTE},
    {"Flags", KXC_LK_FLAGS},         {"DestIP", KXC_LK_DEST_IP},      {"SourceIP", KXC_LK_SOURCE_IP},
    {"DestPort", KXC_LK_DEST_PORT},  {"SourcePort", KXC_LK_SOURCE_PORT}, {"DestMAC", KXC_LK_DEST_MAC},
    {"SourceMAC", KXC_LK_SOURCE_MAC}, {"PacketSize", KXC_LK_PACKET_SIZE}, {"TimeStamp", KXC_LK_TIME_STAMP},
};

// Gives the record appended last, so at least one must exist.
kxx_log_policy *current_policy(pinfo *p)
{
    return static_cast<kxx_log_policy *>(p->log_policies.items) + (p->log_policies.count - 1);
}

// Some parts of the record, such as the protocol and the select flags, are reached by byte offset
// instead of through a member.
uint8_t *record_byte(kxx_log_policy *policy, size_t offset)
{
    return reinterpret_cast<uint8_t *>(policy) + offset;
}

// Clears the whole field first, so anything put in the extra bytes must be written after this
// call.
void set_range(kxx_log_field *field, int kind, uint32_t low, uint32_t high)
{
    memset(field, 0, sizeof *field);
    field->kind = uint8_t(kind);
    field->low = low;
    field->high = high;
}

void set_any(kxx_log_field *field, int kind)
{
    set_range(field, kind, 0, 0xffffffffu);
}

kxx_log_policy *new_policy(pinfo *p)
{
    kxx_log_policy *policy = static_cast<kxx_log_policy *>(kxc_append(&p->log_policies, sizeof(kxx_log_policy)));
    // Minus one means that no memory attribute was given, which keeps the lower limit check in
    // kxc_logging_policy_open from firing.
    policy->memory = -1;
    return policy;
}

/* Appends fields of the given kinds at the count; "MAX FIELD LIMIT" and
 * nothing added when they do not fit. */
kxx_log_field *append_fields(pinfo *p, kxx_log_policy *policy, int n)
{
    // Checked before the count changes, so a group of fields is added whole or not at all.
    if (policy->field_count + uint32_t(n) > KXX_LOG_FIELDS) {
        errf(p, "%s", "MAX FIELD LIMIT");
        return nullptr;
    }
    kxx_log_field *first = &policy->fields[policy->field_count];
    policy->field_count += uint32_t(n);
    return first;
}

int policy_is_icmp(kxx_log_policy *policy)
{
    // The protocol byte counts only when its select bit is set. Protocol number 1 is ICMP.
    return (*record_byte(policy, KXX_LP_SELECT_FLAGS) & SELECT_PROTOCOL) && *record_byte(policy, KXX_LP_PROTOCOL) == 1;
}

int kind_of_name(const char *name)
{
    for (const kind_name &k : kind_names)
        if (!strcmp(k.name, name))
            return k.kind;
    // Zero is free to mean an unknown name because field kind 0 also marks an empty slot
    // elsewhere.
    return 0;
}

/* The attributes of one Field. */
struct field_attributes {
    const char *rank = nullptr, *from = nullptr, *to = nullptr, *value = nullptr, *list_id = nullptr,
               *mask = nullptr, *name = nullptr;
};

void unrecognised_if(pinfo *p, std::initializer_list<const char *> given)
{
    // One message is given for each attribute present, and the caller goes on to fill the field.
    for (const char *attribute : given)
        if (attribute)
            errf(p, "%s", "unrecognised attribute");
}

void mac_field(pinfo *p, kxx_log_field *field, const field_attributes &a)
{
    unrecognised_if(p, {a.mask, a.from, a.to});
    kxx_mac_list list = {0, 0};
    if (a.value)
        parseMacList(p, a.value, &list);
    else if (a.list_id && !kxc_find_mac_list(p, intattr(a.list_id), &list))
        errf(p, "%s", "mac list id not previously defined");
    // For list kinds, low and high do not hold bounds but the first entry and the number of
    // entries. With neither a value nor a list id both stay 0.
    field->low = uint32_t(list.first);
    field->high = uint32_t(list.count);
}

void port_field(pinfo *p, kxx_log_field *field, const field_attributes &a)
{
    unrecognised_if(p, {a.mask});
    kxx_port_list list = {0, 0};
    if (a.list_id) {
        if (!kxc_find_port_list(p, intattr(a.list_id), &list))
            errf(p, "%s", "port list id not previously defined");
    } else if (a.value) {
        parsePortList(p, a.value, &list);
    } else if (a.from || a.to) {
        // An open end is completed to the full port range: from="1024" becomes "1024-65535" and
        // to="80" becomes "0-80".
        const std::string text = std::string(a.from ? a.from : "0") + "-" + (a.to ? a.to : "65535");
        parsePortList(p, text.c_str(), &list);
    }
    field->low = uint32_t(list.first);
    field->high = uint32_t(list.count);
}

void address_field(pinfo *p, kxx_log_field *field, const field_attributes &a)
{
    const kxc_address_attributes given = {a.value, a.from, a.to, a.mask, a.list_id};
    kxx_ip_list list = {0, 0, 0, 0};
    kxc_read_addresses(p, &given, &list);
    // The cast turns a negative number into a large one, so a single comparison catches both ends.
    // The loop stops at the first hit to give one message per field.
    for (int32_t n : {list.mask_first, list.mask_count, list.range_first, list.range_count})
        if (uint32_t(n) > 0xffff) {
            errf(p, "%s", "max iplist limit for log policy reached");
            break;
        }
    /* three 16-bit numbers in bytes 8-13: first mask entry, range count, mask count */
    field->low = (uint32_t(list.mask_first) & 0xffff) | (uint32_t(list.range_count) << 16);
    field->high = uint32_t(list.mask_count) & 0xffff;
}

void range_field(pinfo *p, kxx_log_field *field, const field_attributes &a)
{
    unrecognised_if(p, {a.mask, a.list_id});
    if (a.value && !strcmp(a.value, "*")) {
        field->low = 0;
        field->high = 0xffffffffu;
    } else if (a.value) {
        // Base 0 accepts hex as well, and a negative number wraps to 32 bits: -200 is stored as
        // 0xffffff38.
        field->low = field->high = uint32_t(strtoul(a.value, nullptr, 0));
    } else {
        field->low = a.from ? uint32_t(strtoul(a.from, nullptr, 0)) : 0;
        field->high = a.to ? uint32_t(strtoul(a.to, nullptr, 0)) : 0xffffffffu;
        // The comparison is unsigned, so a negative range must start at the number further from
        // zero: -207 to -200 passes, while -200 to -207 is reported.
        if (field->high < field->low)
            errf(p, "%u is smaller then %u", field->high, field->low);
    }
}

void field_element(pinfo *p, const char *element, const char **attributes)
{
    if (strcmp(element, "Field"))
        errf(p, "%s", "unknown log policy element");
    // A pass of its own, so that ignore takes effect wherever it stands and before other
    // attributes can cause messages.
    for (const char **attr = attributes; attr[0]; attr += 2)
        if (!strcmp(attr[0], "ignore") && boolattr(attr[1]))
            return; /* an ignored field is dropped whatever it carries */
    field_attributes a;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const char *key = attr[0], *value = attr[1];
        if (!strcmp(key, "rank"))
            a.rank = value;
        else if (!strcmp(key, "from"))
            a.from = value;
        else if (!strcmp(key, "to"))
            a.to = value;
        else if (!strcmp(key, "value"))
            a.value = value;
        else if (!strcmp(key, "listId"))
            a.list_id = value;
        else if (!strcmp(key, "mask"))
            a.mask = value;
        else if (!strcmp(key, "name"))
            a.name = value;
        else if (strcmp(key, "ignore"))
            errf(p, "%s", "unrecognised attribute");
    }
    // A field with a missing or unknown name goes on under this kind, so its remaining attributes
    // are still checked and its rank is taken.
    int kind = KXC_LK_UNNAMED;
    if (!a.name) {
        errf(p, "%s", "Missing log policy field");
    } else if (!(kind = kind_of_name(a.name))) {
        errf(p, "%s", "unknown log policy field name");
        kind = KXC_LK_UNNAMED;
    }
    kxx_log_policy *policy = current_policy(p);
    /* rank is unsigned text read into an int: every index outside 1..19 is refused */
    const int64_t index = a.rank ? int64_t(intattr(a.rank)) + 1 : int64_t(policy->field_count);
    // Slot 0 belongs to the frame field, so rank 0 goes to slot 1 and rank 18 to slot 19. Without
    // a rank the field goes right after the highest slot used so far. The addition is done in 64
    // bits so that the largest int cannot overflow.
    if (index < 1 || index >= KXX_LOG_FIELDS) {
        errf(p, "%s", "invalid rank");
        kxc_fatal_exit();
    }
    // Three ways of giving a value exclude one another: from and to, value and mask, or a list id.
    // A field that mixes them is left out before its slot is touched.
    if (((a.from || a.to) && (a.mask || a.value || a.list_id)) || ((a.mask || a.value) && a.list_id)) {
        errf(p, "%s", "multiple values");
        return;
    }
    kxx_log_field *field = &policy->fields[index];
    // A later Field with the same rank replaces the earlier one completely.
    memset(field, 0, sizeof *field);
    switch (kind) {
    // Interfaces are given in the same form as MAC addresses, so they share the list reader.
    case KXC_LK_INTERFACE:
    case KXC_LK_DEST_MAC:
    case KXC_LK_SOURCE_MAC:
        mac_field(p, field, a);
        break;
    case KXC_LK_DEST_PORT:
    case KXC_LK_SOURCE_PORT:
        port_field(p, field, a);
        break;
    case KXC_LK_DEST_IP:
    case KXC_LK_SOURCE_IP:
        address_field(p, field, a);
        break;
    default:
        range_field(p, field, a);
        break;
    }
    field->kind = uint8_t(kind);
    // The count follows the highest slot, not the number of fields. Ranks 0 and 2 alone fill slots
    // 1 and 3 and give a count of 4; the empty slot 2 is reported at close.
    if (policy->field_count < uint32_t(index + 1))
        policy->field_count = uint32_t(index + 1);
}

void set_policy_flag(kxx_log_policy *policy, uint8_t bit, int on)
{
    if (on)
        policy->flags |= bit;
    else
        policy->flags &= uint8_t(~bit);
}

/* The direction-dependent fields 8 on of a generated policy. */
void direction_fields(kxx_log_policy *policy, int protocol, int direction)
{
    static const int toward[] = {KXC_LK_DEST_MAC, KXC_LK_DEST_IP, KXC_LK_SOURCE_MAC};
    static const int toward_ports[] = {KXC_LK_DEST_PORT, KXC_LK_SOURCE_IP, KXC_LK_SOURCE_PORT};
    static const int back[] = {KXC_LK_SOURCE_MAC, KXC_LK_SOURCE_IP, KXC_LK_DEST_MAC};
    static const int back_ports[] = {KXC_LK_SOURCE_PORT, KXC_LK_DEST_IP, KXC_LK_DEST_PORT};
    // Bit 1 of the direction swaps source and destination, so direction 2 puts the source MAC and
    // source IP first where direction 0 puts the destination ones.
    const int reverse = direction & 2;
    const int *first = reverse ? back : toward;
    int kinds[6];
    int n = 0;
    for (int i = 0; i < 3; ++i)
        kinds[n++] = first[i];
    // ICMP has no ports, so only the other address follows. That makes four fields and a count of
    // 12, against six fields and 14 otherwise.
    if (protocol == 1) {
        kinds[n++] = reverse ? KXC_LK_DEST_IP : KXC_LK_SOURCE_IP;
    } else {
        const int *ports = reverse ? back_ports : toward_ports;
        for (int i = 0; i < 3; ++i)
            kinds[n++] = ports[i];
    }
    for (int i = 0; i < n; ++i)
        set_range(&policy->fields[8 + i], kinds[i], 0, 0); /* zero descriptors */
    policy->field_count = uint32_t(8 + n);
}

} // namespace

void kxc_logging_policy_open(pinfo *p, const char **attributes)
{
    kxx_log_policy *policy = new_policy(p);
    policy->fields[0].kind = KXC_LK_FRAME;
    policy->field_count = 1;
    // Syslog is on unless the attribute turns it off.
    policy->flags = KXX_LP_SYSLOG;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const char *key = attr[0], *value = attr[1];
        if (!strcmp(key, "id")) {
            policy->id = uint16_t(intattr(value));
        } else if (!strcmp(key, "priority")) {
            policy->priority = uint16_t(intattr(value));
        } else if (!strcmp(key, "memory")) {
            // Stored in units of 48: 4800 becomes 100. The unsigned division keeps the result
            // within int32_t for any input, and the check after the loop refuses anything below 20
            // * 48 = 960.
            policy->memory = int32_t(uint32_t(intattr(value)) / 48u);
        } else if (!strcmp(key, "pdu")) {
            policy->flags |= KXX_LP_PDU;
            policy->pdu = intattr(value);
        } else if (!strcmp(key, "syslog")) {
            set_policy_flag(policy, KXX_LP_SYSLOG, boolattr(value));
        } else if (!strcmp(key, "ignore")) {
            set_policy_flag(policy, KXX_LP_IGNORE, boolattr(value));
        } else if (!strcmp(key, "bypass")) {
            set_policy_flag(policy, KXX_LP_BYPASS, boolattr(value));
        } else if (!strcmp(key, "protocol")) {
            const uint32_t protocol = uint32_t(intattr(value));
            if (protocol > 255)
                errf(p, "%s", "invalid protocol");
            *record_byte(policy, KXX_LP_PROTOCOL) = uint8_t(protocol);
            *record_byte(policy, KXX_LP_SELECT_FLAGS) |= SELECT_PROTOCOL;
        } else if (!strcmp(key, "frameType")) {
            const uint32_t frame_type = uint32_t(intattr(value));
            if (frame_type > 65535)
                errf(p, "%s", "invalid frametype");
            *record_byte(policy, KXX_LP_FRAME_TYPE) = uint8_t(frame_type >> 8); /* network order */
            *record_byte(policy, KXX_LP_FRAME_TYPE + 1) = uint8_t(frame_type);
            *record_byte(policy, KXX_LP_SELECT_FLAGS) |= SELECT_FRAME_TYPE;
        } else if (strcmp(key, "name")) {
            errf(p, "%s", "unrecognised attribute");
        }
    }
    if (policy->memory >= 0 && policy->memory < 20)
        errf(p, "%s", "memory is set too low");
    // kxc_close_logging_policy accepts the end of the element only in this mode.
    p->mode = KXC_MODE_LOGGING_POLICY;
}

void parseLoggingPolicy(pinfo *p, const char *name, const char **attributes)
{
    field_element(p, name, attributes);
}

void kxc_close_logging_policy(pinfo *p)
{
    if (p->mode != KXC_MODE_LOGGING_POLICY) {
        errf(p, "%s", "closed element without matching start");
        return;
    }
    kxx_log_policy *policy = current_policy(p);
    // A slot skipped by the given ranks still has kind 0. Each one is reported, and closing goes
    // on.
    for (uint32_t i = 0; i < policy->field_count; ++i)
        if (policy->fields[i].kind == 0)
            errf(p, "Missing field of rank %d", int(i));
    // Policies that ignore or bypass end here and carry no closing fields;
    // buildSimpleLoggingPolicy follows the same rule.
    if (policy->flags & (KXX_LP_IGNORE | KXX_LP_BYPASS))
        return;
    const int with_range = !policy_is_icmp(policy);
    // Both closing fields are requested in one call, so a nearly full policy gets the limit
    // message rather than half of the pair. ICMP policies need only the last field.
    kxx_log_field *closing = append_fields(p, policy, with_range + 1);
    if (!closing)
        return;
    if (with_range)
        set_range(closing++, KXC_LK_CLOSING_RANGE, 0, 1);
    set_any(closing, KXC_LK_CLOSING_ANY);
}

void buildSimpleLoggingPolicy(pinfo *p, int id, int priority, int protocol, int direction, uint32_t status_low,
                              uint32_t status_high, int flags)
{
    if (flags & KXC_LR_NONE)
        return;
    kxx_log_policy *policy = new_policy(p);
    policy->id = uint16_t(id);
    policy->priority = uint16_t(priority);
    policy->flags = KXX_LP_PDU | KXX_LP_SYSLOG;
    if (flags & KXC_LR_IGNORE)
        policy->flags |= KXX_LP_IGNORE;
    if (flags & KXC_LR_BYPASS)
        policy->flags |= KXX_LP_BYPASS;
    // The first eight slots get consecutive kinds, which relies on KXC_LK_FRAME and the seven
    // kinds after it being numbered without gaps. The remaining slots get kind 0 until they are
    // claimed.
    for (int i = 0; i < KXX_LOG_FIELDS; ++i)
        set_any(&policy->fields[i], i < 8 ? KXC_LK_FRAME + i : 0);
    policy->field_count = 8;
    *record_byte(policy, KXX_LP_SELECT_FLAGS) &= 0x1f;
    *record_byte(policy, KXX_LP_SELECT_FLAGS_2) &= uint8_t(~1u);
    // Protocol 0 leaves the select bits for frame type and protocol clear, so the policy is not
    // tied to either. Any other protocol also selects IPv4 frames.
    if (protocol != 0) {
        const uint16_t ipv4 = 0x0800; /* host order, unlike the frameType attribute */
        memcpy(record_byte(policy, KXX_LP_FRAME_TYPE), &ipv4, sizeof ipv4);
        *record_byte(policy, KXX_LP_PROTOCOL) = uint8_t(protocol);
        *record_byte(policy, KXX_LP_SELECT_FLAGS) |= SELECT_FRAME_TYPE | SELECT_PROTOCOL;
    }
    // Without a direction only the two MAC fields follow the first eight, giving a count of 10.
    if (direction < 0) {
        set_range(&policy->fields[8], KXC_LK_SOURCE_MAC, 0, 0);
        set_range(&policy->fields[9], KXC_LK_DEST_MAC, 0, 0);
        policy->field_count = 10;
    } else {
        // Slot 2 is narrowed from any value to the pair starting at the direction: 0 gives 0 to 1,
        // and 2 gives 2 to 3.
        set_range(&policy->fields[2], KXC_LK_DIRECTION, uint32_t(direction), uint32_t(direction) + 1);
        direction_fields(policy, protocol, direction);
    }
    // Slots 5 and 1 were filled with a full range above and are now overwritten in place, so the
    // field count does not change.
    set_range(&policy->fields[5], KXC_LK_STATUS, status_low, status_high);
    set_range(&policy->fields[1], KXC_LK_INTERFACE, 0, 0);
    if (flags & KXC_LR_PACKET_SIZE) {
        if (kxx_log_field *f = append_fields(p, policy, 1))
            set_any(f, KXC_LK_PACKET_SIZE);
    }
    for (int kind : {KXC_LK_TIME_STAMP, KXC_LK_GENERATED}) {
        if (!(flags & (kind == KXC_LK_TIME_STAMP ? KXC_LR_TIME_STAMP : KXC_LR_GENERATED)))
            continue;
        if (kxx_log_field *f = append_fields(p, policy, 1)) {
            set_range(f, kind, 0, 0);
            // Must follow set_range, which would reset these bytes to zero.
            memset(f->extra, 0xff, sizeof f->extra);
        }
    }
    if (flags & (KXC_LR_BYPASS | KXC_LR_IGNORE))
        return;
    // The closing fields match those of kxc_close_logging_policy. At most 14 + 3 + 2 = 19 slots
    // are used, which stays within the record.
    if (protocol != 1) {
        if (kxx_log_field *f = append_fields(p, policy, 1))
            set_range(f, KXC_LK_CLOSING_RANGE, 0, 1);
    }
    if (kxx_log_field *f = append_fields(p, policy, 1))
        set_any(f, KXC_LK_CLOSING_ANY);
}

void kxc_close_packet_engine(pinfo *p)
{
    // Minus one means logRules was not set, and a default is picked. Zero is a real choice that
    // selects no presets.
    if (p->log_rules == -1)
        p->log_rules = p->config->settings[SLOT_DETECT_ONLY] ? LOG_RULES_DETECT_ONLY : LOG_RULES_DEFAULT;
    for (int i = 0; i < KXC_PRESETS; ++i) {
        if (!(uint32_t(p->log_rules) & (1u << i)))
            continue;
        notef(p, "adding preset log policy %d", i);
        const kxc_preset_row &row = preset_logpolicy[i];
        // The bounds are ordered as unsigned numbers: -200 and -207 become 0xffffff31 to
        // 0xffffff38, and 0 with -1 covers every status.
        const uint32_t a = uint32_t(row.status_a), b = uint32_t(row.status_b);
        buildSimpleLoggingPolicy(p, 100 + i, row.priority, row.protocol, row.direction, a < b ? a : b, a < b ? b : a,
                                 row.flags);
    }
    /* The ignore policies are built also when logRules is 0. */
    for (int i = 0; i < 3; ++i) {
        // Zero marks an unused entry. The others give policies 200 to 202, each matching exactly
        // one status code for any protocol and direction.
        const int32_t code = p->ignore_status[i];
        if (code == 0)
            continue;
        notef(p, "adding log ignore policy %d: code=%d", i, code);
        buildSimpleLoggingPolicy(p, 200 + i, 100, 0, -1, uint32_t(code), uint32_t(code), KXC_LR_IGNORE);
    }
}
