/* Payload filters: the filter element, its children, and the start elements
 * inside code blocks (contexts, subroutines, exec). */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "cfg_addr.h"
#include "cfg_controls.h"
#include "cfg_parse.h"
#include "cfg_procstr.h"
#include "cfg_rules.h"
#include "kxc_hooks.h"

namespace {

const char bypass_scanner_name[] = "Bypass Network Scanner Traffic";

// The open filter is the element at filter_count, one past the closed ones. kxc_filter_open must
// have grown the array that far before this is called.
kxx_filter_def *current_filter(pinfo *p)
{
    return static_cast<kxx_filter_def *>(p->filter_defs.items) + p->filter_count;
}

/* A '!' before a time window value negates the window. */
const char *window_value(kxx_filter_def *def, const char *value)
{
    if (*value == '!') {
        // One bit serves the time, day, date and yr attributes together, so a '!' on one of them
        // marks the filter as a whole.
        def->negated |= 1;
        ++value;
    }
    return value;
}

// Each form is parsed completely before anything is stored, so malformed text leaves that part of
// the window as it was. For example, time="!22:00,6:30" sets the negated bit, start hour 22 and
// minute 0, end hour 6 and minute 30. The last branch serves yr, the only other key the caller
// passes.
void filter_time(pinfo *p, kxx_filter_def *def, const char *key, const char *value)
{
    int v[4];
    value = window_value(def, value);
    if (!strcmp(key, "time")) {
        if (sscanf(value, "%d:%d,%d:%d", &v[0], &v[1], &v[2], &v[3]) != 4) {
            errf(p, "%s", "expected time attribute time hh:mm,hh:mm");
            return;
        }
        def->start[KXX_TIME_HOUR] = uint16_t(v[0]);
        def->start[KXX_TIME_MINUTE] = uint16_t(v[1]);
        def->end[KXX_TIME_HOUR] = uint16_t(v[2]);
        def->end[KXX_TIME_MINUTE] = uint16_t(v[3]);
    } else if (!strcmp(key, "day")) {
        if (sscanf(value, "%d,%d", &v[0], &v[1]) != 2) {
            errf(p, "%s", "expected day attribute day dd,dd");
            return;
        }
        def->start[KXX_TIME_WEEKDAY] = uint16_t(v[0]);
        def->end[KXX_TIME_WEEKDAY] = uint16_t(v[1]);
    } else if (!strcmp(key, "date")) {
        if (sscanf(value, "%d-%d,%d-%d", &v[0], &v[1], &v[2], &v[3]) != 4) {
            errf(p, "%s", "expected date attribute day mm-dd,mm-dd");
            return;
        }
        def->start[KXX_TIME_MONTH] = uint16_t(v[0]);
        def->start[KXX_TIME_DAY] = uint16_t(v[1]);
        def->end[KXX_TIME_MONTH] = uint16_t(v[2]);
        def->end[KXX_TIME_DAY] = uint16_t(v[3]);
    } else {
        if (sscanf(value, "%d,%d", &v[0], &v[1]) != 2) {
            errf(p, "%s", "expected yr attribute yy,yy");
            return;
        }
        def->start[KXX_TIME_YEAR] = uint16_t(v[0]);
        def->end[KXX_TIME_YEAR] = uint16_t(v[1]);
    }
}

void filter_log(pinfo *p, kxx_filter_def *def, const char *value)
{
    static const struct {
        const char *name;
        uint8_t bit;
    } options[] = {{"disable", KXX_FILTER_LOG_DISABLED}, {"modify", KXX_FILTER_LOG_MODIFY},
                   {"drop", KXX_FILTER_LOG_DROP},        {"data", KXX_FILTER_LOG_DATA},
                   {"passive", KXX_FILTER_LOG_PASSIVE}};
    int disable = 0, others = 0;
    std::string list(value);
    // The bound includes the end of the text, so an empty value or a trailing comma yields one
    // empty option, which is reported as unrecognised. With "drop, data" the first pass takes 0 to
    // 4 and moves to 5; the second takes " data", trims it and moves to 11, past the size of 10,
    // which ends the loop.
    for (size_t at = 0; at <= list.size();) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        std::string option = list.substr(at, comma - at);
        at = comma + 1;
        // The cast matters because isspace is undefined for negative char values other than EOF.
        while (!option.empty() && isspace(static_cast<unsigned char>(option.back())))
            option.pop_back();
        size_t lead = 0;
        while (lead < option.size() && isspace(static_cast<unsigned char>(option[lead])))
            ++lead;
        option.erase(0, lead);
        int known = 0;
        for (const auto &o : options) {
            if (option == o.name) {
                def->flags |= o.bit;
                known = 1;
                if (o.bit == KXX_FILTER_LOG_DISABLED)
                    disable = 1;
                else
                    others = 1;
            }
        }
        // This option is not in the table because its bit lives in flags2 and it also raises a
        // flag for the block. It counts as another option in the conflict test below.
        if (option == "debug") {
            def->flags2 |= KXX_FILTER2_DEBUG;
            p->block_flags |= KXC_DEBUG_LOGGING;
            known = others = 1;
        }
        if (!known)
            errf(p, "%s", "unrecognised log option");
    }
    // The more specific options win: "disable,drop" keeps the drop bit, clears the disable bit and
    // leaves a note. The test waits until the whole list is read, so the order of the options does
    // not matter.
    if (disable && others) {
        notef(p, "%s", "can't specify log_disabled with other log options. Remove \"Disable Event Logging\" "
                       "and using other log options instead.");
        def->flags &= uint8_t(~KXX_FILTER_LOG_DISABLED);
    }
}

