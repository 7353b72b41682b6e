/* Assembling one command: the operand-typed instructions, the operand
 * template and the row of every mnemonic. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cfg_asm.h"
#include "cfg_optab.h"
#include "cfg_parse.h"
#include "cfg_pragma.h"
#include "cfg_procstr.h"
#include "kxc_hooks.h"

namespace {

/* Stream modules that modinsert can name; "top" is never inserted. */
const char *const modnames[] = {"top", "scan", "lex", "base64", "uri", "zed"};
// Index of "lex" in modnames, so the two have to change together. row_modinsert uses it when the
// operand names a declared type.
const int lexer_module = 2;

/* Opcodes the rows write besides the one in their table entry. */
enum {
    OP_NOP = 0x00,
    OP_LOAD2BE = 0x18,
    OP_LOAD2LE = 0x19,
    OP_LOAD4BE = 0x1a,
    OP_LOAD4LE = 0x1b,
    OP_CLOSE = 0x3a,
    OP_MODREMOVE = 0x47,
};

/* A command being assembled. */
struct command {
    pinfo *p;
    int32_t index;        /* position of its (last) record */
    const char *name;     /* mnemonic without its '!' */
    const kxc_operand *ops;
    int count;
    int a;                /* operand the template put into operand A, -1 when none */
};

// The address is worked out from the index on every call, so a row that adds records through
// growops needs no pointer that stays valid while the table grows.
kxx_subop *record(const command &c)
{
    return static_cast<kxx_subop *>(c.p->subops.items) + c.index;
}

int is_register(const kxc_operand &op)
{
    return op.kind == KXC_ARG_REGISTER || op.kind == KXC_ARG_TABLE;
}

// A missing operand reads as an empty text, and as 0 in value_of, so a row can ask for one without
// checking count, even with c.a at -1.
const char *text_of(const command &c, int i)
{
    return i >= 0 && i < c.count ? c.ops[i].text : "";
}

uint32_t value_of(const command &c, int i)
{
    return i >= 0 && i < c.count ? c.ops[i].value : 0;
}

// Works from the operand's text, not its value, and accepts a sign: -4 ends up as 0xfffffffc in
// the record.
int32_t signed_of(const command &c, int i)
{
    return int32_t(strtol(text_of(c, i), nullptr, 0));
}

/* The filter being parsed, which sits at index filter count. */
kxx_filter_def *current_filter(pinfo *p)
{
    if (!p->filter_defs.items || p->filter_count < 0 || p->filter_count >= p->filter_defs.capacity)
        return nullptr;
    return static_cast<kxx_filter_def *>(p->filter_defs.items) + p->filter_count;
}

int32_t filter_id(pinfo *p)
{
    const kxx_filter_def *def = current_filter(p);
    return def ? def->id : 0;
}

int32_t filter_string_base(pinfo *p)
{
    const kxx_filter_def *def = current_filter(p);
    return def ? def->string_base : 0;
}

/* The value of name in map; -1 after reporting it with the format missing,
 * which may show the name. */
int find_name(const command &c, smap *map, const char *name, const char *missing)
{
    int value = smap_find(map, name);
    if (value < 0)
        errf(c.p, missing, name);
    return value;
}

void set_a(const command &c, uint32_t value)
{
    kxx_subop *op = record(c);
    // The template may have marked A as a register; if the bit stayed set, the number stored here
    // would be taken for a register number.
    op->regs &= uint8_t(~KXX_SUBOP_A_REG);
    op->a = value;
}

// dst shares the regs byte with the register bits of A and B, so only its own bits are replaced. A
// reg too large for the field is cut to it.
void set_dst(kxx_subop *op, uint32_t reg)
{
    op->regs = uint8_t((op->regs & ~KXX_SUBOP_DST) | (reg & KXX_SUBOP_DST));
}

// An all-zero record has opcode 0, which is OP_NOP. It keeps its place, so the positions of later
// records do not move.
void make_nop(const command &c)
{
    memset(record(c), 0, sizeof(kxx_subop));
}

/* Row results: go on to the context and opcode checks, or stop here. */
enum { ROW_DONE = 0, ROW_FAILED = -1 };

int row_unrecognised(command &c)
{
    make_nop(c);
    errf(c.p, "%s", "unrecognised instruction");
    return ROW_FAILED;
}

