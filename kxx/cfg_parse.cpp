#include "cfg_parse.h"

#include <ctype.h>
#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "cfg_asm.h"
#include "cfg_pragma.h"
#include "cfg_set_bound.h"
#include "kxc_globals.h"
#include "kxc_hooks.h"

pinfo kxc_pinfo;
kxc_erfu erfu;

namespace {

void exit_process(int status)
{
    exit(status);
}

int line_of(const pinfo *p)
{
    return p && p->parser ? int(XML_GetCurrentLineNumber(p->parser)) : 0;
}

void replace_text(char **slot, const char *value)
{
    free(*slot);
    *slot = value ? xstrdup(value) : nullptr;
}

} // namespace

void (*kxc_exit_hook)(int status) = exit_process;

void kxc_fatal_exit(void)
{
    kxc_exit_hook(1);
    exit(1); /* a hook that returns still ends the run */
}

/* ---- diagnostics ---- */

void errf(pinfo *p, const char *format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    int line = line_of(p);
    if (kxc_stdout) {
        if (erfu.filter)
            fprintf(stderr, "%d: error: filter=\"%s\" rule=%d: %s\n", line, erfu.filter, int(erfu.rule), message);
        else if (erfu.apptype)
            fprintf(stderr, "%d: error: apptype=\"%s\": %s\n", line, erfu.apptype, message);
        else if (erfu.context)
            fprintf(stderr, "%d: error: context=\"%s\": %s\n", line, erfu.context, message);
        else
            fprintf(stderr, "%d: error: %s\n", line, message);
    }
    if (++p->error_count > 10) {
        fprintf(stderr, "exit after %d errs\n", p->error_count);
        kxc_fatal_exit();
    }
}

void notef(pinfo *p, const char *format, ...)
{
    if (!kxc_stdout)
        return;
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    int line = line_of(p);
    if (erfu.filter)
        fprintf(stderr, "%d: note: filter=\"%s\" rule=%d: %s\n", line, erfu.filter, int(erfu.rule), message);
    else if (erfu.apptype)
        fprintf(stderr, "%d: note: apptype=\"%s\": %s\n", line, erfu.apptype, message);
    else
        fprintf(stderr, "%d: note: %s\n", line, message);
}

/* ---- attribute readers ---- */

int boolattr(const char *text)
{
    return strcasecmp(text, "false") == 0 || strcmp(text, "0") == 0 ? 0 : 1;
}

int intattr(const char *text)
{
    return int(strtoul(text, nullptr, 0));
}

int getFirstItemFromIdList(const char *text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text == '\0' || *text == ',')
        return -1;
    return intattr(text);
}

int isIPv6(const char *text)
{
    return strchr(text, ':') != nullptr;
}

int get_state(const char *text)
{
    return intattr(text);
}

/* ---- growable arrays and pools ---- */

void *xrealloc(void *block, size_t size)
{
    void *out = realloc(block, size ? size : 1);
    if (!out) {
        fprintf(stderr, "memory allocation failur\n");
        kxc_fatal_exit();
    }
    return out;
}

char *xstrdup(const char *text)
{
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(xrealloc(nullptr, n));
    memcpy(copy, text, n);
    return copy;
}

void grow(kxc_array *a, size_t item_size)
{
    if (!a->items) {
        a->capacity = 4;
        a->items = xrealloc(nullptr, item_size * 4);
        memset(a->items, 0, item_size * 4);
    }
    if (a->count < a->capacity)
        return;
    int32_t capacity = a->capacity ? a->capacity * 2 : 4;
    a->items = xrealloc(a->items, item_size * size_t(capacity));
    memset(static_cast<char *>(a->items) + item_size * size_t(a->count), 0,
           item_size * size_t(capacity - a->count));
    a->capacity = capacity;
}

void *kxc_append(kxc_array *a, size_t item_size)
{
    grow(a, item_size);
    void *item = static_cast<char *>(a->items) + item_size * size_t(a->count++);
    memset(item, 0, item_size);
    return item;
}