// Besides keeping an owned copy in erfu.filter, this writes the pool offset of the name into the
// operand of the last instruction. At least one instruction must therefore exist, and it must be
// the one meant to carry the name.
void filter_name(pinfo *p, kxx_filter_def *def, const char *name)
{
    // A second name attribute on the same filter replaces the first copy, which would leak without
    // this call.
    free(erfu.filter);
    erfu.filter = xstrdup(name);
    const int32_t at = addstr_nt(p, name);
    static_cast<kxx_subop *>(p->subops.items)[p->subops.count - 1].a = uint32_t(at);
    if (!strcmp(name, bypass_scanner_name))
        def->flags2 |= KXX_FILTER2_BYPASS_SCANNER;
}

void filter_context(pinfo *p, kxx_filter_def *def, const char *key, const char *value)
{
    // The context attribute is looked up by name and ruleContextId by number. Both lookups give a
    // negative result when nothing matches, and the filter then keeps the context it had, 0 after
    // opening.
    int index = !strcmp(key, "context") ? smap_find(p->context_names, value)
                                        : imap_find(p->context_ids, intattr(value));
    if (index < 0)
        errf(p, "undefined context %s\n", value);
    else
        def->context = index;
}

/* The schedule restricts the filter unless every hour is on. */
void filter_schedule(pinfo *p, kxx_filter_def *def, const char *value)
{
    schedattr(p, value, def->schedule);
    int every_hour = 1;
    // The schedule holds one bit for each of the 7 * 24 = 168 hours of a week. Hour 25 is bit 1 of
    // byte 3.
    for (int hour = 0; hour < 168; ++hour)
        if (!(def->schedule[hour / 8] & (1 << hour % 8)))
            every_hour = 0;
    if (every_hour)
        def->flags &= uint8_t(~KXX_FILTER_SCHEDULED);
    else
        def->flags |= KXX_FILTER_SCHEDULED;
}

/* The name and scope of a var element; 0 after "missing <name> for var". */
int var_attributes(pinfo *p, const char **attributes, const char **name, const char **scope)
{
    *name = *scope = nullptr;
    // An unknown attribute is reported but does not make the call fail; only a missing name does.
    // The scope may stay null, so callers must test it before comparing.
    for (const char **attr = attributes; attr[0]; attr += 2) {
        if (!strcmp(attr[0], "name"))
            *name = attr[1];
        else if (!strcmp(attr[0], "scope"))
            *scope = attr[1];
        else
            errf(p, "%s", "unrecognised attribute");
    }
    if (!*name)
        errf(p, "%s", "missing <name> for var");
    return *name != nullptr;
}