int row_template(command &)
{
    return ROW_DONE;
}

int row_load_sized(command &c)
{
    // The template has put the size into A, but the size only selects the opcode, so A is cleared
    // and takes the optional third operand instead. After a register, a size of 4 and an offset of
    // 12 turn loadbe into opcode 0x1a with A = 12.
    const uint32_t size = value_of(c, c.a);
    if (size != 2 && size != 4) {
        make_nop(c);
        errf(c.p, "%s", "invalid load size");
        return ROW_FAILED;
    }
    const int big = !strcmp(c.name, "loadbe");
    record(c)->opcode = uint16_t(size == 2 ? (big ? OP_LOAD2BE : OP_LOAD2LE) : (big ? OP_LOAD4BE : OP_LOAD4LE));
    set_a(c, 0);
    if (c.count >= 3) {
        if (is_register(c.ops[2])) {
            record(c)->regs |= KXX_SUBOP_A_REG;
            record(c)->a = c.ops[2].value;
        } else {
            record(c)->a = uint32_t(signed_of(c, 2));
        }
    }
    return ROW_DONE;
}

int row_state(command &c)
{
    // stateset and setstate share opcode 0x15 with load, so they become a load of the state number
    // with dst fixed at 0.
    set_dst(record(c), 0);
    set_a(c, c.a >= 0 ? uint32_t(get_state(text_of(c, c.a))) : 0);
    return ROW_DONE;
}

int row_connection_variable(command &c)
{
    const char *name = text_of(c, 1);
    // The plain name wins. Only at block depth 0 is the name tried with the filter id in front: in
    // filter 12, hits is looked up as 12:hits. If nothing is found, A holds 0xffffffff after the
    // error.
    int packed = smap_find(c.p->conn_vars, name);
    if (packed < 0 && c.p->block_depth == 0) {
        const std::string scoped = std::to_string(filter_id(c.p)) + ":" + name;
        packed = smap_find(c.p->conn_vars, scoped.c_str());
    }
    if (packed < 0)
        errf(c.p, "undefined variable name %s", name);
    set_a(c, uint32_t(packed));
    return ROW_DONE;
}

int row_global_variable(command &c)
{
    set_a(c, uint32_t(find_name(c, c.p->global_vars, text_of(c, 1), "undefined variable name %s")));
    return ROW_DONE;
}

int row_tag(command &c)
{
    set_a(c, uint32_t(get_tag(c.p, text_of(c, c.a))));
    return ROW_DONE;
}

int row_signed(command &c)
{
    set_a(c, uint32_t(signed_of(c, c.a)));
    return ROW_DONE;
}

int row_string_pair(command &c)
{
    // Operand 1 goes above the low byte and operand 2 into it: 3 and 5 give 0x0305.
    set_a(c, value_of(c, 1) << 8 | value_of(c, 2));
    return ROW_DONE;
}

int row_strload(command &c)
{
    set_a(c, uint32_t(addprocstr(c.p, text_of(c, 1))));
    return ROW_DONE;
}

int row_copy(command &c)
{
    set_a(c, (value_of(c, 2) & 0xffff) << 16 | (value_of(c, 1) & 0xffff));
    return ROW_DONE;
}

// Drops what the template put into A. pgnone is thus the opcode of pgcnteq, 0x25, with an A of 0,
// and pgall is the same opcode with 255.
int row_zero(command &c)
{
    set_a(c, 0);
    return ROW_DONE;
}

/* A zero count means a count held in the dst register. */
void count_by_dst(command &c)
{
    // With register 3 in dst and a constant 0 as the count, A becomes register 3. A count given as
    // a register or a nonzero number is left alone.
    kxx_subop *op = record(c);
    if (!(op->regs & KXX_SUBOP_A_REG) && op->a == 0) {
        op->regs |= KXX_SUBOP_A_REG;
        op->a = op->regs & KXX_SUBOP_DST;
    }
}

int row_skip(command &c)
{
    count_by_dst(c);
    return ROW_DONE;
}

