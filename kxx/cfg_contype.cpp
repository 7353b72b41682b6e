/* Content-type elements: conType and sslConfig read into port records, the
 * direction and dynamic-port bookkeeping, and the merging of a finished run
 * of records into an equal earlier run. */
#include "cfg_contype.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "cfg_addr.h"
#include "cfg_parse.h"
#include "kxc_globals.h"
#include "kxc_hooks.h"

namespace {

/* Flags byte of a content type in the parse state. */
const uint8_t ct_inbound = 0x01, ct_defined = 0x02, ct_tcp = 0x04, ct_udp = 0x08;

/* The highest internal content type the 8-bit rule records can carry is 254. */
const int32_t last_content_type = 254;
// sort_run marks the records of a type with more ports than this; exactly 10000 is not marked.
const uint32_t many_ports = 10000;

/* What the attributes say beyond the port record itself. */
struct contype_attrs {
    int ssl;
    // Set when further elements belong to the same run, which delays finish_run.
    int more;
    int has_range;
    int has_ctype;
    // The number written in the policy; content_type_ids maps it to the internal one.
    int32_t external_id;
    int32_t kxm_id;
    // Null for an element without a dynamic port.
    const char *dynamic_port;
};

void set_apptype_name(pinfo *p, kxx_contype *record, const char *name)
{
    free(erfu.apptype);
    erfu.apptype = xstrdup(name);
    int32_t at = addstr_nt(p, name);
    // The name's pool offset goes into the last instruction record written, if there is one.
    if (p->subops.count > 0)
        static_cast<kxx_subop *>(p->subops.items)[p->subops.count - 1].a = uint32_t(at);
    if (!strcmp(name, "http rpq"))
        record->flags2 |= KXX_CT2_HTTP_RPQ;
}

void read_specific_ip(pinfo *p, kxx_contype *record, const char *text)
{
    uint32_t address = 0, mask = 0;
    // parseIpv4 returns where it stopped, so text left after the address counts as a format error.
    const char *rest = parseIpv4(p, text, &address, &mask);
    if (!rest || *rest)
        errf(p, "%s", "unexpected ip format, expected xx.xx.xx.xx or xx.xx.xx.*");
    else if (mask != 0xffffffffu)
        errf(p, "%s", "mask not allowed, exact ip address is required");
    record->specific_ip = address;
}

void read_port(pinfo *p, kxx_contype *record, const char *text)
{
    int low = 0, high = 0;
    // "80" gives 80 to 80 and "80-90" gives both ends. Text without a leading number is reported
    // and leaves 0 to 0.
    int n = sscanf(text, "%d-%d", &low, &high);
    if (n == 1)
        high = low;
    else if (n != 2)
        errf(p, "%s", "error parsing port/port range");
    record->low_port = uint32_t(low);
    record->high_port = uint32_t(high);
}

void read_attributes(pinfo *p, const char **attributes, kxx_contype *record, contype_attrs *a)
{
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const char *key = attr[0], *value = attr[1];
        if (!strcmp(key, "inbound")) {
            // Only the lowest bit of the number counts, here and for udp and tcp.
            if (intattr(value) & 1)
                record->flags |= KXX_CT_INBOUND;
        } else if (!strcmp(key, "more")) {
            a->more = boolattr(value);
        } else if (!strcmp(key, "sslUmKey")) {
            if (boolattr(value))
                record->flags |= KXX_CT_SSL_UM_KEY;
        } else if (!strcmp(key, "id")) {
            record->ssl_id = intattr(value);
        } else if (!strcmp(key, "interfaces")) {
            record->interfaces = intattr(value);
        } else if (!strcasecmp(key, "specificIP")) {
            read_specific_ip(p, record, value);
        } else if (!strcmp(key, "icmp_type")) {
            record->flags |= KXX_CT_ICMP_TYPE;
            record->icmp_type = uint16_t(intattr(value));
        } else if (!strcmp(key, "ctype")) {
            a->has_ctype = 1;
            a->external_id = intattr(value);
            // The record takes the next internal number, not the attribute's value. finish_run
            // raises content_type_count only when a run is kept, so all records of one run get the
            // same number.
            record->content_type = uint16_t(p->content_type_count);
            p->current_content_type = p->content_type_count;
        } else if (!strcmp(key, "kxm_id")) {
            a->kxm_id = intattr(value);
        } else if (!strcmp(key, "name")) {
            set_apptype_name(p, record, value);
        } else if (!strcmp(key, "udp")) {
            if (intattr(value) & 1)
                record->flags |= KXX_CT_UDP;
        } else if (!strcmp(key, "tcp")) {
            if (intattr(value) & 1)
                record->flags |= KXX_CT_TCP;
        } else if (!strcmp(key, "dynamic_port")) {
            a->dynamic_port = value;
        } else if (!strcmp(key, "port")) {
            read_port(p, record, value);
            a->has_range = 1;
        }
    }
}