/* A global variable declared in a subroutine or a context. */
void code_block_var(pinfo *p, const char **attributes)
{
    const char *name, *scope;
    if (!var_attributes(p, attributes, &name, &scope))
        return;
    if (!strchr(name, ':'))
        errf(p, "variable name %s is not of form prefix:name", name);
    const int global = scope && !strcmp(scope, "global");
    // A wrong scope gets this message and the next one, while a missing scope gets only the next.
    if (scope && !global)
        errf(p, "variable name %s only global scope allowed in sub/context", name);
    if (!global) {
        errf(p, "scope=global must be specified for variable %s", name);
        return;
    }
    // Two maps are involved: p->variables keeps names unique across the different kinds of
    // variable, and p->global_vars gives the index.
    if (smap_add(&p->variables, name, 0) != 0) {
        errf(p, "variable %s is not globally unique", name);
        return;
    }
    if (smap_add(&p->global_vars, name, p->global_var_count) != 0) {
        errf(p, "duplicate var definition %s", name);
        return;
    }
    // Raised only after both adds succeeded, so the next global variable gets the next free index.
    ++p->global_var_count;
}

/* A variable of one filter, known under "id:name". */
void filter_var(pinfo *p, const char **attributes)
{
    const char *name, *scope;
    if (!var_attributes(p, attributes, &name, &scope))
        return;
    // The name must come without a colon because the filter id is put in front of it below.
    if (strchr(name, ':'))
        errf(p, "filter scoped variable '%s' does not have prefix:name form", name);
    const int global = scope && !strcmp(scope, "global");
    const int local = scope && (!strcmp(scope, "filter") || !strcmp(scope, "local"));
    if (!global && !local) {
        errf(p, "scope=filter|local must be specified for variable '%s'", name);
        return;
    }
    const kxx_filter_def *def = current_filter(p);
    // With id 1042 and name "seen" the key is "1042:seen", so two filters can use the same name
    // without a clash. The id attribute must have been read by then, which holds because it
    // belongs to the filter's own start element.
    const std::string scoped = std::to_string(def->id) + ":" + name;
    if (global)
        errf(p, "global variable '%s' must be defined in conType", name);
    if (smap_add(&p->variables, scoped.c_str(), 0) != 0) {
        errf(p, "variable '%s' is not globally unique", name);
        return;
    }
    // A global scope was reported above, yet the variable still gets a global index, as
    // code_block_var gives one.
    if (global) {
        if (smap_add(&p->global_vars, scoped.c_str(), p->global_var_count) == 0)
            ++p->global_var_count;
        return;
    }
    // An internal type number beyond the table is counted under type 0, which keeps the index into
    // conn_var_count in range.
    const int ct = def->content_type < KXC_CONTENT_TYPES ? def->content_type : 0;
    // Packed as in var_start: the first variable of type 1 is stored as 0x10000.
    if (smap_add(&p->conn_vars, scoped.c_str(), ct << 16 | p->conn_var_count[ct]) != 0)
        errf(p, "duplicate var definition %s", scoped.c_str());
    else
        ++p->conn_var_count[ct];
}

/* The band a log_options band text names, -1 when it names none. */
int log_band(pinfo *p, const char *text)
{
    if (!strcmp(text, "uri"))
        return 5;
    if (!strcmp(text, "sys"))
        return 2;
    if (!strcmp(text, "global"))
        return 0;
    if (text[0] != '#')
        return -1;
    // Base 0 accepts decimal, octal and hex, so "#10" and "#0xa" name the same band. An excessive
    // number is reported and falls back to band 0, which spares the caller a second message about
    // a missing band.
    unsigned long band = strtoul(text + 1, nullptr, 0);
    if (band < KXX_LOG_BANDS)
        return int(band);
    errf(p, "%s", "invalid log band");
    return 0;
}

