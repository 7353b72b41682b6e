/*
 * Turns an XML policy read from a stream into the tables that hang off a kxx_config. parsefilters
 * drives the work: it prepares the shared parse state kxc_pinfo, and feed_input pushes the stream
 * through expat, whose callbacks receive that state. Then arrays are sorted, symbolic references
 * are replaced by indexes, and ownership moves from the parse state to the configuration. A step
 * that works on an array in the parse state has to run before that array is handed over. kxc_reset
 * returns the global state to its starting values.
 */
#include "kxc.h"

#include <expat.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include "cfg_optab.h"
#include "cfg_parse.h"
#include "cfg_set_bound.h"
#include "cfg_write.h"
#include "kxc_globals.h"
#include "kxc_switches.h"
#include "kxc_hooks.h"

namespace {

/* Opcodes whose use the context mask refuses everywhere except mode 3. */
const int context_barred_ops[] = {42, 43, 44, 45, 49, 51, 55, 56};

/* Hands an array of the parse state over to the compilation. */
template <typename T> T *take(kxc_array &a)
{
    // Clearing items and capacity leaves the configuration as the sole owner of the memory. The
    // count is left standing. An empty array still yields room for one element, so the receiver
    // gets an allocated pointer with a count of 0.
    T *items = static_cast<T *>(a.items);
    a.items = nullptr;
    a.capacity = 0;
    if (!items)
        items = static_cast<T *>(xrealloc(nullptr, sizeof(T)));
    return items;
}

template <typename T> T *copy_of(const T *source, int32_t count)
{
    // Allocates at least one element, so a count of 0 also gives a pointer that can be freed like
    // the others.
    T *out = static_cast<T *>(xrealloc(nullptr, sizeof(T) * size_t(count > 0 ? count : 1)));
    if (count > 0)
        memcpy(out, source, sizeof(T) * size_t(count));
    return out;
}

void start_state(pinfo *p, kxx_config *config)
{
    kxc_parse_reset(p);
    p->config = config;
    // Filter 0 is a reserved entry; real filters start at 1, which lets order_filters use 0 for a
    // content type without filters.
    p->filter_count = 1;
    kxc_append(&p->filter_defs, sizeof(kxx_filter_def));
    // Occupies the first byte of both pools, before any text of the policy is added.
    static const uint8_t never_a_text = 0x1c;
    addstrn(&p->byte_pool, &p->byte_pool_len, &never_a_text, 1);
    addpktstrn(p, &never_a_text, 1);
    kxc_add_break(p);
    // Band 0 is left as the reset made it; band 5 starts at 3 and the other bands at 7.
    for (int band = 1; band < KXX_LOG_BANDS; ++band)
        p->log_bands[band] = band == 5 ? 3 : 7;
    p->force_allow_dhcp_dns = 2;
    p->force_allow_icmp_t3c4 = 1;
    p->log_rules = -1;
    for (int op : context_barred_ops)
        p->opbar[op] = -9;
    p->content_type_count = 1;
    // 0x10001 is 65537, above the largest real port number, 65535, so a virtual port cannot be
    // mistaken for a real one.
    p->next_virtual_port = 0x10001;
    kxc_append(&p->contexts, sizeof(kxx_context));
}

void check_optable(pinfo *p)
{
    unsigned char seen[256] = {0};
    for (int i = 0; i < opinit_count; ++i) {
        // The range test comes first because op indexes seen. The post-increment lets the first
        // use of an opcode pass and reports every further one.
        int op = opinit_tab[i].opcode;
        if (op > 248 || op < 0)
            errf(p, "%s", "internal error in optable, invalid op");
        else if (seen[op]++)
            errf(p, "%s", "internal error in optable, repeat entry");
    }
}

void print_read_error(void)
{
    if (kxc_stdout)
        fprintf(stderr, "Error reading input data:\n");
    const char *data = nullptr;
    int flags = 0;
    unsigned long code;
    // Each call removes the oldest entry from the OpenSSL error queue, so the loop prints them in
    // the order they arose and leaves the queue empty.
    while ((code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
        char message[256];
        ERR_error_string_n(code, message, sizeof message);
        if (data && (flags & ERR_TXT_STRING))
            fprintf(stderr, "%s  [%s]\n", message, data);
        else
            fprintf(stderr, "%s \n", message);
    }
}

/* What kind of token starts at the parser's position, for the refusal. */
const char *open_token_kind(XML_Parser parser)
{
    int offset = 0, size = 0;
    const char *buffer = XML_GetInputContext(parser, &offset, &size);
    if (!buffer || offset < 0 || offset >= size)
        return "token";
    const char *at = buffer + offset;
    const int left = size - offset;
    // The longer prefix has to be tested first, since a comment also begins with the two
    // characters of a declaration.
    if (left >= 4 && !memcmp(at, "<!--", 4))
        return "comment";
    if (left >= 2 && !memcmp(at, "<?", 2))
        return "processing instruction";
    if (left >= 2 && !memcmp(at, "<!", 2))
        return "declaration";
    if (at[0] == '<')
        return "element tag";
    return "token";
}

/* Bytes the parser holds back because the token they start is still open. */
int64_t open_token_bytes(XML_Parser parser, int64_t fed)
{
    // expat reports the position where the current token starts. With 5000 bytes fed and the
    // position at 1200, 3800 bytes are held back. A negative position, meaning none is known,
    // counts as nothing open.
    const int64_t position = XML_GetCurrentByteIndex(parser);
    return position >= 0 && position <= fed ? fed - position : 0;
}

/* One piece to the parser; 0 when the reading must stop. */
int parse_piece(pinfo *p, const char *piece, int length, int64_t *fed, int *in_error)
{
    const int status = XML_Parse(p->parser, piece, length, 0);
    *fed += length;
    // A handler may have refused the input during the XML_Parse call, so this is tested before the
    // parser's own status.
    if (p->input_refused)
        return 0;
    if (status == XML_STATUS_ERROR) {
        errf(p, "XML syntax error: %s", XML_ErrorString(XML_GetErrorCode(p->parser)));
        *in_error = 1;
        // A syntax error does not stop the reading: the rest of the stream is still drawn, so
        // feed_input reaches the end and can check the cipher status there.
        return 1;
    }
    if (open_token_bytes(p->parser, *fed) > KXC_TOKEN_BOUND) {
        errf(p, "%s longer than %d bytes", open_token_kind(p->parser), KXC_TOKEN_BOUND);
        p->input_refused = 1;
        return 0;
    }
    return 1;
}

/* Lines go to the parser one at a time. While one token stays open past a
 * few lines, the parser would scan it again on every line, so the lines are
 * gathered and handed over in pieces at least as long as the open token:
 * reading it then costs time in proportion to its length. */
const int64_t gather_after = 16 * 1024;

void feed_input(pinfo *p, BIO *stream)
{
    // BIO_gets stores at most 1023 bytes and a terminating zero, so a longer line arrives in
    // several parts. That is harmless, because expat accepts input cut at any byte.
    char line[1024];
    size_t gathered_len = 0;
    int64_t fed = 0;
    int in_error = 0, reading = 1;
    int n = 0;
    while (reading && (n = BIO_gets(stream, line, sizeof line)) > 0) {
        // fed does not move while lines are being gathered, so the open length stays fixed until
        // the next piece is parsed. After a syntax error it counts as 0, and new lines go straight
        // to the parser.
        const int64_t open = in_error ? 0 : open_token_bytes(p->parser, fed);
        if (open < gather_after && !gathered_len) {
            reading = parse_piece(p, line, n, &fed, &in_error);
            OPENSSL_cleanse(line, sizeof line);
            continue;
        }
        /* Held in the parse state, so a run that ends inside frees it too. */
        if (!p->gathered)
            p->gathered = static_cast<char *>(xrealloc(nullptr, KXC_GATHER_ROOM));
        // Gathering continues only below KXC_TOKEN_BOUND, and one more read adds up to 1023 bytes,
        // so KXC_GATHER_ROOM must be at least KXC_TOKEN_BOUND + 1022.
        memcpy(p->gathered + gathered_len, line, size_t(n));
        gathered_len += size_t(n);
        OPENSSL_cleanse(line, sizeof line);
        // With 20000 bytes open, lines collect until 20000 more are there or the bound is reached.
        // If the token is still open afterwards, the next piece is about twice as long, so the
        // number of rescans stays small.
        if (int64_t(gathered_len) < open && gathered_len < KXC_TOKEN_BOUND)
            continue;
        reading = parse_piece(p, p->gathered, int(gathered_len), &fed, &in_error);
        // Wipes the input as soon as it has been parsed. OPENSSL_cleanse is used since a compiler
        // may drop a plain memset of memory that is not read again.
        OPENSSL_cleanse(p->gathered, gathered_len);
        gathered_len = 0;
    }
    // The stream can end while lines are still being gathered; without this the tail of the policy
    // would never reach the parser.
    if (reading && gathered_len) {
        reading = parse_piece(p, p->gathered, int(gathered_len), &fed, &in_error);
        OPENSSL_cleanse(p->gathered, gathered_len);
    }
    if (!reading)
        return; /* the refusal is counted; the driver ends the run */
    /* A bad last cipher block ends the stream like a clean end does. */
    BIO *cipher = BIO_find_type(stream, BIO_TYPE_CIPHER);
    if (n < 0 || (cipher && !BIO_get_cipher_status(cipher))) {
        print_read_error();
        kxc_fatal_exit();
    }
    // The empty final piece tells expat that the document is over, which is when it reports
    // elements left open or a missing root.
    if (XML_Parse(p->parser, "", 0, 1) == XML_STATUS_ERROR)
        errf(p, "XML syntax error: %s", XML_ErrorString(XML_GetErrorCode(p->parser)));
}

/* kxc reads no file a policy names; an entity left out gets a note, so the
 * author sees what the compiled policy lacks. */
int note_external_entity(XML_Parser parser, const XML_Char *name, const XML_Char *, const XML_Char *system_id,
                         const XML_Char *)
{
    // Without a separate handler argument, expat passes the parser itself, so the state comes from
    // its user data. The nonzero return lets parsing go on; 0 would make expat stop with an error.
    pinfo *p = static_cast<pinfo *>(XML_GetUserData(parser));
    notef(p, "external entity %s (%s) is not read, left out", name ? name : "?", system_id ? system_id : "?");
    return XML_STATUS_OK;
}

void note_skipped_entity(void *data, const XML_Char *name, int parameter_entity)
{
    notef(static_cast<pinfo *>(data), "%sentity %s is not declared in the policy, left out",
          parameter_entity ? "parameter " : "", name);
}

void note_unresolved_port(const char *name, int number, void *data)
{
    pinfo *p = static_cast<pinfo *>(data);
    if (smap_find(p->dynamic_defined, name) < 0)
        notef(p, "dynamic port %s->%d is referenced but not defined (apptype not applied)", name, number);
}

/* -1 when no rule named a tag, so a policy without rules has no sets. */
int highest_tag_used(const pinfo *p)
{
    // Has to be asked before order_events, whose sentinel makes the event rule count nonzero even
    // without rules. The caller adds 1: a highest tag of 4 gives 5 sets, and -1 gives none.
    int named = p->event_rules.count > 0;
    for (const kxc_array &rules : p->tag_rules)
        named |= rules.items != nullptr;
    return named ? p->highest_tag : -1;
}

void fix_type_jumps(pinfo *p)
{
    kxx_type_word *words = static_cast<kxx_type_word *>(p->typetab.items);
    for (int32_t i = 0; i < p->typetab.count; ++i) {
        if (words[i].code != KXC_TW_LABEL_JUMP)
            continue;
        // Labels may be defined after the jump that names them, so they are resolved once the
        // whole program is known. The new code marks the word as done, and its argument now holds
        // an index instead of a label.
        int index = imap_find(p->type_labels, words[i].arg);
        if (index < 0) {
            errf(p, "%s", "internal symbol fixup error");
            continue;
        }
        words[i].code = KXC_TW_INDEX_JUMP;
        words[i].arg = index;
    }
}

uint16_t content_type_of(const kxx_filter_def *def)
{
    return def->content_type;
}

void order_filters(pinfo *p, kxx_dpi_tables *dpi)
{
    kxx_filter_def *defs = static_cast<kxx_filter_def *>(p->filter_defs.items);
    int32_t count = p->filter_count;
    // Entry 0 is kept out of the sort so that it stays the reserved one.
    kxc_stable_sort(defs + 1, size_t(count - 1), sizeof *defs, cmpfltdef);
    int32_t n = p->content_type_count;
    dpi->content_type_count = n;
    dpi->fdef_first = static_cast<int32_t *>(xrealloc(nullptr, sizeof(int32_t) * size_t(n ? n : 1)));
    memset(dpi->fdef_first, 0, sizeof(int32_t) * size_t(n));
    // Jumps from one content type to the next, which relies on the sort having put filters of the
    // same type together. With three filters of type 1 and two of type 2, fdef_first becomes 1 and
    // 4, and the loop ends at 6. A count of 0 still advances by one, so the loop cannot hang.
    for (int32_t index = 1; index < count;) {
        uint16_t ct = content_type_of(&defs[index]);
        if (ct < n)
            dpi->fdef_first[ct] = index;
        int32_t step = ct < KXC_CONTENT_TYPES ? p->fdef_count[ct] : 0;
        index += step > 0 ? step : 1;
    }
    dpi->fdef_count = copy_of(p->fdef_count, n);
    dpi->conn_var_count = copy_of(p->conn_var_count, n);
    dpi->state_slot_count = p->global_var_count;
    dpi->state_slots = static_cast<int32_t *>(xrealloc(nullptr, sizeof(int32_t) * size_t(p->global_var_count + 1)));
    memset(dpi->state_slots, 0, sizeof(int32_t) * size_t(p->global_var_count + 1));
}

int32_t event_of(const kxx_event_rule *rule)
{
    int32_t event;
    // Copied bytewise, because reading the number through a cast pointer could break alignment or
    // aliasing rules.
    memcpy(&event, rule->bytes + 4, sizeof event);
    return event;
}

void order_events(pinfo *p, kxx_dpi_tables *dpi)
{
    kxc_stable_sort(p->event_rules.items, size_t(p->event_rules.count), sizeof(kxx_event_rule), cmp_eventrule);
    dpi->event_count = p->event_count;
    dpi->event_first = static_cast<int32_t *>(xrealloc(nullptr, sizeof(int32_t) * size_t(p->event_count + 1)));
    const kxx_event_rule *rules = static_cast<const kxx_event_rule *>(p->event_rules.items);
    // Rules number events from 1, while event_first is indexed from 0. For sorted rules of events
    // 1, 1 and 3 it becomes 0, 2, 2, and event 2 gets the note: its entry points at the first rule
    // of a later event.
    for (int32_t event = 0; event < p->event_count; ++event) {
        int32_t first = 0;
        while (first < p->event_rules.count && event_of(&rules[first]) < event + 1)
            ++first;
        dpi->event_first[event] = first;
        if (first == p->event_rules.count || event_of(&rules[first]) != event + 1) {
            if (kxc_stdout)
                fprintf(stderr, "note: event \"%s\" defined but never used\n", p->event_names[event]);
        }
    }
    // The sentinel carries a number above the last event, so the rules of that event are followed
    // by a different number. It is counted in event_rule_count. Appending may move the array, so
    // rules must not be used after this.
    kxx_event_rule *sentinel = static_cast<kxx_event_rule *>(kxc_append(&p->event_rules, sizeof(kxx_event_rule)));
    int32_t after_last = p->event_count + 1;
    memcpy(sentinel->bytes + 4, &after_last, sizeof after_last);
    dpi->event_rule_count = p->event_rules.count;
    dpi->event_rules = take<kxx_event_rule>(p->event_rules);
}

void build_interfaces(pinfo *p, kxx_packet_tables *packet)
{
    // One entry for each number from 0 to the highest one used, so an interface can be looked up
    // directly by its number.
    int32_t count = p->highest_interface + 1;
    kxx_interface *out = static_cast<kxx_interface *>(xrealloc(nullptr, sizeof(kxx_interface) * size_t(count)));
    memset(out, 0, sizeof(kxx_interface) * size_t(count));
    const kxx_interface *defined = static_cast<const kxx_interface *>(p->interfaces.items);
    for (int32_t number = 0; number < count; ++number) {
        int position = imap_find(p->interface_ids, number);
        if (position >= 0) {
            out[number] = defined[position];
            continue;
        }
        // Interface 0 serves as the template for numbers without a definition. The loop runs
        // upwards, so entry 0 is settled before a later gap copies it; the default is filled in
        // only when its first word is 0.
        if (out[0].words[0] == 0) {
            memset(&out[0], 0, sizeof out[0]);
            out[0].words[0] = 11;
            notef(p, "%s", "no global interface config provided, using default");
            p->default_interface_used = 1;
        }
        out[number] = out[0];
    }
    // Runs after the gaps are filled, so it changes entry 0 alone and not the copies made from it.
    if (p->security_posture == 1 && out[0].words[1] == 0) {
        notef(p, "%s", "overriding disabled global stateful configuration because of strict mode");
        out[0].words[1] = 1;
        out[0].words[2] = 1;
    }
    packet->interfaces = out;
    packet->interface_count = count;
}


void set_debug_flags(pinfo *p, kxx_config *config, kxx_dpi_tables *dpi)
{
    const int debug_mode = config->settings[44];
    const int profile_mode = config->settings[62];
    // Clears the two low bits so that only one of them is set below. Debug mode gives 2 and 4 with
    // KXC_DEBUG_LOGGING, otherwise 1 and 4; profile mode alone gives just 4.
    dpi->debug_flags &= uint8_t(~3u);
    if (debug_mode) {
        dpi->debug_flags |= (p->block_flags & KXC_DEBUG_LOGGING) ? 2 : 1;
        dpi->debug_flags |= 4;
    }
    if (profile_mode)
        dpi->debug_flags |= 4;
}

template <typename T> void link(kxc_array &a, T *&items, int32_t &count)
{
    // Moves the items but leaves the count in the parse state. Anything appended to the array
    // later would no longer reach the configuration.
    count = a.count;
    items = take<T>(a);
}

} // namespace

void kxc_fix_subops(pinfo *p)
{
    kxx_subop *ops = static_cast<kxx_subop *>(p->subops.items);
    // KXC_OP_DRULE_ADD has no port of its own and takes the id of the nearest KXC_OP_DRULE_ALLOC
    // before it, so the program must be walked in order. An allocation mapped to 5 gives 5 to the
    // additions after it, up to the next allocation.
    uint32_t last_mapped = 0;
    for (int32_t i = 0; i < p->subops.count; ++i) {
        kxx_subop *op = &ops[i];
        if (op->opcode == KXC_OP_DRULE_ALLOC) {
            int id = imap_find(p->virtual_ports, int(op->a));
            if (id < 0) {
                notef(p, "could not map virtual port %d", int(op->a));
                // An unmapped port falls back to id 0 with a note, and the additions that follow
                // get 0 as well.
                id = 0;
            }
            // Overwrites the port number with its id, so this pass may run only once: a second one
            // would look the id up as if it were a port.
            op->a = uint32_t(id);
            last_mapped = op->a;
        } else if (op->opcode == KXC_OP_DRULE_ADD) {
            op->a = last_mapped;
        } else if (op->opcode == KXC_OP_LABEL_JUMP) {
            int index = imap_find(p->labels, int(op->a));
            if (index < 0) {
                errf(p, "%s", "internal symbol fixup error");
            } else {
                op->opcode = KXC_OP_JUMP;
                op->a = uint32_t(index);
            }
        }
        if (!kxc_opcode_known(op->opcode))
            errf(p, "internal consistency error on opcode %d\n", int(op->opcode));
    }
}

int parsefilters(const char *input_dir, BIO *stream, kxx_config *config)
{
    pinfo *p = &kxc_pinfo;
    kxx_dpi_tables *dpi = static_cast<kxx_dpi_tables *>(xrealloc(nullptr, sizeof *dpi));
    kxx_packet_tables *packet = static_cast<kxx_packet_tables *>(xrealloc(nullptr, sizeof *packet));
    memset(dpi, 0, sizeof *dpi);
    memset(packet, 0, sizeof *packet);
    // Hung into the configuration at once, so the steps below that receive only config can reach
    // both records.
    config->dpi_tables = dpi;
    config->packet_tables = packet;
    config->micro_count = 1;
    memset(config->interface_map, 0, sizeof config->interface_map);
    const size_t micro_bytes = sizeof(kxx_micro_table) * 32;
    config->micro_a = static_cast<kxx_micro_table *>(xrealloc(nullptr, micro_bytes));
    config->micro_b = static_cast<kxx_micro_table *>(xrealloc(nullptr, micro_bytes));
    memset(config->micro_a, 0, micro_bytes);
    memset(config->micro_b, 0, micro_bytes);

    kxc_slot_defaults(config);
    config->settings_count = KXX_SETTINGS_SLOTS;
    start_state(p, config);
    check_optable(p);
    // Stores the index into parsetab under each element name; it must be filled before the first
    // element is parsed.
    for (int i = 0; i < parsetab_count; ++i)
        smap_add(&p->parsemap, parsetab[i].name, i);
    preload(input_dir);

    p->parser = XML_ParserCreate(nullptr);
    if (!p->parser) {
        fprintf(stderr, "memory allocation failur\n");
        kxc_fatal_exit();
    }
    XML_SetUserData(p->parser, p);
    XML_SetElementHandler(p->parser, start, end);
    XML_SetCharacterDataHandler(p->parser, text);
    XML_SetExternalEntityRefHandler(p->parser, note_external_entity);
    XML_SetSkippedEntityHandler(p->parser, note_skipped_entity);
    feed_input(p, stream);
    kxc_bound_done_reading(); /* the sizes were followed while reading; the builder takes over */

    // Waits until the whole policy is read, since a port may be defined after the place that
    // refers to it.
    smap_walk(p->dynamic_referenced, note_unresolved_port, p);
    dpi->filter_def_count = p->filter_count;
    dpi->pattern_set_count = highest_tag_used(p) + 1;
    memcpy(dpi->log_bands, p->log_bands, sizeof dpi->log_bands);
    for (int32_t ct = 1; ct < p->content_type_count && ct < KXC_CONTENT_TYPES; ++ct)
        p->apptype_index[ct] = p->ct_first_record[ct];
    memcpy(dpi->apptype_index, p->apptype_index, sizeof dpi->apptype_index);
    dpi->contype_count = p->contype_count;
    dpi->contypes = p->contypes ? p->contypes : static_cast<kxx_contype *>(xrealloc(nullptr, sizeof(kxx_contype)));
    p->contypes = nullptr;
    link(p->dynamic_port_pairs, dpi->dynamic_port_pairs, dpi->dynamic_port_word_count);
    fix_type_jumps(p);
    analyze_contypes(p, config);
    order_filters(p, dpi);
    // Follows order_filters, which sorts the array while the parse state still owns it.
    dpi->filter_defs = take<kxx_filter_def>(p->filter_defs);

    // Reading, type jumps, contype analysis and filter ordering are all done by now, so one run
    // can report many errors before it ends here.
    if (p->error_count) {
        if (kxc_stdout)
            fprintf(stderr, "%d errors during parsing\n", p->error_count);
        kxc_fatal_exit();
    }

    order_events(p, dpi);
    kxc_assemble_pattern_sets(p, dpi);
    if (kxc_stdout)
        fprintf(stderr, "total subops %d\n", p->subops.count);

    dpi->payload_block_len = KXC_PAYLOAD_BLOCK_SIZE;
    dpi->payload_block = copy_of(p->payload_block, KXC_PAYLOAD_BLOCK_SIZE);
    static const kxx_pair first_pair = {1, 0};
    dpi->pair_count = 1;
    dpi->pair_table = copy_of(&first_pair, 1);
    dpi->byte_pool_len = p->byte_pool_len;
    dpi->byte_pool = p->byte_pool;
    // Ownership has moved to dpi; the cleared pointer keeps the parse state from holding the same
    // memory.
    p->byte_pool = nullptr;
    link(p->typetab, dpi->typetab, dpi->typetab_count);
    link(p->class_tables, dpi->class_tables, dpi->class_table_count);
    link(p->bp_patterns, dpi->bp_patterns, dpi->bp_pattern_count);
    link(p->hp_tables, dpi->hp_tables, dpi->hp_table_count);
    link(p->contexts, dpi->contexts, dpi->context_count);
    dpi->first_byte_a = copy_of(&p->first_byte_a, 1);
    dpi->first_byte_b = copy_of(&p->first_byte_b, 1);

    build_interfaces(p, packet);
    override_system_settings(p, config);
    // Comes before the packet arrays are linked, because rules added to the parse state after that
    // would be lost.
    kxc_add_automatic_rules(p, config);
    link(p->packet_rules, packet->packet_rules, packet->packet_rule_count);
    link(p->schedules, packet->schedules, packet->schedule_count);
    link(p->macs, packet->macs, packet->mac_count);
    link(p->port_ranges, packet->port_ranges, packet->port_range_count);
    link(p->ip_ranges, packet->ip_ranges, packet->ip_range_count);
    link(p->ip_masks, packet->ip_masks, packet->ip_mask_count);
    link(p->users, packet->users, packet->user_count);
    packet->packet_bytes_len = p->packet_bytes_len;
    packet->packet_bytes = p->packet_bytes;
    p->packet_bytes = nullptr;

    // Needs the subops still in the parse state, so it comes before their link.
    kxc_fix_subops(p);
    link(p->subops, dpi->subops, dpi->subop_count);
    set_debug_flags(p, config, dpi);
    // The rules already belong to packet here, so they are sorted there, and before
    // build_microtables runs.
    kxc_stable_sort(packet->packet_rules, size_t(packet->packet_rule_count), sizeof(kxx_packet_rule), cmp_pfrule);
    build_microtables(p, config);
    kxc_stable_sort(p->log_policies.items, size_t(p->log_policies.count), sizeof(kxx_log_policy), cmp_logrule);
    link(p->log_policies, config->log_policies, config->log_policy_count);

    XML_ParserFree(p->parser);
    p->parser = nullptr;
    // Takes back the refusals that start_state entered for the barred opcodes.
    memset(p->opbar, 0, sizeof p->opbar);
    smap_free(&p->parsemap);
    return 0;
}

void kxc_reset(void)
{
    kxc_parse_reset(&kxc_pinfo);
    kxx_write_reset();
    kxc_use_bio = 1;
    kxc_is_guest = 0;
    kxc_stdout = 1;
    if (kxc_statsfp)
        fclose(kxc_statsfp);
    // Cleared after closing, so a second reset does not close the same file again.
    kxc_statsfp = nullptr;
}