// The first record of a type fixes its direction and later ones must agree, while the TCP and UDP
// bits add up over the records.
void record_direction(pinfo *p, const kxx_contype *record)
{
    uint8_t *flags = &p->ct_flags[record->content_type];
    const uint8_t inbound = (record->flags & KXX_CT_INBOUND) ? ct_inbound : 0;
    if (!(*flags & ct_defined))
        *flags |= uint8_t(ct_defined | inbound);
    else if ((*flags & ct_inbound) != inbound)
        errf(p, "%s", "not all conType with same ctype are in the same direction");
    if (record->flags & KXX_CT_TCP)
        *flags |= ct_tcp;
    if (record->flags & KXX_CT_UDP)
        *flags |= ct_udp;
}

/* The virtual port number of a dynamic port definition: the one a drule_alloc
 * reference already holds, else the next one; 0 for a repeated definition. */
int32_t define_dynamic_port(pinfo *p, const kxx_contype *record, const contype_attrs &a)
{
    const int ct = record->content_type;
    // A name already referenced keeps the number given then, so code that used it stays right, and
    // it moves from the referenced names to the defined ones.
    int32_t number = smap_find(p->dynamic_referenced, a.dynamic_port);
    if (number >= 0)
        smap_del(&p->dynamic_referenced, a.dynamic_port);
    else
        number = p->next_virtual_port++;
    int added = smap_add(&p->dynamic_defined, a.dynamic_port, number);
    if (added == 0) {
        p->ct_virtual_port[ct] = number;
    } else if (added == -1) {
        // A name may be repeated within the content type that holds its number; from another type
        // it is a duplicate.
        if (p->ct_virtual_port[ct] != smap_find(p->dynamic_defined, a.dynamic_port))
            errf(p, "%s", "duplicate dynamic port definition");
        number = 0;
    } else {
        errf(p, "%s", "out of memory");
        number = 0;
    }
    if (a.kxm_id == 0)
        errf(p, "%s", "dynamic port but no dport_id defined");
    // Pairs lie flat in the array, kxm_id first and port number second. The pointer is fetched
    // anew for the second value, as an append may move the array.
    int32_t *pair = static_cast<int32_t *>(kxc_append(&p->dynamic_port_pairs, sizeof(int32_t)));
    *pair = a.kxm_id;
    pair = static_cast<int32_t *>(kxc_append(&p->dynamic_port_pairs, sizeof(int32_t)));
    *pair = number;
    imap_add(&p->virtual_ports, number, a.kxm_id);
    return number;
}

void check_ports(pinfo *p, const kxx_contype *record, const contype_attrs &a)
{
    const int icmp = record->flags & KXX_CT_ICMP_TYPE;
    if (a.has_range && (!(record->flags & (KXX_CT_TCP | KXX_CT_UDP)) || icmp))
        errf(p, "%s", "tcp or udp required for port range");
    // ICMP records need no ports. For others 0 to 0 and 90 to 80 are refused, while 0 to 65535
    // passes.
    if (!icmp && (record->high_port < record->low_port || (record->low_port == 0 && record->high_port == 0)))
        errf(p, "%s", "invalid port range");
}

// The SSL flags already include TCP and inbound, so only the address, the id and a stray ctype are
// left to check.
void check_ssl(pinfo *p, const kxx_contype *record, const contype_attrs &a)
{
    if (record->specific_ip && record->low_port != record->high_port)
        errf(p, "%s", "port range not supported for ssl config with specificip");
    if (record->ssl_id == 0)
        errf(p, "%s", "ssl config id cannot be 0");
    if (a.has_ctype)
        errf(p, "%s", "ssl config ctype should not be specified");
}

/* A conType without ctype extends the content type of the first record. The
 * first one of a run drops the records before it; the types that owned them
 * keep their filters but no longer point at any record. */