int row_jump(command &c)
{
    // The distance counts records and is stored as an absolute index: record 10 with a distance of
    // 3 stores 13. A distance below 1 is only noted and is stored all the same.
    const int32_t distance = int32_t(value_of(c, c.a));
    if (distance < 1)
        notef(c.p, "%s", "invalid non forward jump");
    const int32_t target = c.index + distance;
    set_a(c, uint32_t(target));
    if (target > c.p->highest_jump_target)
        c.p->highest_jump_target = target;
    return ROW_DONE;
}

/* The first operand's text, stored with its NUL (a string operand already
 * is); 0 when there is none. */
int row_text(command &c)
{
    uint32_t offset = 0;
    if (c.count > 0)
        offset = c.ops[0].kind == KXC_ARG_STRING ? c.ops[0].value : uint32_t(addstr_nt(c.p, c.ops[0].text));
    set_a(c, offset);
    return ROW_DONE;
}

int row_startcount(command &c)
{
    count_by_dst(c);
    if (c.p->block_depth != 0 || (c.p->block_flags & KXC_EVENT_RULE))
        errf(c.p, "%s", "cannot use startcount in sub");
    else
        kxc_rule_startcount(c.p);
    return ROW_DONE;
}

int row_counter(command &c)
{
    set_a(c, value_of(c, 0));
    return ROW_DONE;
}

int row_pg(command &c)
{
    if (c.p->block_depth != 0) {
        errf(c.p, "%s", "can't use 'pg' in sub, use explicit pgset instead");
        return ROW_DONE;
    }
    kxx_filter_def *def = current_filter(c.p);
    // Each pg in a filter takes the number after the filter's pg_count. It shares opcode 0x21 with
    // pgset, so it is a pgset whose number is chosen here.
    const uint16_t count = uint16_t((def ? def->pg_count : 0) + 1);
    if (def)
        def->pg_count = count;
    set_a(c, count);
    kxc_rule_uses_pg(c.p);
    return ROW_DONE;
}

int row_all_pages(command &c)
{
    set_a(c, 255);
    return ROW_DONE;
}

int row_call(command &c)
{
    // The name is resolved at once, so a sub must be in p->subs before a call to it is assembled.
    set_a(c, uint32_t(find_name(c, c.p->subs, text_of(c, 0), "sub name not found")));
    return ROW_DONE;
}

/* The type index of the first operand, or -1 after "lex type not defined". */
int lexer_type(command &c)
{
    return find_name(c, c.p->types, text_of(c, 0), "lex type not defined");
}

int row_lex(command &c)
{
    // An unknown type turns the record into a nop and skips the later checks. row_header_lex
    // differs: it keeps its record and stores the -1.
    int type = lexer_type(c);
    if (type < 0) {
        make_nop(c);
        return ROW_FAILED;
    }
    set_a(c, uint32_t(type));
    return ROW_DONE;
}

/* The lex record, then a close and a module removal; the checks after the
 * row apply to the last. */
int row_lexregion(command &c)
{
    row_lex(c);
    kxx_subop *close = growops(c.p);
    // growops yields the slot at the current count without counting it, so the count is raised by
    // hand each time. A lexregion at index 5 fills records 5, 6 and 7 and leaves c.index at 7.
    close->opcode = OP_CLOSE;
    ++c.p->subops.count;
    kxx_subop *remove = growops(c.p);
    remove->opcode = OP_MODREMOVE;
    remove->a = 1;
    c.index = c.p->subops.count++;
    return ROW_DONE;
}

int row_modinsert(command &c)
{
    kxx_subop *op = record(c);
    // The operand after the module name is the value for A, and the module itself goes into dst:
    // base64 followed by 2 gives dst 3 and A 2.
    set_a(c, value_of(c, c.a + 1));
    op->b = 0;
    const char *name = text_of(c, c.a);
    for (int module = 1; module < int(sizeof modnames / sizeof modnames[0]); ++module) {
        if (!strcmp(name, modnames[module])) {
            set_dst(op, uint32_t(module));
            return ROW_DONE;
        }
    }
    // Another name may be a declared type, which selects the lex module with the type index in b.
    // Module names are tried first, so a type called scan is not found here.
    int type = smap_find(c.p->types, text_of(c, 0));
    if (type >= 0) {
        set_dst(op, lexer_module);
        op->b = uint32_t(type);
    } else {
        errf(c.p, "%s", "unrecognised module/type name");
    }
    return ROW_DONE;
}