kxx_subop *growops(pinfo *p)
{
    kxc_array *a = &p->subops;
    if (a->count + 8 >= a->capacity) {
        int32_t capacity = a->capacity ? a->capacity + a->capacity / 2 : 8;
        if (capacity < a->count + 9)
            capacity = a->count + 9;
        a->items = xrealloc(a->items, sizeof(kxx_subop) * size_t(capacity));
        memset(static_cast<kxx_subop *>(a->items) + a->count, 0,
               sizeof(kxx_subop) * size_t(capacity - a->count));
        a->capacity = capacity;
    }
    kxx_subop *op = static_cast<kxx_subop *>(a->items) + a->count;
    memset(op, 0, sizeof *op);
    return op;
}

void kxc_add_break(pinfo *p)
{
    growops(p)->opcode = KXC_OP_BREAK;
    ++p->subops.count;
}

int32_t addstrn(uint8_t **pool, int32_t *length, const void *bytes, int32_t n)
{
    int32_t at = *length;
    /* The pool grows by half its size at a time, so a policy of many
     * patterns is not copied over and over while it is read. */
    const size_t needed = size_t(at) + size_t(n);
    if (!*pool || malloc_usable_size(*pool) < needed)
        *pool = static_cast<uint8_t *>(xrealloc(*pool, needed + needed / 2 + 64));
    memcpy(*pool + at, bytes, size_t(n));
    *length = at + n;
    return at;
}

int32_t addstr_nt(pinfo *p, const char *text)
{
    return addstrn(&p->byte_pool, &p->byte_pool_len, text, int32_t(strlen(text) + 1));
}

int32_t addpktstrn(pinfo *p, const void *bytes, int32_t n)
{
    return addstrn(&p->packet_bytes, &p->packet_bytes_len, bytes, n);
}

void add_ctype(int32_t *count, kxx_contype **records, const kxx_contype *record)
{
    *records = static_cast<kxx_contype *>(xrealloc(*records, sizeof(kxx_contype) * size_t(*count + 1)));
    (*records)[*count] = *record;
    ++*count;
}

int nq_bitarray_set_bit(uint32_t *bits, int n)
{
    uint32_t mask = 1u << (n % 32);
    int was = (bits[n / 32] & mask) != 0;
    bits[n / 32] |= mask;
    return was;
}

/* ---- sort orders ---- */

namespace {

template <typename T> T field(const void *record, size_t offset)
{
    T value;
    memcpy(&value, static_cast<const char *>(record) + offset, sizeof value);
    return value;
}

template <typename T> int ascending(T a, T b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

} // namespace

int cmp_pfrule(const void *a, const void *b)
{
    int order = ascending(field<uint16_t>(b, 36), field<uint16_t>(a, 36));
    return order ? order : ascending(field<int32_t>(b, 32), field<int32_t>(a, 32));
}

int cmp_logrule(const void *a, const void *b)
{
    return ascending(field<uint16_t>(b, 2), field<uint16_t>(a, 2));
}

int cmp_contype_rule(const void *a, const void *b)
{
    int order = ascending(field<uint32_t>(a, 0), field<uint32_t>(b, 0));
    return order ? order : ascending(field<uint32_t>(a, 4), field<uint32_t>(b, 4));
}

int cmp_eventrule(const void *a, const void *b)
{
    int order = ascending(field<int32_t>(a, 4), field<int32_t>(b, 4));
    return order ? order : ascending(field<int32_t>(a, 8), field<int32_t>(b, 8));
}

int cmpfltdef(const void *a, const void *b)
{
    int order = ascending(field<uint16_t>(a, 0), field<uint16_t>(b, 0));
    return order ? order : ascending(field<uint16_t>(a, 2), field<uint16_t>(b, 2));
}

void kxc_stable_sort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *))
{
    if (count < 2)
        return;
    char *items = static_cast<char *>(base);
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        return compare(items + x * size, items + y * size) < 0;
    });
    std::vector<char> sorted(count * size);
    for (size_t i = 0; i < count; ++i)
        memcpy(sorted.data() + i * size, items + order[i] * size, size);
    memcpy(items, sorted.data(), count * size);
}

/* ---- text ---- */

void text(void *pinfo_arg, const char *data, int length)
{
    pinfo *p = static_cast<pinfo *>(pinfo_arg);
    if (length <= 0 || p->input_refused)
        return;
    size_t old = p->pending_text_len;
    if (old + size_t(length) > KXC_TOKEN_BOUND) {
        errf(p, "text line longer than %d bytes", KXC_TOKEN_BOUND);
        p->input_refused = 1;
        XML_StopParser(p->parser, XML_FALSE);
        return;
    }
    char *joined = static_cast<char *>(realloc(p->pending_text, old + size_t(length) + 1));
    if (!joined) {
        /* Dropping a piece would drop code; end the run instead. */
        fprintf(stderr, "memory allocation failur\n");
        kxc_fatal_exit();
    }
    memcpy(joined + old, data, size_t(length));
    joined[old + size_t(length)] = '\0';
    p->pending_text = joined;
    p->pending_text_len = old + size_t(length);
    if (data[length - 1] == '\n')
        processTextData(p);
}