void extend_first_content_type(pinfo *p, kxx_contype *record)
{
    // Internal numbers start at 1, so a count below 2 means there is no type to extend.
    if (p->content_type_count < 2) {
        errf(p, "%s", "no ctype specified");
        return;
    }
    // Taken by value, because the reset below lets add_ctype overwrite slot 0.
    const kxx_contype first = p->contype_count > 0 ? p->contypes[0] : kxx_contype{};
    // Only the first such element of a run drops records; later ones add to what it left.
    // finish_run clears the mark when a conType run with its own ctype ends.
    if (!p->ct_run_emptied) {
        if (p->contype_count > 0)
            notef(p, "conType without ctype drops the %d port records defined before it", p->contype_count);
        for (int32_t ct = 1; ct < p->content_type_count; ++ct) {
            if (ct == first.content_type)
                continue;
            // -1 means no records. With content_type_count 4 and first type 1, types 2 and 3 are
            // cleared here.
            p->ct_first_record[ct] = -1;
            p->ct_port_count[ct] = 0;
        }
        p->contype_count = 0;
        ctmap_free(&p->port_runs); /* the runs it held are gone */
        p->ct_run_emptied = 1;
    }
    record->content_type = first.content_type;
    record->flags2 = uint8_t((record->flags2 & ~KXX_CT2_HTTP_RPQ) | (first.flags2 & KXX_CT2_HTTP_RPQ));
    record->fwd_init = first.fwd_init;
    record->bwd_init = first.bwd_init;
    // Without a ctype, record_direction counted this element under type 0. Left set, that slot
    // would make the next such element be compared with this one's direction.
    p->ct_flags[0] = 0;
    p->ct_first_record[first.content_type] = 0;
    add_ctype(&p->contype_count, &p->contypes, record);
    // Moves the start past this record, so that the next type's run does not take it in.
    p->port_run_start = p->contype_count;
}

void count_ports(pinfo *p, const kxx_contype *record)
{
    uint16_t &count = p->ct_port_count[record->content_type];
    // Both ends count: 80 to 90 adds 11. The sum is made in 32 bits, so 0 to 65535 gives 65536 and
    // is stored as 65535.
    uint32_t total = uint32_t(count) + (record->high_port - record->low_port + 1);
    count = uint16_t(total > 0xffff ? 0xffff : total); /* a full range must not wrap to 0 */
}

void append_records(pinfo *p, const kxx_contype *record, const contype_attrs &a, int32_t virtual_port)
{
    if (!a.dynamic_port) {
        add_ctype(&p->contype_count, &p->contypes, record);
        count_ports(p, record);
        return;
    }
    // A range of 0 to 65535 is left out, so only the virtual port stands for it. With 8000 to 8010
    // and virtual port 300, two records result: 8000 to 8010 and 300 to 300. The second is not
    // counted as a port.
    if (!(record->low_port == 0 && record->high_port == 65535)) {
        add_ctype(&p->contype_count, &p->contypes, record);
        count_ports(p, record);
    }
    kxx_contype copy = *record;
    copy.low_port = copy.high_port = uint32_t(virtual_port);
    add_ctype(&p->contype_count, &p->contypes, &copy);
}

// The map's keys are only positions and lengths, so the parse state comes in through data to reach
// the records themselves.
int compare_runs(const ctmap_key *a, const ctmap_key *b, void *data)
{
    return cmp_contype(static_cast<const pinfo *>(data), a->first, a->count, b->first, b->count);
}

void sort_run(pinfo *p, int ct)
{
    // Sorting first lets two types that list the same ports in a different order compare as equal.
    kxc_stable_sort(p->contypes + p->port_run_start, size_t(p->contype_count - p->port_run_start),
                    sizeof(kxx_contype), cmp_contype_rule);
    if (p->ct_port_count[ct] <= many_ports)
        return;
    // Walks back from the end and stops at the first record of another type.
    for (int32_t i = p->contype_count - 1; i >= 0 && p->contypes[i].content_type == ct; --i)
        p->contypes[i].flags2 |= KXX_CT2_MANY_PORTS;
}

// The type number is not used up, so its flags and port count must be cleared for the next type
// that takes it.
void drop_run(pinfo *p, int ct)
{
    p->contype_count = p->port_run_start;
    p->ct_flags[ct] = 0;
    p->ct_port_count[ct] = 0;
}