int row_drule_alloc(command &c)
{
    // A defined rule's number comes first, then the number of an earlier reference. A new name
    // takes the next virtual port and is recorded, so that later references get the same number.
    const char *name = text_of(c, 0);
    int number = smap_find(c.p->dynamic_defined, name);
    if (number < 0)
        number = smap_find(c.p->dynamic_referenced, name);
    if (number < 0) {
        number = c.p->next_virtual_port++;
        smap_add(&c.p->dynamic_referenced, name, number);
    }
    set_a(c, uint32_t(number));
    return ROW_DONE;
}

int row_boolean(command &c)
{
    set_a(c, uint32_t(boolattr(text_of(c, c.a))));
    return ROW_DONE;
}

int row_drule_proto(command &c)
{
    // 6 and 17 are the IP protocol numbers of TCP and UDP. Another operand keeps the value the
    // template stored.
    if (!strcmp(text_of(c, 0), "tcp"))
        set_a(c, 6);
    else if (!strcmp(text_of(c, 0), "udp"))
        set_a(c, 17);
    return ROW_DONE;
}

int row_header_lex(command &c)
{
    set_a(c, uint32_t(lexer_type(c)));
    return ROW_DONE;
}

int row_signal(command &c)
{
    if (c.p->block_flags & KXC_EVENT_RULE)
        errf(c.p, "%s", "cannot signal another event from inside an event rule");
    set_a(c, uint32_t(find_name(c, c.p->events, text_of(c, 0), "event name '%s' not defined")));
    return ROW_DONE;
}

/* The edit instructions exist only in a filter's rules. */
int edit_register_bit(command &c)
{
    if (c.p->block_depth != 0)
        return row_unrecognised(c);
    // The template sets the register bit for the operand it chose for A, but the edit rows keep
    // operand 1 in the upper half of A, so the bit is set again from that operand.
    kxx_subop *op = record(c);
    op->regs &= uint8_t(~KXX_SUBOP_A_REG);
    if (c.count >= 2 && is_register(c.ops[1]))
        op->regs |= KXX_SUBOP_A_REG;
    return ROW_DONE;
}

int row_edit_string(command &c)
{
    if (edit_register_bit(c) != ROW_DONE)
        return ROW_FAILED;
    // The record holds the offset relative to the filter's string base: base 100, offset 140 and
    // an operand 1 of 6 give 0x00060028. A relative offset above 255 is reported but still stored;
    // a negative result from addprocstr leaves A as it was.
    int32_t offset = addprocstr(c.p, text_of(c, 0));
    if (offset < 0)
        return ROW_DONE;
    const int32_t relative = offset - filter_string_base(c.p);
    if (relative > 255)
        errf(c.p, "%s", "per filter string data limit exceeded");
    record(c)->a = (uint32_t(relative) & 0xffff) | value_of(c, 1) << 16;
    return ROW_DONE;
}

int row_edit_span(command &c)
{
    const uint32_t first = value_of(c, c.a);
    if (edit_register_bit(c) != ROW_DONE)
        return ROW_FAILED;
    record(c)->a = (first & 0xffff) | value_of(c, 1) << 16;
    return ROW_DONE;
}

int row_tokcmp(command &c)
{
    if (c.p->block_depth != 0)
        return row_unrecognised(c);
    make_nop(c);
    return ROW_DONE;
}

// The opcode is in the record before fill runs, so a fill may replace it, as row_load_sized does.
// fill returns ROW_DONE to go on to the final checks or ROW_FAILED to skip them.
struct row {
    const char *name;
    int opcode;
    int (*fill)(command &c);
};