void processTextData(pinfo *p)
{
    char *pending = p->pending_text;
    if (!pending)
        return;
    p->pending_text = nullptr;
    p->pending_text_len = 0;
    p->text_in_work = pending;
    if (p->block_depth == 0 && !(p->block_flags & KXC_IN_RULE)) {
        if (strstr(pending, "#pragma")) {
            kxc_pragma(p, pending);
        } else {
            const char *first = pending;
            while (*first && isspace(static_cast<unsigned char>(*first)))
                ++first;
            if (*first && *first != '#')
                notef(p, "%s", "spurious non comment text between elements");
        }
    } else {
        kxc_assemble_code(p, pending);
    }
    size_t n = strlen(pending);
    memset(pending, 0, n); /* policy text is not left in freed memory */
    free(pending);
    p->text_in_work = nullptr;
}

/* ---- top-level elements ---- */

namespace {

void context_start(pinfo *p, const char **attributes)
{
    kxx_context record = {};
    int have_id = 0;
    const char *name = nullptr;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const char *key = attr[0], *value = attr[1];
        if (!strcmp(key, "id")) {
            record.id = intattr(value);
            have_id = 1;
        } else if (!strcmp(key, "on_update")) {
            record.flags |= KXX_CONTEXT_ON_UPDATE;
        } else if (!strcmp(key, "on_locked")) {
            if (boolattr(value))
                record.flags |= KXX_CONTEXT_ON_LOCKED;
            else
                record.flags &= uint8_t(~KXX_CONTEXT_ON_LOCKED);
        } else if (!strcmp(key, "on_context")) {
            int index = smap_find(p->context_names, value);
            if (index < 0)
                errf(p, "dependent context %s not previously defined", value);
            else
                record.on_context = index;
        } else if (!strcmp(key, "on_subtree")) {
            record.pool_offset = uint32_t(addstr_nt(p, value));
            record.flags |= KXX_CONTEXT_ON_SUBTREE;
        } else if (!strcmp(key, "byvar")) {
            const char *slash = strrchr(value, '/');
            if (!slash) {
                errf(p, "missing '/' in tbl var %s", value);
            } else {
                static const char nul = '\0';
                record.pool_offset = uint32_t(addstrn(&p->byte_pool, &p->byte_pool_len, value,
                                                      int32_t(slash - value)));
                addstrn(&p->byte_pool, &p->byte_pool_len, &nul, 1);
                record.var_offset = uint32_t(addstr_nt(p, slash + 1));
            }
        } else if (!strcmp(key, "name")) {
            name = value;
            replace_text(&erfu.context, value);
        } else if (!strcmp(key, "cache")) {
            record.cache = intattr(value);
        } else {
            errf(p, "%s", "unrecognised context attribute");
        }
    }
    if (!have_id)
        errf(p, "%s", "missing id attribute");
    p->current_context = 0;
    if (!name) {
        errf(p, "%s", "missing name attribute");
    } else {
        if (p->contexts.count == 0)
            kxc_append(&p->contexts, sizeof(kxx_context)); /* index 0 stays zero */
        int32_t index = p->contexts.count;
        record.first_op = p->subops.count;
        *static_cast<kxx_context *>(kxc_append(&p->contexts, sizeof(kxx_context))) = record;
        imap_add(&p->context_ids, record.id, index);
        smap_add(&p->context_names, name, index);
        p->current_context = index;
    }
    p->mode = KXC_MODE_CODE;
    p->block_depth = 1;
}

void context_end(pinfo *p)
{
    --p->block_depth;
    p->mode = KXC_MODE_TOP;
    if (p->current_context) {
        kxx_context *record = static_cast<kxx_context *>(p->contexts.items) + p->current_context;
        if (record->first_op == p->subops.count)
            record->first_op = 0;
    }
    p->current_context = 0;
    replace_text(&erfu.context, nullptr);
}