void finish_run(pinfo *p, const contype_attrs &a, int ct)
{
    sort_run(p, ct);
    // 254 is still accepted and 255 is refused. SSL runs are not tested, as they define no content
    // type.
    if (!a.ssl && ct > last_content_type) {
        /* Past the last index the per-type tables and rule records cannot
         * hold it: the type is refused and defines nothing. */
        errf(p, "%s", "too many application types");
        drop_run(p, ct);
        p->ct_refused = 1;
        return;
    }
    if (!a.ssl)
        p->ct_run_emptied = 0;
    ctmap_key key = {p->port_run_start, p->contype_count - p->port_run_start};
    // Stores the run, or returns the equal earlier one and leaves the map as it was.
    const ctmap_key *equal = ctmap_add(&p->port_runs, key, compare_runs, p);
    if (equal) {
        const int into = p->contypes[equal->first].content_type;
        drop_run(p, ct);
        // What follows in this element then goes to the earlier type, and the external number is
        // mapped to it too.
        p->current_content_type = into;
        imap_add(&p->content_type_ids, a.external_id, into);
        if (kxc_statsfp)
            fprintf(kxc_statsfp, "compressing kxm_ctype %d to equivalent ctype %d (internal)\n", a.external_id, into);
        return;
    }
    // Reached only by runs that are kept. The start then moves to the end, ready for the next run.
    p->ct_first_record[ct] = p->port_run_start;
    p->port_run_start = p->contype_count;
    if (a.ssl)
        return;
    if (kxc_statsfp)
        fprintf(kxc_statsfp, "mapping kxm_ctype %d to internal ctype %d (internal)\n", a.external_id, ct);
    if (imap_add(&p->content_type_ids, a.external_id, ct) != 0)
        errf(p, "%s", "duplicate or out of order contype definitions");
    // Raised last, so that merged, refused and SSL runs leave no gaps in the numbering.
    ++p->content_type_count;
}

} // namespace

int cmp_contype(const pinfo *p, int32_t first1, int32_t count1, int32_t first2, int32_t count2)
{
    // Length decides first; this also keeps the loop within both runs.
    if (count1 != count2)
        return count1 < count2 ? -1 : 1;
    for (int32_t i = 0; i < count1; ++i) {
        const kxx_contype &a = p->contypes[first1 + i], &b = p->contypes[first2 + i];
        if ((a.flags ^ b.flags) & KXX_CT_ICMP_TYPE)
            return (a.flags & KXX_CT_ICMP_TYPE) ? 1 : -1;
        // The difference of the positions is 0 only when a run is compared with itself.
        if ((a.flags | b.flags) & KXX_CT_SSL)
            return first1 - first2; /* SSL settings never merge */
        for (uint8_t bit : {uint8_t(KXX_CT_TCP), uint8_t(KXX_CT_UDP), uint8_t(KXX_CT_INBOUND)})
            if ((a.flags ^ b.flags) & bit)
                return (a.flags & bit) ? 1 : -1;
        if (a.low_port != b.low_port)
            return a.low_port < b.low_port ? -1 : 1;
        if (a.high_port != b.high_port)
            return a.high_port < b.high_port ? -1 : 1;
    }
    return 0;
}

// Reads one element into a record, checks it and adds it to the current run. The attributes must
// be read first, since the later steps index their tables by the record's content type. Errors are
// reported but do not end the work.
void kxc_content_type_open(pinfo *p, const char **attributes, int ssl)
{
    kxx_contype record = {};
    record.interfaces = -1;
    if (ssl)
        record.flags = KXX_CT_SSL | KXX_CT_INBOUND | KXX_CT_TCP;
    contype_attrs a = {};
    a.ssl = ssl;
    p->ct_refused = 0;
    read_attributes(p, attributes, &record, &a);

    if (!ssl)
        record_direction(p, &record);
    int32_t virtual_port = 0;
    // Must run before append_records, which gives the copied record this number as its port.
    if (a.dynamic_port)
        virtual_port = define_dynamic_port(p, &record, a);
    check_ports(p, &record, a);
    if (ssl)
        check_ssl(p, &record, a);
    if (!ssl && !a.has_ctype) {
        extend_first_content_type(p, &record);
        return;
    }
    append_records(p, &record, a, virtual_port);
    // port_run_start stays where it is, so the next element's records join this run, and sorting
    // and merging wait for the last one.
    if (a.more)
        return;
    finish_run(p, a, record.content_type);
}