const row rows[] = {
    {"eq", 0x02, row_template},
    {"gt", 0x05, row_template},
    {"lt", 0x06, row_template},
    {"ugt", 0x07, row_template},
    {"ult", 0x08, row_template},
    {"mgt", 0x09, row_template},
    {"mlt", 0x0a, row_template},
    {"mask", 0x03, row_template},
    {"add", 0x0b, row_template},
    {"sub", 0x0d, row_template},
    {"and", 0x04, row_template},
    {"or", 0x0e, row_template},
    {"xor", 0x0c, row_template},
    {"mul", 0x0f, row_template},
    {"div", 0x10, row_template},
    {"mod", 0x11, row_template},
    {"shiftl", 0x12, row_template},
    {"shiftr", 0x13, row_template},
    {"load", 0x15, row_template},
    {"loadimm", 0x15, row_template},
    {"loadimmh", 0x16, row_template},
    {"load1", 0x17, row_template},
    {"loadle", 0x19, row_load_sized},
    {"loadbe", 0x18, row_load_sized},
    {"stateset", 0x15, row_state},
    {"setstate", 0x15, row_state},
    {"loadvar", 0x1c, row_connection_variable},
    {"storevar", 0x1d, row_connection_variable},
    {"gloadvar", 0x1e, row_global_variable},
    {"gstorevar", 0x1f, row_global_variable},
    {"gadd", 0x20, row_global_variable},
    {"open", 0x39, row_tag},
    {"ifopen", 0x3d, row_tag},
    {"close", 0x3a, row_tag},
    {"flush", 0x3c, row_signed},
    {"cancel", 0x3b, row_template},
    {"logr", 0x38, row_template},
    {"clrcount", 0x32, row_template},
    {"modscope", 0x48, row_template},
    {"modremove", 0x47, row_template},
    {"debug", 0x70, row_template},
    {"offset", 0x72, row_template},
    {"stralloc", 0x49, row_template},
    {"strfree", 0x4a, row_template},
    {"strtod", 0x4d, row_template},
    {"strtox", 0x4e, row_template},
    {"strfmtx", 0x4f, row_template},
    {"strfmtd", 0x50, row_template},
    {"strget", 0x51, row_template},
    {"strtrunk", 0x54, row_template},
    {"strcat", 0x4b, row_template},
    {"strlen", 0x53, row_template},
    {"strnote2", 0x56, row_template},
    {"strset", 0x52, row_string_pair},
    {"strsubstr", 0x55, row_string_pair},
    {"strload", 0x4c, row_strload},
    {"copy", 0x2e, row_copy},
    {"break", 0x01, row_zero},
    {"clrdrop", 0x36, row_zero},
    {"skip", 0x3e, row_skip},
    {"jump", 0x40, row_jump},
    {"log", 0x37, row_text},
    {"drop", 0x33, row_text},
    {"dropq", 0x34, row_text},
    {"setdrop", 0x35, row_text},
    {"startcount", 0x31, row_startcount},
    {"counter", 0x45, row_counter},
    {"pg", 0x21, row_pg},
    {"pgreset", 0x24, row_template},
    {"pgset", 0x21, row_template},
    {"pgclr", 0x22, row_template},
    {"pgtest", 0x23, row_template},
    {"pgcnteq", 0x25, row_template},
    {"pgcntne", 0xa5, row_template},
    {"pgcnteqx", 0x26, row_template},
    {"pgnone", 0x25, row_zero},
    {"pgany", 0xa5, row_zero},
    {"pgall", 0x25, row_all_pages},
    {"pgnotall", 0xa5, row_all_pages},
    {"call", 0x3f, row_call},
    {"lex", 0x43, row_lex},
    {"lexregion", 0x44, row_lexregion},
    {"modinsert", 0x46, row_modinsert},
    {"drule_alloc", 0x57, row_drule_alloc},
    {"drule_timeout", 0x5f, row_template},
    {"drule_dest_ports", 0x5d, row_template},
    {"drule_dest_ip", 0x5a, row_template},
    {"drule_dest_ip_mask", 0x5b, row_template},
    {"drule_source_ports", 0x5c, row_template},
    {"drule_source_ip", 0x58, row_template},
    {"drule_source_ip_mask", 0x59, row_template},
    {"drule_add", 0x61, row_template},
    {"drule_incoming", 0x60, row_boolean},
    {"drule_proto", 0x5e, row_drule_proto},
    {"connection_proto", 0x66, row_template},
    {"connection_source_port", 0x62, row_template},
    {"connection_dest_port", 0x63, row_template},
    {"connection_source_ip", 0x64, row_template},
    {"connection_dest_ip", 0x65, row_template},
    {"packet_ip_proto", 0x67, row_template},
    {"packet_interface", 0x68, row_template},
    {"packet_ip_header_len", 0x69, row_template},
    {"packet_transport_header_len", 0x6a, row_template},
    {"packet_transport_data_len", 0x6b, row_template},
    {"packet_ip_header_lex", 0x6d, row_header_lex},
    {"packet_transport_header_lex", 0x6c, row_header_lex},
    {"dump", 0x71, row_text},
    {"signal", 0x6f, row_signal},
    {"replace", 0x2a, row_edit_string},
    {"insert", 0x2c, row_edit_string},
    {"delete", 0x2d, row_edit_span},
    {"fill", 0x2b, row_edit_span},
    {"tokcmp", OP_NOP, row_tokcmp},
};

