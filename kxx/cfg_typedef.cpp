/* Lexer types: the type element of a content type, the elements of a type
 * program compiled into type words, and the words that close its constructs. */
#include "cfg_typedef.h"

#include <string.h>

#include "bpstring.h"
#include "cfg_contype.h"
#include "cfg_controls.h"
#include "cfg_labels.h"
#include "cfg_parse.h"
#include "cfg_procstr.h"
#include "hpstring.h"
#include "kxc_hooks.h"

namespace {

// The KIND values are the kinds of open constructs on the control stack, and each equals the code
// of a type word belonging to that construct: 37 is written by then, 38 by do, 40 by limit, 42 by
// try, 44 by catch and 46 by tokbuf. The two opcodes are compared with instructions in exec_end.
enum {
    KIND_IF = 37,
    KIND_WHILE = 38,
    KIND_LIMIT = 40,
    KIND_TRY = 42,
    KIND_CATCH = 44,
    KIND_TOKBUF = 46,
    OPCODE_MODINSERT = 0x46,
    OPCODE_MODREMOVE = 0x47,
};

struct plugin {
    const char *name;
    int32_t id;
};

// plug_start matches these names exactly, case included, and writes the id as the argument of word
// 51.
const plugin kxx_plugtab[] = {
    {"http:uri", 1},    {"http:response", 2}, {"http:header", 3},      {"http:value", 4},
    {"http:post", 5},   {"http:get", 6},      {"http:method", 7},      {"http:connect", 8},
    {"http:headers_end", 9}, {"http:socks", 16},
};

// Take this pointer again after appending a word, since a growing table may move; the functions
// below do so and hold positions, not pointers, across an append.
kxx_type_word *words(pinfo *p)
{
    return static_cast<kxx_type_word *>(p->typetab.items);
}

int32_t count(pinfo *p)
{
    return p->typetab.count;
}

/* Appends a word and returns its position. */
int32_t word(pinfo *p, int32_t code, int32_t arg)
{
    kxx_type_word *w = static_cast<kxx_type_word *>(kxc_append(&p->typetab, sizeof(kxx_type_word)));
    w->code = code;
    w->arg = arg;
    return p->typetab.count - 1;
}

/* Inserts a word at position, moving the later words one up. */
void insert_word(pinfo *p, int32_t position, int32_t code, int32_t arg)
{
    // The blank word only makes room at the end. With five words and position 2 the count becomes
    // 6, and the three words at 2 to 4 move to 3 to 5.
    word(p, 0, 0);
    kxx_type_word *w = words(p);
    // Only the words move. Arguments, labels and control entries that hold positions are not
    // adjusted, so nothing may refer to a word at or after the insertion point by its old
    // position.
    memmove(&w[position + 1], &w[position], sizeof(kxx_type_word) * size_t(p->typetab.count - 1 - position));
    w[position].code = code;
    w[position].arg = arg;
}

// The reverse of insert_word, under the same rule: positions kept elsewhere for later words are
// not corrected.
void remove_word(pinfo *p, int32_t position)
{
    kxx_type_word *w = words(p);
    memmove(&w[position], &w[position + 1], sizeof(kxx_type_word) * size_t(p->typetab.count - 1 - position));
    --p->typetab.count;
}

// Names are compared with case, and the first match wins. The result points into the caller's
// attribute list, which ends with a null name.
const char *attribute(const char **attributes, const char *name)
{
    for (const char **attr = attributes; attr[0]; attr += 2)
        if (!strcmp(attr[0], name))
            return attr[1];
    return nullptr;
}

/* A required attribute; null after its message. */
const char *required(pinfo *p, const char **attributes, const char *name, const char *missing)
{
    const char *text = attribute(attributes, name);
    if (!text)
        errf(p, "%s", missing);
    return text;
}

// The fallback stands for an absent attribute only; one that is present goes through intattr
// whatever its text.
int number(const char **attributes, const char *name, int fallback)
{
    const char *text = attribute(attributes, name);
    return text ? intattr(text) : fallback;
}

// The innermost open construct, or null when none is open, which callers test before they use it.
kxc_control *top(pinfo *p)
{
    return p->control_count ? &p->control_stack[p->control_count - 1] : nullptr;
}

void pop(pinfo *p)
{
    if (p->control_count)
        --p->control_count;
}

/* Instructions written as text since the last element run before it. */
void link_code(pinfo *p)
{
    // Equal counts mean that no instruction was written since the last run was linked, so no word
    // is needed.
    if (p->subops.count == p->code_block_start)
        return;
    word(p, KXC_TW_CODE_LINK, p->code_block_start);
    kxc_add_break(p);
    kxc_add_break(p);
    // Moved only after the breaks are in, so the next call does not take them for a new run of
    // code.
    p->code_block_start = p->subops.count;
}

/* A literal decoded into the byte pool; -1 after its error. */
int32_t literal(pinfo *p, const char *text)
{
    // At the returned offset the pool holds one length byte and then the bytes themselves, the
    // layout that string_start and munch_start read.
    return addprocstr(p, text);
}

// Compiles a fixed string into a prepared search table and writes a word with the table's index,
// code 8 with hold and code 7 without. Either the istr element or a nonzero nocase attribute makes
// the match ignore case.
void string_start(pinfo *p, const char *name, const char **attributes)
{
    const char *pat = required(p, attributes, "pat", "missing pat attribute");
    if (!pat)
        return;
    const int nocase = !strcmp(name, "istr") || number(attributes, "nocase", 0);
    const int hold = number(attributes, "hold", 0);
    const int32_t offset = literal(p, pat);
    if (offset < 0)
        return;
    // Computed from the offset after literal has added to the pool, because the pool may have
    // moved while growing.
    uint8_t *bytes = p->byte_pool + offset + 1;
    const int length = p->byte_pool[offset];
    // The pool copy itself is folded, before hp_prep reads it, so the table is built from
    // lower-case bytes. Only A to Z change; other bytes stay as they are.
    if (nocase)
        for (int i = 0; i < length; ++i)
            if (bytes[i] >= 'A' && bytes[i] <= 'Z')
                bytes[i] = uint8_t(bytes[i] + ('a' - 'A'));
    hp_table *table = static_cast<hp_table *>(kxc_append(&p->hp_tables, sizeof(kxx_hp_table)));
    hp_prep(p->byte_pool + offset + 1, length, table, nocase);
    table->pool_offset = offset;
    table->nocase = nocase;
    word(p, hold ? 8 : 7, p->hp_tables.count - 1);
}

// Writes three words: 10 or 11 with the register, then the same 7 or 8 that string_start uses,
// then 12. The second carries -1 where string_start puts a table index, as there is no fixed
// string to prepare.
void dstring_start(pinfo *p, const char **attributes)
{
    const int reg = number(attributes, "reg", -1);
    if (reg < 0)
        errf(p, "%s", "missing <reg> for dstring");
    word(p, number(attributes, "nocase", 0) ? 11 : 10, reg);
    word(p, number(attributes, "hold", 0) ? 8 : 7, -1);
    word(p, 12, 0);
}

void regex_start(pinfo *p, const char **attributes)
{
    const char *pat = required(p, attributes, "pat", "missing pat attribute");
    if (!pat)
        return;
    // The pattern gets its place before it is compiled, so the word's index is the last position.
    // A pattern that fails is reported but keeps its place and its word, and later indexes are not
    // disturbed.
    bp_pattern *pattern = static_cast<bp_pattern *>(kxc_append(&p->bp_patterns, sizeof(kxx_bp_pattern)));
    if (bpreg_compile(pat, int(strlen(pat)), pattern) != 0)
        errf(p, "%s", "error in regexp");
    word(p, 13, p->bp_patterns.count - 1);
}

void bytescan_start(pinfo *p, const char **attributes)
{
    // Stays -1 when neither attribute is given, so the range check also catches that case. The
    // byte attribute takes precedence over pat, of which just the first character counts.
    int value = -1;
    const char *pat = attribute(attributes, "pat");
    if (attribute(attributes, "byte"))
        value = number(attributes, "byte", -1);
    else if (pat)
        value = static_cast<signed char>(pat[0]);
    if (value < 0 || value > 255)
        errf(p, "%s", "byte scan out of range");
    word(p, 14, value);
}

void munch_start(pinfo *p, const char **attributes)
{
    const char *pat = required(p, attributes, "pat", "missing munch set");
    if (!pat)
        return;
    // A leading ^ asks for the complement and is skipped before the literal is decoded.
    const int negated = pat[0] == '^';
    const int32_t offset = literal(p, pat + negated);
    kxx_class_table *table = static_cast<kxx_class_table *>(kxc_append(&p->class_tables, sizeof(kxx_class_table)));
    // The table has an entry per byte value, nonzero for members. "ab" starts from zeros and sets
    // entries 97 and 98 to 1; "^ab" starts from 0xFF and clears those two. If the literal fails,
    // the table keeps its starting fill.
    memset(table->bytes, negated ? 0xFF : 0, sizeof table->bytes);
    if (offset >= 0)
        for (int i = 0; i < p->byte_pool[offset]; ++i)
            table->bytes[p->byte_pool[offset + 1 + i]] = negated ? 0 : 1;
    word(p, 15, p->class_tables.count - 1);
}

// The width and byte order share one code. default_endian is 1 for little and 3 for big, and
// four-byte integers add 1, so int2 gives 1 or 3 while int and int4 give 2 or 4. A byte needs no
// order and is written as code 0 with argument 1.
void integer_start(pinfo *p, const char *name, const char **attributes)
{
    if (!strcmp(name, "byte")) {
        word(p, 0, 1);
    } else {
        if (!p->default_endian)
            errf(p, "%s", "no preceeding default endian in type");
        word(p, !strcmp(name, "int2") ? p->default_endian : p->default_endian + 1, 0);
    }
    const char *min = attribute(attributes, "min");
    const char *max = attribute(attributes, "max");
    if (min)
        word(p, 24, intattr(min));
    if (max)
        word(p, 25, intattr(max));
    // The bounds are separate, optional words, so they can be compared only when both are given.
    // Equal bounds are allowed and admit a single value.
    if (min && max && intattr(min) > intattr(max))
        errf(p, "%s", "int constraint error min > max");
}

void scan_start(pinfo *p, const char *name, const char **attributes)
{
    // Any attribute other than tag and break is an error, unlike in the other elements, which pass
    // over names they do not know.
    for (const char **attr = attributes; attr[0]; attr += 2)
        if (strcmp(attr[0], "tag") && strcmp(attr[0], "break"))
            errf(p, "%s", "unrecognised attribute");
    // The presence of break decides, not its value. Both elements write this word; only scan adds
    // the second one with its tag, 0 when none is given.
    word(p, attribute(attributes, "break") ? 26 : 27, 0);
    if (!strcmp(name, "scan"))
        word(p, 29, number(attributes, "tag", 0));
}

/* The type index a name attribute refers to; -1 after its message. */
int32_t type_reference(pinfo *p, const char *name, const char *missing, const char *unknown)
{
    if (!name) {
        errf(p, "%s", missing);
        return -1;
    }
    // Names are resolved at once, so a type has to be defined before it is used. A type may name
    // itself, because kxc_type_start enters it before its body is read.
    int32_t index = smap_find(p->types, name);
    if (index < 0)
        errf(p, "%s", unknown);
    return index;
}

void tok_start(pinfo *p, const char **attributes)
{
    const char *set = attribute(attributes, "pat");
    if (!set)
        set = attribute(attributes, "delim");
    if (!set) {
        errf(p, "%s", "missing delim set");
        return;
    }
    // Word 48 is what tokclr writes, so a tok starts from a cleared token unless cont or append is
    // present, with any value.
    if (!attribute(attributes, "cont") && !attribute(attributes, "append"))
        word(p, 48, 0);
    word(p, 16, literal(p, set));
}

void plug_start(pinfo *p, const char **attributes)
{
    const char *name = required(p, attributes, "plug", "missing plugin name");
    if (!name)
        return;
    for (const plugin &plug : kxx_plugtab) {
        if (!strcmp(plug.name, name)) {
            word(p, 51, plug.id);
            return;
        }
    }
    // An unknown plug name draws a note and writes no word; the type goes on without it.
    notef(p, "plug name '%s' not known", name);
}

/* break and continue: unwind the levels opened inside the loop, then jump. */
void loop_exit(pinfo *p, int is_break)
{
    int levels = 0;
    const kxc_control *loop = nullptr;
    // Walks from the innermost construct outwards and stops at the first while. The breaks below
    // leave just the switch; it is the test on loop that ends the walk.
    for (int32_t i = p->control_count - 1; i >= 0 && !loop; --i) {
        const kxc_control &entry = p->control_stack[i];
        switch (entry.kind) {
        case KIND_WHILE:
            loop = &entry;
            break;
        case KIND_LIMIT:
        case KIND_TRY:
        case KIND_TOKBUF:
            ++levels;
            break;
        case KIND_IF:
        case KIND_CATCH:
            break;
        default:
            errf(p, "%s", "internal error break/continue inside unexpected scope");
            return;
        }
    }
    if (!loop) {
        errf(p, "%s", "break/continue not within loop");
        return;
    }
    // Word 39 has to come before the jump, as nothing after the jump is reached. For a break
    // inside an if inside a limit inside a while, the if is not counted and levels is 1.
    if (levels)
        word(p, 39, levels);
    // The end of the loop is not known yet, so break jumps to a label that while_end places.
    // continue goes back to the loop's first word, whose position is known.
    if (is_break)
        word(p, KXC_TW_LABEL_JUMP, loop->label);
    else
        word(p, KXC_TW_INDEX_JUMP, loop->first);
}

void catch_start(pinfo *p)
{
    kxc_control *entry = top(p);
    if (!entry || entry->kind != KIND_TRY) {
        errf(p, "%s", "catch must be at top level inside try block");
        return;
    }
    // Closes the try body: when it runs through, it jumps over the handler to the label try_end
    // sets.
    word(p, KXC_TW_LABEL_JUMP, entry->label);
    const int32_t at = word(p, 44, entry->first);
    // Links the two words both ways. With try at 10 and the jump at 15, catch is at 16: word 10
    // gets argument 16 and word 16 gets 10. A nonzero argument also tells try_end that a catch
    // exists.
    words(p)[entry->first].arg = at;
    // The changed kind makes a second catch in the same try an error.
    entry->kind = KIND_CATCH;
}

void do_start(pinfo *p)
{
    const int32_t at = word(p, 38, 0);
    kxc_control *entry = top(p);
    if (!entry || entry->kind != KIND_WHILE) {
        errf(p, "%s", "do must be inside while loop");
        return;
    }
    // One more than the do word's position, so that 0 can mean that no do has been seen; while_end
    // takes the 1 off again.
    entry->second = at + 1;
}

void then_start(pinfo *p)
{
    kxc_control *entry = kxc_then_entry(p);
    if (!entry)
        return;
    // The argument is provisional. else_start or if_end replaces it with the position to go to
    // when the condition fails.
    entry->second = word(p, 37, entry->first);
}

/* An if's second index is its then word, or its own position once it has an
 * else; a then written at the if's position therefore reads as an else. */
void else_start(pinfo *p, const char *name)
{
    kxc_control *entry = top(p);
    if (!entry || entry->kind != KIND_IF) {
        errf(p, "%s", "else/elsif not directly inside <if>");
        return;
    }
    if (!entry->second) {
        errf(p, "%s", "else without preceding <then> clause");
        return;
    }
    if (entry->second == entry->first) {
        errf(p, "%s", "extraneous else clause");
        return;
    }
    // Ends the then clause with a jump to the end of the whole if. With the if at 10, then at 12
    // and this jump at 17, the then word gets 18, the first word of the else part.
    const int32_t at = word(p, KXC_TW_LABEL_JUMP, entry->label);
    words(p)[entry->second].arg = at + 1;
    // After else the if's own position marks the last clause. After elseif it is 0 again, so a new
    // then has to follow before another else or the end of the if.
    entry->second = !strcmp(name, "else") ? entry->first : 0;
}

/* Elements whose words need the type-definition flag. */
int needs_typedef(const char *name)
{
    static const char *const marked[] = {
        "string", "str", "istr", "dstring", "regex", "limit", "bytescan", "munch", "be", "bigendian",
        "le", "littleendian", "int", "int2", "int4", "byte", "blob", "loop", "rep", "skip", "scan",
        "process", "struct", "tokbuf", "tokclr", "tok", "tokcmp", "plug", "dbg", "ret", "t", "f",
        "onerror"};
    for (const char *element : marked)
        if (!strcmp(element, name))
            return 1;
    return 0;
}

/* Returns 0 when the name is no element of a type program. */
int element(pinfo *p, const char *name, const char **attributes)
{
    if (!strcmp(name, "exec")) {
        // The word points at the next instruction to be written, and exec_end compares that with
        // the count to see whether the block stayed empty.
        p->exec_word = word(p, KXC_TW_CODE_LINK, p->subops.count);
        p->mode = KXC_MODE_CODE;
    } else if (!strcmp(name, "string") || !strcmp(name, "str") || !strcmp(name, "istr")) {
        string_start(p, name, attributes);
    } else if (!strcmp(name, "dstring")) {
        dstring_start(p, attributes);
    } else if (!strcmp(name, "regex")) {
        regex_start(p, attributes);
    } else if (!strcmp(name, "limit")) {
        const char *len = attribute(attributes, "len");
        if (!len)
            errf(p, "%s", "limit missing required len attribute");
        // The position after the limit word is kept. For a limit at 30 that is 31, and limit_end
        // finds the construct empty if the table still has 31 words.
        kxc_control_push(p, KIND_LIMIT, word(p, 40, len ? intattr(len) : 0) + 1);
    } else if (!strcmp(name, "bytescan")) {
        bytescan_start(p, attributes);
    } else if (!strcmp(name, "munch")) {
        munch_start(p, attributes);
    } else if (!strcmp(name, "be") || !strcmp(name, "bigendian")) {
        // The order elements write no word; they set the base code for the integers that follow in
        // the same type.
        p->default_endian = 3;
    } else if (!strcmp(name, "le") || !strcmp(name, "littleendian")) {
        p->default_endian = 1;
    } else if (!strcmp(name, "int") || !strcmp(name, "int2") || !strcmp(name, "int4") || !strcmp(name, "byte")) {
        integer_start(p, name, attributes);
    } else if (!strcmp(name, "peek")) {
        word(p, 17, 1);
    } else if (!strcmp(name, "hex") || !strcmp(name, "dec") || !strcmp(name, "num")) {
        int base = !strcmp(name, "hex") ? 16 : 10;
        if (!strcmp(name, "num")) {
            base = number(attributes, "base", 10);
            if (base > 16)
                errf(p, "%s", "unsupported base");
        }
        word(p, 50, 0);
        word(p, 18, base);
    } else if (!strcmp(name, "blob")) {
        word(p, 5, number(attributes, "len", 0));
    } else if (!strcmp(name, "try")) {
        kxc_control_push(p, KIND_TRY, word(p, 42, 0));
    } else if (!strcmp(name, "catch")) {
        catch_start(p);
    } else if (!strcmp(name, "while")) {
        // No word is written yet. The saved position is where the condition begins, so jumping
        // back to it tests the condition again on each round.
        kxc_control_push(p, KIND_WHILE, count(p));
    } else if (!strcmp(name, "do")) {
        do_start(p);
    } else if (!strcmp(name, "continue") || !strcmp(name, "break")) {
        loop_exit(p, !strcmp(name, "break"));
    } else if (!strcmp(name, "if")) {
        kxc_control_push(p, KIND_IF, count(p));
    } else if (!strcmp(name, "then")) {
        then_start(p);
    } else if (!strcmp(name, "else") || !strcmp(name, "elseif")) {
        else_start(p, name);
    } else if (!strcmp(name, "loop")) {
        if (p->loop_start)
            errf(p, "%s", "nested loop not allowed");
        // Kept as the position after the loop word, never 0, so 0 can mean that no loop is open.
        // rep writes it as its argument and clears it, which allows another loop later in the
        // type.
        p->loop_start = word(p, 31, 0) + 1;
    } else if (!strcmp(name, "rep")) {
        if (!p->loop_start)
            errf(p, "%s", "no loop start defined for rep");
        word(p, 32, p->loop_start);
        p->loop_start = 0;
    } else if (!strcmp(name, "skip")) {
        const int levels = number(attributes, "levels", 0);
        word(p, 27, levels);
        word(p, 28, levels);
    } else if (!strcmp(name, "scan") || !strcmp(name, "process")) {
        scan_start(p, name, attributes);
    } else if (!strcmp(name, "choice")) {
        if (p->block_flags & KXC_IN_CHOICE)
            errf(p, "%s", "choices can not be nested");
        p->block_flags |= KXC_IN_CHOICE;
        // Word 20 is also the mark at which choice_end stops its walk back.
        word(p, 20, 0);
    } else if (!strcmp(name, "case")) {
        if (!(p->block_flags & KXC_IN_CHOICE))
            errf(p, "%s", "case can only be used inside a choice");
        if (attribute(attributes, "default"))
            word(p, 23, 0);
        else
            word(p, 22, number(attributes, "val", 0));
    } else if (!strcmp(name, "struct")) {
        word(p, 6, type_reference(p, attribute(attributes, "name"), "missing <name> for type", "struct name not found"));
    } else if (!strcmp(name, "tokbuf")) {
        kxc_control_push(p, KIND_TOKBUF, word(p, 46, 0) + 1);
    } else if (!strcmp(name, "tokclr")) {
        word(p, 48, 0);
    } else if (!strcmp(name, "tok")) {
        tok_start(p, attributes);
    } else if (!strcmp(name, "tokcmp")) {
        if (const char *pat = required(p, attributes, "pat", "missing tokcmp pat"))
            word(p, 49, literal(p, pat));
    } else if (!strcmp(name, "plug")) {
        plug_start(p, attributes);
    } else if (!strcmp(name, "dbg")) {
        if (const char *text = required(p, attributes, "dbg", "missing dbg name"))
            word(p, 52, addstr_nt(p, text));
    } else if (!strcmp(name, "ret")) {
        word(p, KXC_TW_RETURN, 0);
    } else if (!strcmp(name, "t")) {
        word(p, 53, 0);
    } else if (!strcmp(name, "f")) {
        word(p, 54, 0);
    } else if (!strcmp(name, "onerror")) {
        word(p, 34, type_reference(p, attribute(attributes, "handler"), "missing handler= for <onerror>",
                                   "handler struct name not found"));
    } else {
        // A name that is no built-in element is looked up as a type and written like a struct
        // reference. Built-in names are tested first, so they win over a type of the same name.
        const int32_t index = smap_find(p->types, name);
        if (index < 0)
            return 0;
        word(p, 6, index);
    }
    return 1;
}

// Each closed case left a word 33 with argument 0, as the end was not known then. With the choice
// at 5, cases closed at 9 and 14 and this end word at 15, both get 16. The walk stops at the
// nearest 20, so earlier choices keep their targets.
void choice_end(pinfo *p)
{
    const int32_t end = word(p, 21, 0);
    kxx_type_word *w = words(p);
    for (int32_t i = end - 1; i >= 0 && w[i].code != 20; --i)
        if (w[i].code == 33)
            w[i].arg = end + 1;
    p->block_flags &= uint8_t(~KXC_IN_CHOICE);
}

void limit_end(pinfo *p)
{
    kxc_control *entry = top(p);
    if (!entry)
        return;
    // Nothing was written inside the limit, so no end word is added; the flag records that its end
    // is still open.
    if (count(p) == entry->first)
        p->block_flags |= KXC_LIMIT_PENDING;
    else
        word(p, KXC_TW_LIMIT_END, entry->first);
    pop(p);
}

void while_end(pinfo *p)
{
    kxc_control *entry = top(p);
    if (!entry || entry->kind != KIND_WHILE || !entry->second) {
        errf(p, "%s", "error in while loop, possible missing <do/> clause?");
        return;
    }
    // Closes the loop by jumping back to the condition. With the condition at 20, do at 23 and
    // this jump at 30, after is 31: word 23 gets it as the way out, and the label that break uses
    // is set to the same place.
    const int32_t after = word(p, KXC_TW_INDEX_JUMP, entry->first) + 1;
    words(p)[entry->second - 1].arg = after;
    kxc_type_label_set(p, entry->label, after);
    pop(p);
}

void try_end(pinfo *p)
{
    kxc_control *entry = top(p);
    if (!entry)
        return;
    // Both values are copied before pop, because entry points into the control stack and its place
    // may be used again afterwards.
    const int32_t at = entry->first;
    const int32_t label = entry->label;
    pop(p);
    word(p, 45, at);
    // The construct on top need not be a try, so the saved position is checked to be a try word
    // before it is patched.
    if (at < 0 || at >= count(p) || words(p)[at].code != 42) {
        errf(p, "%s", "internal error parsing try block");
        return;
    }
    // Without a catch the argument is still 0, and an empty handler is written so that the try
    // word has a target. With try at 10 and word 45 at 13, the jump is at 14, the catch at 15 and
    // its end at 16.
    if (!words(p)[at].arg) {
        word(p, KXC_TW_LABEL_JUMP, label);
        words(p)[at].arg = word(p, 44, at);
        word(p, 45, at);
    }
    // Set before the last word is appended, so the body's jump over the handler lands on word 43
    // and both ways pass through it.
    kxc_type_label_set(p, label, count(p));
    word(p, 43, at);
}

void if_end(pinfo *p)
{
    kxc_control *entry = top(p);
    if (!entry || entry->kind != KIND_IF)
        return;
    if (!entry->second) {
        errf(p, "%s", "missing <then> clause");
        return;
    }
    // The last then had no else, so a failed condition goes to the end of the if. When an else was
    // given, else_start has already filled in the target. The label below gathers the jumps that
    // ended the earlier clauses.
    if (entry->second != entry->first)
        words(p)[entry->second].arg = count(p);
    kxc_type_label_set(p, entry->label, count(p));
    pop(p);
}

void exec_end(pinfo *p)
{
    const int32_t link = p->exec_word;
    const int32_t first = words(p)[link].arg;
    // The link was written before any instruction of the block, so an unchanged count means an
    // empty block, and its word is taken out again.
    if (p->subops.count == first) {
        notef(p, "%s", "empty exec block");
        remove_word(p, link);
    } else {
        const kxx_subop *ops = static_cast<const kxx_subop *>(p->subops.items);
        for (int32_t i = first; i < p->subops.count; ++i) {
            // The negation bit is masked off so that a negated instruction is recognised too.
            const int opcode = ops[i].opcode & ~KXX_SUBOP_NEGATED;
            if (opcode == OPCODE_MODINSERT || opcode == OPCODE_MODREMOVE) {
                // A block that contains either opcode gets one word 27 in front of its link, the
                // word that process also writes. One is enough, so the search ends here.
                insert_word(p, link, 27, 0);
                break;
            }
        }
        kxc_add_break(p);
        kxc_add_break(p);
    }
    p->mode = KXC_MODE_TYPEDEF;
}

} // namespace

