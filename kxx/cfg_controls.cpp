/*
 * Turns the elements if, then, else, elseif, for, break and continue into jump records among the
 * instructions in p->subops. Each open if or for has an entry on p->control_stack, pushed at its
 * start tag and popped at its end tag, and the records of its body are appended in between. A jump
 * forward is written before its target is known, so it either goes to a label placed later or has
 * its a field patched once the position is reached. For an if, the entry's second field tells the
 * stage: 0 before then, the position of the OP_IFTHEN record after it, and the entry's own first
 * after else.
 */
#include "cfg_controls.h"

#include <string.h>

#include "cfg_asm.h"
#include "cfg_labels.h"
#include "cfg_parse.h"
#include "kxc_hooks.h"

namespace {

enum {
    OP_IFTHEN = 0x41,
    OP_TABLE_FIRST = 0x76,
    OP_TABLE_NEXT = 0x77,
    OP_TABLE_ENDFOR = 0x78,
};

// Records are addressed by position because the array grows while constructs are open; use the
// pointer before the next append.
kxx_subop *op_at(pinfo *p, int32_t index)
{
    return static_cast<kxx_subop *>(p->subops.items) + index;
}

/* Appends a record and returns its position. */
int32_t append_op(pinfo *p, int opcode, uint32_t a)
{
    kxx_subop *op = growops(p);
    op->opcode = uint16_t(opcode);
    op->a = a;
    return p->subops.count++;
}

kxc_control *top(pinfo *p)
{
    return p->control_count ? &p->control_stack[p->control_count - 1] : nullptr;
}

} // namespace

kxc_control *kxc_then_entry(pinfo *p)
{
    kxc_control *entry = p->control_count ? &p->control_stack[p->control_count - 1] : nullptr;
    if (!entry || entry->kind != KXC_CONTROL_IF) {
        errf(p, "%s", "<then/> not directly inside <if>");
        return nullptr;
    }
    // Nonzero means a then or else was already seen. An elseif sets it back to 0, which is what
    // lets another then follow.
    if (entry->second) {
        errf(p, "%s", "misplaced <then/> clause");
        return nullptr;
    }
    return entry;
}

// Capacity goes 0, 8, 16 and so on. The array may move when it grows, so a returned entry is good
// only until the next push.
kxc_control *kxc_control_push(pinfo *p, int32_t kind, int32_t first)
{
    if (p->control_count == p->control_capacity) {
        p->control_capacity = p->control_capacity ? p->control_capacity * 2 : 8;
        p->control_stack = static_cast<kxc_control *>(
            xrealloc(p->control_stack, sizeof(kxc_control) * size_t(p->control_capacity)));
    }
    kxc_control *entry = &p->control_stack[p->control_count++];
    entry->kind = kind;
    entry->first = first;
    entry->second = 0;
    entry->label = kxc_label_new(p);
    return entry;
}

namespace {

void open_if(pinfo *p)
{
    kxc_control_push(p, KXC_CONTROL_IF, p->subops.count);
}

void then_clause(pinfo *p)
{
    kxc_control *entry = kxc_then_entry(p);
    if (!entry)
        return;
    append_op(p, 0, 0);
    // The a field holds the start of the if for now; else_clause or close_if replaces it with the
    // position to go to when the condition fails.
    entry->second = append_op(p, OP_IFTHEN, uint32_t(entry->first));
}

/* An else marks its if by setting the then position to the if's own. */
void else_clause(pinfo *p, int is_elseif)
{
    kxc_control *entry = top(p);
    if (!entry || entry->kind != KXC_CONTROL_IF) {
        errf(p, "%s", "else/elsif not directly inside <if>");
        return;
    }
    if (entry->second == entry->first) {
        errf(p, "%s", "extraneous else clause");
        return;
    }
    if (!entry->second) {
        errf(p, "%s", "else without preceding <then> clause");
        return;
    }
    append_op(p, 0, 0);
    kxc_label_jump(p, entry->label);
    // Taken after the exit jump is written, so a failed condition lands on the first record of the
    // else part and not on that jump.
    op_at(p, entry->second)->a = uint32_t(p->subops.count);
    entry->second = is_elseif ? 0 : entry->first;
}

void open_for(pinfo *p, const char **attributes)
{
    // -1 marks an attribute not given or not a register; all three are needed, in any order.
    int map = -1, index = -1, value = -1;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        int *slot = !strcmp(attr[0], "map") ? &map : !strcmp(attr[0], "i") ? &index : !strcmp(attr[0], "v") ? &value
                                                                                                             : nullptr;
        if (!slot) {
            errf(p, "%s", "unrecognised attribute");
            continue;
        }
        int number;
        if (isreg(p, attr[1], &number))
            *slot = number;
    }
    if (map < 0 || index < 0 || value < 0) {
        errf(p, "%s", "for syntax: <for map=\"tx\" i=\"tx\" v=\"tx\">");
        return;
    }
    kxx_subop *first = growops(p);
    first->opcode = OP_TABLE_FIRST;
    first->regs = uint8_t((map & KXX_SUBOP_DST) | KXX_SUBOP_B_REG);
    first->a = uint32_t(index);
    first->b = uint32_t(value);
    ++p->subops.count;
    // The position of this OP_IFTHEN becomes the entry's first. close_for relies on the
    // OP_TABLE_FIRST record lying directly before it.
    kxc_control_push(p, KXC_CONTROL_FOR, append_op(p, OP_IFTHEN, 0));
    kxc_label_new(p); /* the continue label: the break label + 1 */
}