struct interface_field {
    const char *name;
    int word;    /* word of the interface record */
    int boolean; /* 1 boolean, 0 number */
};

const interface_field interface_fields[] = {
    {"EnableTCPStatefulInspection", 1, 1}, {"EnableTCPStatefulLogging", 2, 1},
    {"EnableUDPStatefulInspection", 3, 1}, {"EnableUDPStatefulLogging", 4, 1},
    {"EnableICMPStatefulInspection", 5, 1}, {"EnableICMPStatefulLogging", 6, 1},
    {"IncomingConnectionLimit", 7, 0},     {"OutgoingConnectionLimit", 8, 0},
    {"HalfOpenConnectionLimit", 9, 0},     {"DenyFragmentedPackets", 10, 1},
    {"DenyTcpEcnFlags", 11, 1},
};

const char *const interface_ignored[] = {"interfaceName", "name", "statefulConfiguration", "id"};
const char *const interface_retired[] = {
    "AllowIncomingActiveFTP", "AllowOutgoingActiveFTP", "AllowIncomingPassiveFTP",
    "AllowOutgoingPassiveFTP", "SynFloodProtectionThreshold", "AckStormDropConnection",
    "AckStormProtectionThreshold",
};

template <size_t N> int listed(const char *const (&names)[N], const char *key)
{
    for (const char *name : names)
        if (!strcasecmp(name, key))
            return 1;
    return 0;
}

void interface_config(pinfo *p, const char **attributes)
{
    kxx_interface record = {};
    record.words[0] = 11;
    int number = -1;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const char *key = attr[0], *value = attr[1];
        if (!strcasecmp(key, "interface")) {
            number = intattr(value);
            continue;
        }
        const interface_field *known = nullptr;
        for (const interface_field &f : interface_fields)
            if (!strcasecmp(f.name, key))
                known = &f;
        if (known) {
            record.words[known->word] = known->boolean ? boolattr(value) : intattr(value);
            if (known->word == 3 && !boolattr(value))
                p->udp_stateful_off = 1;
        } else if (listed(interface_ignored, key)) {
        } else if (listed(interface_retired, key)) {
            notef(p, "Interface setting is no longer supported '%s'", key);
        } else {
            errf(p, "%s", "unexpected attribute");
        }
    }
    if (number < 0) {
        errf(p, "%s", "no interface id specified");
        return;
    }
    int32_t position = p->interfaces.count;
    *static_cast<kxx_interface *>(kxc_append(&p->interfaces, sizeof(kxx_interface))) = record;
    imap_add(&p->interface_ids, number, position);
    if (number > p->highest_interface)
        p->highest_interface = number;
}

void top_level_start(pinfo *p, const char *name, const char **attributes)
{
    if (!strcmp(name, "conType") || !strcmp(name, "sslConfig")) {
        p->mode = KXC_MODE_CONTENT_TYPE;
        ++p->block_depth;
        kxc_content_type_open(p, attributes, name[0] == 's');
    } else if (!strcmp(name, "filter") || !strcasecmp(name, "payloadfilter")) {
        p->mode = KXC_MODE_PAYLOAD_FILTER;
        kxc_filter_open(p, attributes);
    } else if (!strcmp(name, "fset")) {
    } else if (!strcasecmp(name, "PacketEngine")) {
        p->mode = KXC_MODE_PACKET_ENGINE;
        kxc_packet_engine_open(p, attributes);
    } else if (!strcasecmp(name, "SystemSetting")) {
        kxc_system_setting(p, attributes);
    } else if (!strcmp(name, "context")) {
        context_start(p, attributes);
    } else if (!strcasecmp(name, "InterfaceConfig")) {
        interface_config(p, attributes);
    } else {
        errf(p, "%s", "unrecognised element");
    }
}

int make_typetab_room(pinfo *p)
{
    kxc_array *a = &p->typetab;
    if (a->count + 16 < a->capacity)
        return 0;
    int32_t capacity = a->capacity ? a->capacity + a->capacity / 2 : 32;
    if (capacity < a->count + 17)
        capacity = a->count + 17;
    void *items = realloc(a->items, sizeof(kxx_type_word) * size_t(capacity));
    if (!items)
        return -1;
    memset(static_cast<kxx_type_word *>(items) + a->count, 0,
           sizeof(kxx_type_word) * size_t(capacity - a->count));
    a->items = items;
    a->capacity = capacity;
    return 0;
}