void kxc_type_start(pinfo *p, const char **attributes)
{
    // Raised before the name is checked, so a type refused for lack of a name still counts as an
    // opened block.
    ++p->block_depth;
    const char *name = kxc_name_attribute(p, attributes);
    if (!name) {
        errf(p, "%s", "missing <name> for type");
        return;
    }
    if (!strchr(name, ':'))
        errf(p, "type name %s is not of form prefix:name", name);
    // The body begins after the return word appended below: with 20 words in the table, that word
    // goes to 20 and the type's index is 21. The count must therefore be read before the append.
    const int added = smap_add(&p->types, name, count(p) + 1);
    if (added == -1)
        errf(p, "duplicate type definition %s", name);
    else if (added == -2)
        errf(p, "%s", "out of memory");
    p->block_flags |= KXC_IN_TYPEDEF;
    p->mode = KXC_MODE_TYPEDEF;
    // A byte order does not carry over from the previous type; each type states its own before its
    // first multi-byte integer.
    p->default_endian = 0;
    // Placed in front of the body, this word ends whatever came before, so the preceding type
    // cannot run on into this one. Its argument holds the type's name.
    word(p, KXC_TW_RETURN, addstr_nt(p, name));
    const int32_t copy = addstr_nt(p, name);
    if (p->subops.count > 0)
        static_cast<kxx_subop *>(p->subops.items)[p->subops.count - 1].a = uint32_t(copy);
}

