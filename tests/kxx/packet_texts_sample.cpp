// packet_texts_sample OUT: compiles an empty policy, fills the five packet-side
// entry tables through the text readers and writes the compilation to OUT,
// for the checker and nqfread to decode.
#include <openssl/bio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cfg_addr.h"
#include "cfg_parse.h"
#include "cfg_write.h"
#include "kxc.h"
#include "kxc_globals.h"

namespace {

// Frees the table the compile made and moves the reader's array into its place. Clearing the
// source leaves a single owner, so the later kxc_parse_reset no longer sees items that now belong
// to the configuration.
template <typename T> void replace_table(kxc_array &from, T *&items, int32_t &count)
{
    free(items);
    items = static_cast<T *>(from.items);
    count = from.count;
    from.items = nullptr;
    from.count = from.capacity = 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    kxc_stdout = 0;
    static const char policy[] = "<fset>\n<InterfaceConfig interface=\"0\"/>\n</fset>\n";
    BIO *stream = BIO_new_mem_buf(policy, int(sizeof policy - 1));
    kxx_config config = {};
    // The compile has to come first: it supplies the packet_tables whose entries are replaced
    // below.
    parsefilters("/nonexistent-kxc-input-dir", stream, &config);
    BIO_free(stream);

    pinfo texts = {};
    kxx_ip_list ips;
    parseIpv4List(&texts, "10.0.0.1,10.*.*.*,10.0.0.0/8,10.0.0.0/255.255.0.0,10.0.0.1-10.0.0.9,"
                          "::1,fe80::/10,::/0,2001:db8::1-2001:db8::ff,::ffff:192.168.1.2", &ips);
    kxx_port_list ports;
    // 80-79 ends below its start and 0x10 is hexadecimal; neither may count as an error, because
    // the check below ends the program on the first one.
    parsePortList(&texts, "80,443-450,80-79,0x10", &ports);
    kxx_mac_list macs;
    parseMacList(&texts, "00:11:22:33:44:55:66,aa:BB", &macs);
    // Each schedule text is 168 characters long: all ones, then ones at positions 0 and 10 only (1
    // + 9 + 1 + 157), then a single one at position 167.
    kxc_add_schedule(&texts, std::string(168, '1').c_str());
    kxc_add_schedule(&texts, ("1" + std::string(9, '0') + "1" + std::string(157, '0')).c_str());
    kxc_add_schedule(&texts, (std::string(167, '0') + "1").c_str());
    if (texts.error_count) {
        fprintf(stderr, "unexpected reader errors\n");
        return 1;
    }
    kxx_packet_tables *packet = config.packet_tables;
    replace_table(texts.ip_masks, packet->ip_masks, packet->ip_mask_count);
    replace_table(texts.ip_ranges, packet->ip_ranges, packet->ip_range_count);
    replace_table(texts.port_ranges, packet->port_ranges, packet->port_range_count);
    replace_table(texts.macs, packet->macs, packet->mac_count);
    replace_table(texts.schedules, packet->schedules, packet->schedule_count);
    kxc_parse_reset(&texts);

    FILE *out = fopen(argv[1], "wb+");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    int rc = kxx_write_filters(&config, out);
    fclose(out);
    kxc_reset();
    return rc ? 1 : 0;
}
