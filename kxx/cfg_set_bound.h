/* The size of each tag's pattern set, followed while the policy is read, so a
 * set that would outgrow what a compiled set can address, or the memory it is
 * allowed, is refused at the rule that makes it too large. */
#ifndef KXX_CFG_SET_BOUND_H
#define KXX_CFG_SET_BOUND_H

#include <stdint.h>

#include "ac_build.h"
#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* States a compiled set can number: its sparse child words keep a state
 * number in 18 bits. */
#define KXC_SET_MAX_STATES (1u << 18)
/* Dense states of one set: each costs 3 KiB while the set is built and
 * written, so this keeps one set within 192 MiB. */
#define KXC_SET_MAX_DENSE (1u << 16)

/* Rule entries of one set (each rule with every state whose fail chain
 * reaches it; 48 bytes in the file, about as much again while built). */
#define KXC_SET_MAX_ENTRIES (1u << 22)

/* Counts the literal cores of the pieces first..last of the tag's rule list
 * into the tag's set; reports once through errf when the set passes a
 * bound and stops the reading of the policy. */
void kxc_bound_pieces(pinfo *p, int tag, int32_t first, int32_t last);

/* Ends the run, naming the pattern whose rules fill it most, when the tag's
 * set would hold more than KXC_SET_MAX_ENTRIES rule entries with the extra
 * ones; the builder has its fail links and no inherited rule yet. */
void kxc_bound_rule_entries(pinfo *p, int tag, const ac_builder *builder, uint32_t extra);

/* The policy is read: the counted tries go, the line of each rule stays. */
void kxc_bound_done_reading(void);

/* Forgets everything. */
void kxc_bound_reset(void);

#ifdef __cplusplus
}
#endif

#endif