void parseTypedef(pinfo *p, const char *name, const char **attributes)
{
    // Goes first, so that instructions written before this element are linked ahead of the
    // element's own words and keep their order in the program.
    link_code(p);
    if (needs_typedef(name) && !(p->block_flags & KXC_IN_TYPEDEF))
        errf(p, "%s", "not in type def");
    if (!element(p, name, attributes))
        errf(p, "%s", "unrecognised element");
}

void kxc_close_type_construct(pinfo *p, const char *name)
{
    // Handled before the mode test, since an exec block is closed while the mode is still
    // KXC_MODE_CODE; exec_end then switches back to KXC_MODE_TYPEDEF.
    if (!strcmp(name, "exec")) {
        if (p->mode == KXC_MODE_CODE && (p->block_flags & KXC_IN_TYPEDEF))
            exec_end(p);
        return;
    }
    if (p->mode != KXC_MODE_TYPEDEF)
        return;
    // Constructs with an end are closed here; for other names nothing is written. The argument of
    // word 33 stays 0 until choice_end knows where the choice ends.
    if (!strcmp(name, "case"))
        word(p, 33, 0);
    else if (!strcmp(name, "choice"))
        choice_end(p);
    else if (!strcmp(name, "limit"))
        limit_end(p);
    else if (!strcmp(name, "tokbuf")) {
        if (kxc_control *entry = top(p))
            word(p, 47, entry->first);
        pop(p);
    } else if (!strcmp(name, "while"))
        while_end(p);
    else if (!strcmp(name, "try"))
        try_end(p);
    else if (!strcmp(name, "if"))
        if_end(p);
}