kxc_control *innermost_for(pinfo *p)
{
    // Searches outwards past open ifs, so a break inside an if still finds its loop.
    for (int32_t i = p->control_count - 1; i >= 0; --i)
        if (p->control_stack[i].kind == KXC_CONTROL_FOR)
            return &p->control_stack[i];
    return nullptr;
}

void loop_jump(pinfo *p, int is_continue)
{
    kxc_control *entry = innermost_for(p);
    if (!entry) {
        errf(p, "%s", "<break/continue> not inside <for>");
        return;
    }
    if (entry->second) {
        errf(p, "%s", "misplaced <break/continue> clause");
        return;
    }
    // is_continue is 0 or 1 and picks the break label or the one after it.
    kxc_label_jump(p, entry->label + is_continue);
}

void close_if(pinfo *p)
{
    kxc_control *entry = top(p);
    if (!entry || entry->kind != KXC_CONTROL_IF)
        return;
    if (!entry->second) {
        errf(p, "%s", "missing <then> clause");
        return;
    }
    append_op(p, 0, 0);
    const int32_t after = p->subops.count;
    // Without an else, a failed condition goes past the whole if. With one, else_clause has
    // already patched the record.
    if (entry->second != entry->first)
        op_at(p, entry->second)->a = uint32_t(after);
    kxc_label_set(p, entry->label, after);
    --p->control_count;
}

void close_for(pinfo *p)
{
    kxc_control *entry = top(p);
    if (!entry || entry->kind != KXC_CONTROL_FOR) {
        errf(p, "%s", "misplace end of <for> construct");
        return;
    }
    // Example: with OP_TABLE_FIRST at 20, OP_IFTHEN at 21 and a body at 22 to 24, OP_TABLE_NEXT
    // goes to 25, the jump back to 21 goes to 26 and OP_TABLE_ENDFOR to 27. Continue then leads to
    // 25, and both break and the end of the table lead to 27.
    const int32_t ifthen = entry->first;
    // Copied by value before growops can move the array; it carries the map, index and value
    // registers over to the next step.
    kxx_subop next = *op_at(p, ifthen - 1);
    next.opcode = OP_TABLE_NEXT;
    kxx_subop *copy = growops(p);
    *copy = next;
    const int32_t next_at = p->subops.count++;
    append_op(p, KXC_OP_JUMP, uint32_t(ifthen));
    kxx_subop *endfor = growops(p);
    endfor->opcode = OP_TABLE_ENDFOR;
    endfor->regs = uint8_t(next.regs & KXX_SUBOP_DST);
    const int32_t endfor_at = p->subops.count++;
    kxc_label_set(p, entry->label + 1, next_at);
    kxc_label_set(p, entry->label, endfor_at);
    op_at(p, ifthen)->a = uint32_t(endfor_at);
    --p->control_count;
}

} // namespace

// Returns 1 even after an error message, since the name was still a control element. The fifth
// character tells elseif from else.
int kxc_control_start(pinfo *p, const char *name, const char **attributes)
{
    if (!strcmp(name, "if"))
        open_if(p);
    else if (!strcmp(name, "then"))
        then_clause(p);
    else if (!strcmp(name, "else") || !strcmp(name, "elseif"))
        else_clause(p, name[4] == 'i');
    else if (!strcmp(name, "for"))
        open_for(p, attributes);
    else if (!strcmp(name, "break") || !strcmp(name, "continue"))
        loop_jump(p, name[0] == 'c');
    else
        return 0;
    return 1;
}

// Only if and for have work left at their end tag; other names are ignored.
void kxc_close_controls(pinfo *p, const char *name)
{
    if (!strcmp(name, "if"))
        close_if(p);
    else if (!strcmp(name, "for"))
        close_for(p);
}
