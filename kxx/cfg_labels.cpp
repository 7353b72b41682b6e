/*
 * Hands out label ids by counting up and records their targets in two separate maps, so an id may
 * have both an instruction target and a type-program target.
 */
#include "cfg_labels.h"

#include "cfg_parse.h"

int32_t kxc_label_new(pinfo *p)
{
    return ++p->next_label;
}

int kxc_label_set(pinfo *p, int32_t label, int32_t instruction)
{
    return imap_add(&p->labels, label, instruction) == 0 ? 0 : -1;
}

int kxc_type_label_set(pinfo *p, int32_t label, int32_t word)
{
    return imap_add(&p->type_labels, label, word) == 0 ? 0 : -1;
}

void kxc_label_jump(pinfo *p, int32_t label)
{
    kxx_subop *op = growops(p);
    op->opcode = KXC_OP_LABEL_JUMP;
    op->a = uint32_t(label);
    ++p->subops.count;
}