void log_options(pinfo *p, const char **attributes)
{
    // Minus one marks an attribute that was not given, so its bit in the band stays unchanged. The
    // bits are written after the loop, which lets band come after drop or data.
    int band = -1, drop = -1, data = -1;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        if (!strcmp(attr[0], "band"))
            band = log_band(p, attr[1]);
        else if (!strcmp(attr[0], "drop"))
            drop = intattr(attr[1]) & 1;
        else if (!strcmp(attr[0], "data"))
            data = intattr(attr[1]) & 1;
        else if (strcmp(attr[0], "passive") != 0)
            errf(p, "%s", "unrecognised log option");
    }
    if (band < 0) {
        errf(p, "%s", "no log band specified");
        return;
    }
    // Drop is bit 0 and data is bit 1. A band holding 3 becomes 2 with drop="0", and the data bit
    // survives.
    if (drop >= 0)
        p->log_bands[band] = (p->log_bands[band] & ~1) | drop;
    if (data >= 0)
        p->log_bands[band] = (p->log_bands[band] & ~2) | data << 1;
}

/* A hex character list: '|', hex digits, '|'; each byte sets its bit. */
void hex_char_list(pinfo *p, const char *text, uint8_t bits[32])
{
    // The count goes in as the room in the buffer and is read afterwards as the number of decoded
    // bytes.
    uint8_t bytes[256];
    int count = int(sizeof bytes);
    const int length = int(strlen(text));
    if (text[0] != '|' || hexpipe(text + 1, length - 1, bytes, &count) != 1) {
        errf(p, "%s", "invalid hex char list");
        return;
    }
    // Bits are added to those already in the set and none is cleared. Byte 0x2f is 47, so it sets
    // bit 7 of bits[5].
    for (int i = 0; i < count; ++i)
        bits[bytes[i] / 8] |= uint8_t(1 << bytes[i] % 8);
}

void uri_options(pinfo *p, const char **attributes)
{
    // The names and bits are matched by position, so both arrays must be changed together.
    static const char *const flag_names[] = {"latin1_raw", "ctrl_raw", "latin1_uri", "latin1_query",
                                             "nocheck_traversal"};
    static const uint8_t flag_bits[] = {KXX_URI_LATIN1_RAW, KXX_URI_CTRL_RAW, KXX_URI_LATIN1_URI,
                                        KXX_URI_LATIN1_QUERY, KXX_URI_NOCHECK_TRAVERSAL};
    // The position of a name is its index in block.detect. The null entry keeps slot 3 in place so
    // that the later names do not shift, and the loop below must skip it before calling strcmp.
    static const char *const detect_names[] = {"detect_pathdepth", "detect_traversal", "detect_illegalchar",
                                               nullptr, "detect_invalidutf8", "detect_invalidhex",
                                               "detect_uripathlen", "detect_disabledchar", "detect_doubledecode"};
    // Work is done on a copy filled from the current settings, so attributes that are not given
    // keep their values. The copy is written back even when some attribute was reported.
    kxx_payload_block block;
    memcpy(&block, p->payload_block, sizeof block);
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const char *key = attr[0], *value = attr[1];
        int known = 1;
        if (!strcmp(key, "raw_disallowed")) {
            hex_char_list(p, value, block.raw_disallowed);
            block.flags |= KXX_URI_RAW_GIVEN;
        } else if (!strcmp(key, "uri_disallowed")) {
            hex_char_list(p, value, block.uri_disallowed);
        } else if (!strcmp(key, "query_disallowed")) {
            hex_char_list(p, value, block.query_disallowed);
        } else if (!strcmp(key, "max_pathdepth")) {
            block.max_pathdepth = uint16_t(intattr(value));
        } else if (!strcmp(key, "max_pathlen")) {
            block.max_pathlen = uint16_t(intattr(value));
        } else {
            known = 0;
            for (size_t i = 0; i < sizeof flag_names / sizeof flag_names[0]; ++i) {
                if (!strcmp(key, flag_names[i])) {
                    // Only the lowest bit of the number counts, so 1 sets the flag while 0 and 2
                    // clear it.
                    block.flags = uint8_t((block.flags & ~flag_bits[i]) | ((intattr(value) & 1) ? flag_bits[i] : 0));
                    known = 1;
                }
            }
            for (size_t i = 0; i < sizeof detect_names / sizeof detect_names[0]; ++i) {
                if (detect_names[i] && !strcmp(key, detect_names[i])) {
                    block.detect[i] = uint16_t(intattr(value));
                    known = 1;
                }
            }
        }
        if (!known)
            errf(p, "%s", "unrecognised attribute");
    }
    memcpy(p->payload_block, &block, sizeof block);
}