void add_type_word(pinfo *p, int32_t code, int32_t arg)
{
    kxx_type_word *word = static_cast<kxx_type_word *>(kxc_append(&p->typetab, sizeof(kxx_type_word)));
    word->code = code;
    word->arg = arg;
}

int is_type_construct(const char *name)
{
    static const char *const constructs[] = {"case", "choice", "limit", "tokbuf", "while", "try", "if", "exec"};
    for (const char *construct : constructs)
        if (!strcmp(construct, name))
            return 1;
    return 0;
}

} // namespace

void start(void *pinfo_arg, const char *name, const char **attributes)
{
    pinfo *p = static_cast<pinfo *>(pinfo_arg);
    processTextData(p);
    if (make_typetab_room(p) != 0) {
        errf(p, "%s", "alloc typetab failed");
        return;
    }
    switch (p->mode) {
    case KXC_MODE_TOP:
        top_level_start(p, name, attributes);
        break;
    case KXC_MODE_TYPEDEF:
        parseTypedef(p, name, attributes);
        break;
    case KXC_MODE_CODE:
    case KXC_MODE_PAYLOAD_FILTER:
        parsePayloadFilter(p, name, attributes);
        break;
    case KXC_MODE_PACKET_ENGINE:
        kxc_packet_engine_start(p, name, attributes);
        break;
    case KXC_MODE_PACKET_RULE:
        kxc_packet_rule_start(p, name, attributes);
        break;
    case KXC_MODE_CONTENT_TYPE:
        parseConType(p, name, attributes);
        break;
    case KXC_MODE_LOGGING_POLICY:
        parseLoggingPolicy(p, name, attributes);
        break;
    case KXC_MODE_USER_LIST:
        kxc_user_list_start(p, name, attributes);
        break;
    default:
        errf(p, "%s", "unrecognised element");
        break;
    }
}

void end(void *pinfo_arg, const char *name)
{
    pinfo *p = static_cast<pinfo *>(pinfo_arg);
    processTextData(p);
    if (p->block_flags & KXC_LIMIT_PENDING) {
        add_type_word(p, KXC_TW_LIMIT_END, 0);
        p->block_flags &= uint8_t(~KXC_LIMIT_PENDING);
    }
    const int has_code = p->subops.count != p->code_block_start;
    int code_ended = 0;
    if (p->mode == KXC_MODE_TYPEDEF && has_code) {
        /* Code right after an exec is closed but left unlinked. */
        const int32_t words = p->typetab.count;
        if (!words || static_cast<kxx_type_word *>(p->typetab.items)[words - 1].code != KXC_TW_CODE_LINK)
            add_type_word(p, KXC_TW_CODE_LINK, p->code_block_start);
        code_ended = 1;
    } else if (p->mode == KXC_MODE_CONTENT_TYPE && has_code) {
        code_ended = 1;
    }

    int closes_block = 0;
    if (p->mode == KXC_MODE_PAYLOAD_FILTER && (p->block_flags & KXC_IN_RULE) && kxc_is_rule_element(name)) {
        p->block_flags &= uint8_t(~(KXC_IN_RULE | KXC_EVENT_RULE));
        kxc_close_rule(p, name);
        closes_block = 1;
    } else {
        if (p->mode == KXC_MODE_CODE || p->mode == KXC_MODE_PAYLOAD_FILTER)
            kxc_close_controls(p, name);
        if (!strcmp(name, "sub")) {
            --p->block_depth;
            p->mode = KXC_MODE_CONTENT_TYPE;
            kxc_close_sub(p);
            closes_block = 1;
        } else if (!strcmp(name, "context")) {
            context_end(p);
            closes_block = 1;
        } else if (is_type_construct(name)) {
            kxc_close_type_construct(p, name);
        } else if (!strcasecmp(name, "filter") || !strcasecmp(name, "payloadfilter")) {
            kxc_close_filter(p);
            p->mode = KXC_MODE_TOP;
        } else if (!strcmp(name, "PacketEngine")) {
            kxc_close_packet_engine(p);
            p->mode = KXC_MODE_TOP;
        } else if (!strcmp(name, "LoggingPolicy")) {
            kxc_close_logging_policy(p);
            p->mode = KXC_MODE_PACKET_ENGINE;
        } else if (!strcmp(name, "PacketFilter")) {
            kxc_close_packet_filter(p);
            p->mode = KXC_MODE_PACKET_ENGINE;
        } else if (!strcmp(name, "UserList")) {
            kxc_close_user_list(p);
            p->mode = KXC_MODE_PACKET_ENGINE;
        } else if (!strcmp(name, "conType") || !strcmp(name, "sslConfig")) {
            --p->block_depth;
            p->mode = KXC_MODE_TOP;
            replace_text(&erfu.apptype, nullptr);
        } else if (p->mode == KXC_MODE_CONTENT_TYPE && (!strcmp(name, "fwd") || !strcmp(name, "bwd"))) {
            kxc_close_init_code(p, name);
        }
    }
    if (closes_block || code_ended) {
        kxc_add_break(p);
        kxc_add_break(p);
    }
    if (!strcmp(name, "type")) {
        add_type_word(p, KXC_TW_RETURN, 0);
        --p->block_depth;
        p->block_flags &= uint8_t(~KXC_IN_TYPEDEF);
        p->mode = KXC_MODE_CONTENT_TYPE;
    }
    p->code_block_start = p->subops.count;
}