const row *find_row(const char *name)
{
    for (const row &r : rows)
        if (!strcmp(r.name, name))
            return &r;
    return nullptr;
}

/* Places dst and operand A the way most rows keep them. */
void apply_template(command &c)
{
    kxx_subop *op = record(c);
    const int first_is_register = c.count > 0 && is_register(c.ops[0]);
    if (first_is_register)
        set_dst(op, c.ops[0].value);
    // A leading register is dst and the next operand goes into A: add with register 2 and a
    // constant 5 gives dst 2 and A 5. A lone register serves as both, and without a leading
    // register operand 0 goes into A.
    c.a = first_is_register && c.count >= 2 ? 1 : c.count > 0 ? 0 : -1;
    if (c.a < 0)
        return;
    if (is_register(c.ops[c.a]))
        op->regs |= KXX_SUBOP_A_REG;
    op->a = c.ops[c.a].value;
}

void assemble_typed(pinfo *p, kxx_subop *op, const kxc_parsetab &typed, const char *name,
                    const kxc_operand *ops, int count)
{
    if (count != typed.operand_count) {
        errf(p, "incorrect %d args for %s (requires %d)", count, name, typed.operand_count);
        return;
    }
    int kinds_ok = 1;
    for (int i = 0; i < count; ++i) {
        // The accepted kinds form a bit mask, so one common bit is enough. The loop goes on after
        // a mismatch so that each wrong operand is reported.
        if (!(ops[i].kind & typed.kinds[i])) {
            errf(p, "invalid arg %d type for %s", i, name);
            kinds_ok = 0;
        }
    }
    if (!kinds_ok)
        return;
    op->opcode = uint16_t(typed.opcode);
    if (!is_register(ops[0])) {
        errf(p, "%s", "dst not reg");
        return;
    }
    set_dst(op, ops[0].value);
    if (count >= 2) {
        if (is_register(ops[1]))
            op->regs |= KXX_SUBOP_A_REG;
        op->a = ops[1].value;
    }
    if (count >= 3) {
        if (is_register(ops[2]))
            op->regs |= KXX_SUBOP_B_REG;
        op->b = ops[2].value;
    }
}

} // namespace

void kxc_assemble_command(pinfo *p, const char *mnemonic, const kxc_operand *ops, int count)
{
    // The slot is claimed and counted before anything is checked, so a command that fails still
    // occupies a record.
    command c = {p, p->subops.count, mnemonic, ops, count, -1};
    growops(p);
    ++p->subops.count;
    // Looked up with the '!' still in place. A typed instruction returns right away, without the
    // context and opcode checks below.
    int typed = smap_find(p->parsemap, mnemonic);
    if (typed >= 0) {
        assemble_typed(p, record(c), parsetab[typed], mnemonic, ops, count);
        return;
    }
    const int negated = mnemonic[0] == '!';
    c.name = mnemonic + negated;
    apply_template(c);
    const row *r = find_row(c.name);
    if (!r) {
        row_unrecognised(c);
        return;
    }
    record(c)->opcode = uint16_t(r->opcode);
    if (r->fill(c) != ROW_DONE)
        return;
    // Fetched after fill, because row_lexregion moves c.index to its last record.
    kxx_subop *op = record(c);
    // opbar holds one bit per mode, so mode 2 tests the value 4. It is indexed by the plain
    // opcode, so this comes before the negation is applied, while kxc_opcode_known sees the final
    // opcode.
    if (op->opcode < KXC_OPCODES && (p->opbar[op->opcode] & (1 << p->mode)))
        errf(p, "%s", "instruction not allowed in this context");
    if (negated)
        op->opcode ^= KXX_SUBOP_NEGATED;
    if (!kxc_opcode_known(op->opcode))
        errf(p, "internal op table check failed, instruction %s", c.name);
}