// Changes the filter that is open now, so these settings override what the log attribute of its
// start element put in the same bits.
void filter_options(pinfo *p, const char **attributes)
{
    kxx_filter_def *def = current_filter(p);
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const int on = intattr(attr[1]) & 1;
        if (!strcmp(attr[0], "packet_reset")) {
            def->flags = uint8_t((def->flags & ~KXX_FILTER_PACKET_RESET) | (on ? KXX_FILTER_PACKET_RESET : 0));
        } else if (!strcmp(attr[0], "message_reset")) {
            def->flags = uint8_t((def->flags & ~KXX_FILTER_MESSAGE_RESET) | (on ? KXX_FILTER_MESSAGE_RESET : 0));
        } else if (!strcmp(attr[0], "debug_mode")) {
            def->flags2 = uint8_t((def->flags2 & ~KXX_FILTER2_DEBUG) | (on ? KXX_FILTER2_DEBUG : 0));
            p->block_flags |= KXC_DEBUG_LOGGING;
        } else {
            errf(p, "%s", "unrecognised attribute");
        }
    }
}

} // namespace

void kxc_filter_open(pinfo *p, const char **attributes)
{
    kxc_array *defs = &p->filter_defs;
    // After a filter was dropped for lack of rules its slot is still there, so nothing is appended
    // and the memset below clears the old contents.
    while (defs->count <= p->filter_count)
        kxc_append(defs, sizeof(kxx_filter_def));
    kxx_filter_def *def = current_filter(p);
    memset(def, 0, sizeof *def);
    def->content_type = 1;
    def->initial_state = 1;
    def->interfaces = -1;
    // The start fields get 0xffff rather than 0 because 0 is an ordinary value, such as the hour
    // of midnight. The end fields stay 0.
    for (uint16_t &field : def->start)
        field = 0xffff;
    // Taken before the attributes are read, because filter_name already adds a string to the pool
    // that belongs to this filter.
    def->string_base = p->byte_pool_len;
    p->filter_state = 255;
    p->filter_cmask = 0;
    p->filter_ctest = 0;
    p->extended_patterns = 0;
    const char *name = nullptr;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const char *key = attr[0], *value = attr[1];
        if (!strcmp(key, "init")) {
            def->initial_state = uint16_t(get_state(value));
        } else if (!strcmp(key, "state")) {
            p->filter_state = get_state(value);
        } else if (!strcmp(key, "cmask")) {
            p->filter_cmask = intattr(value);
        } else if (!strcmp(key, "ctest")) {
            p->filter_ctest = intattr(value);
        } else if (!strcmp(key, "ctype")) {
            // The attribute carries the configured id, which is mapped to the internal type
            // number. An id not defined earlier is reported and the filter goes on under type 0,
            // so content types must precede the filters that use them.
            int internal = imap_find(p->content_type_ids, intattr(value));
            if (internal < 0) {
                errf(p, "%s", "filter using contype which has not been defined");
                internal = 0;
            }
            def->content_type = uint16_t(internal);
        } else if (!strcmp(key, "time") || !strcmp(key, "day") || !strcmp(key, "date") || !strcmp(key, "yr")) {
            filter_time(p, def, key, value);
        } else if (!strcmp(key, "interfaces")) {
            def->interfaces = intattr(value);
            if (def->interfaces == 0)
                errf(p, "%s", "filter defined for 0 interfaces");
        } else if (!strcmp(key, "schedbits")) {
            filter_schedule(p, def, value);
        } else if (!strcmp(key, "log")) {
            filter_log(p, def, value);
        } else if (!strcmp(key, "id")) {
            def->id = intattr(value);
            erfu.rule = 0;
        } else if (!strcmp(key, "name")) {
            name = value;
            filter_name(p, def, value);
        } else if (!strcmp(key, "log_first_pdu")) {
            // The value is stored without a shift, which relies on KXX_FILTER2_LOG_FIRST_PDU being
            // bit 0.
            def->flags2 = uint8_t((def->flags2 & ~KXX_FILTER2_LOG_FIRST_PDU) | (intattr(value) & 1));
        } else if (!strcmp(key, "log_first_pdu_time_interval")) {
            def->log_first_pdu_interval = intattr(value);
        } else if (!strcmp(key, "context") || !strcmp(key, "ruleContextId")) {
            filter_context(p, def, key, value);
        } else {
            errf(p, "%s", "unrecognised attribute");
        }
    }
    // Read only after the loop, since ctype may come anywhere among the attributes.
    const int ct = def->content_type < KXC_CONTENT_TYPES ? def->content_type : 0;
    // The sequence number is the position within the content type: with four filters counted so
    // far this one gets 4 and the count becomes 5. kxc_close_filter takes the number back when no
    // rules follow.
    def->sequence = uint16_t(p->fdef_count[ct]++);
    if (p->ct_flags[ct] & 0x01)
        def->flags2 |= KXX_FILTER2_INBOUND;
    if (name) {
        // This copy is separate from erfu.filter, which is freed when the filter closes, while the
        // name list and the filter map go on using this one.
        char *kept = xstrdup(name);
        *static_cast<char **>(kxc_append(&p->filter_names, sizeof(char *))) = kept;
        fltmap_add(&p->filters, def->content_type, def->sequence, kept);
    }
}