int kxc_is_rule_element(const char *name)
{
    static const char *const rules[] = {"rule", "fwd", "bwd", "uri", "init", "uriquery", "counter", "rev"};
    for (const char *rule : rules)
        if (!strcmp(rule, name))
            return 1;
    return 0;
}

/* ---- reset ---- */

void kxc_parse_reset(pinfo *p)
{
    free(p->pending_text);
    if (p->text_in_work)
        memset(p->text_in_work, 0, strlen(p->text_in_work));
    free(p->text_in_work);
    if (p->gathered)
        memset(p->gathered, 0, KXC_GATHER_ROOM); /* policy text is not left in freed memory */
    free(p->gathered);
    free(p->filter_defs.items);
    for (kxc_array &rules : p->tag_rules)
        free(rules.items);
    for (kxc_tag_state &tag : p->tags)
        free(tag.counter_table);
    free(p->subops.items);
    free(p->typetab.items);
    free(p->control_stack);
    smap_free(&p->parsemap);
    smap_free(&p->subs);
    smap_free(&p->conn_vars);
    smap_free(&p->global_vars);
    smap_free(&p->variables);
    for (int32_t i = 0; i < p->filter_names.count; ++i)
        free(static_cast<char **>(p->filter_names.items)[i]);
    free(p->filter_names.items);
    imap_free(&p->labels);
    imap_free(&p->type_labels);
    smap_free(&p->types);
    imap_free(&p->context_ids);
    smap_free(&p->context_names);
    imap_free(&p->interface_ids);
    fltmap_free(&p->filters);
    smap_free(&p->events);
    for (int32_t i = 0; i < p->event_count; ++i)
        free(p->event_names[i]);
    free(p->event_names);
    free(p->contexts.items);
    free(p->event_rules.items);
    free(p->class_tables.items);
    free(p->bp_patterns.items);
    free(p->hp_tables.items);
    free(p->byte_pool);
    free(p->contypes);
    imap_free(&p->content_type_ids);
    ctmap_free(&p->port_runs);
    smap_free(&p->dynamic_referenced);
    smap_free(&p->dynamic_defined);
    imap_free(&p->virtual_ports);
    free(p->dynamic_port_pairs.items);
    free(p->interfaces.items);
    free(p->packet_rules.items);
    free(p->schedules.items);
    free(p->macs.items);
    free(p->port_ranges.items);
    free(p->ip_ranges.items);
    free(p->ip_masks.items);
    free(p->users.items);
    free(p->user_lists.items);
    free(p->packet_bytes);
    free(p->log_policies.items);
    free(p->manager_port);
    free(p->agent_port);
    imap_free(&p->ip_list_ids);
    imap_free(&p->mac_list_ids);
    imap_free(&p->port_list_ids);
    imap_free(&p->schedule_ids);
    imap_free(&p->user_list_ids);
    free(p->ip_lists.items);
    free(p->mac_lists.items);
    free(p->port_lists.items);
    if (p->parser)
        XML_ParserFree(p->parser);
    memset(p, 0, sizeof *p);
    free(erfu.filter);
    free(erfu.apptype);
    free(erfu.context);
    memset(&erfu, 0, sizeof erfu);
    kxc_tags_reset();
    kxc_bound_reset();
}