/* A filter without rules is dropped and its slot serves the next one. */
void kxc_close_filter(pinfo *p)
{
    p->pragma_tag = 0;
    const kxx_filter_def *def = current_filter(p);
    if (p->rule_count == 0) {
        // Must pick the same counter as kxc_filter_open, with the same fallback to 0; otherwise
        // the number would be returned to another type.
        const int ct = def->content_type < KXC_CONTENT_TYPES ? def->content_type : 0;
        --p->fdef_count[ct];
    } else {
        ++p->filter_count;
    }
    // Reset for the next filter, whose own rules decide whether it is kept.
    p->rule_count = 0;
    if (p->counter_pending) {
        errf(p, "%s", "missing counter");
        p->counter_pending = 0;
    }
    free(erfu.filter);
    erfu.filter = nullptr;
}

// Control elements are tried first because they are accepted both in code and between rules. In
// code mode var is the only other element allowed, and it declares a global variable; outside code
// the same element declares a variable of the open filter.
void parsePayloadFilter(pinfo *p, const char *name, const char **attributes)
{
    if (kxc_control_start(p, name, attributes))
        return;
    if (p->mode == KXC_MODE_CODE) {
        if (!strcmp(name, "var"))
            code_block_var(p, attributes);
        else
            errf(p, "unrecognised element %s", name);
        return;
    }
    if (!strcmp(name, "var"))
        filter_var(p, attributes);
    else if (!strcmp(name, "log_options"))
        log_options(p, attributes);
    else if (!strcmp(name, "urioptions"))
        uri_options(p, attributes);
    else if (!strcmp(name, "filter_options"))
        filter_options(p, attributes);
    else if (!strcmp(name, "SystemSetting"))
        kxc_system_setting(p, attributes);
    else if (kxc_is_rule_element(name))
        kxc_rule_open(p, name, attributes);
    else
        errf(p, "%s", "unexpected element");
}
