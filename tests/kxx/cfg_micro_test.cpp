/*
 * Runs the checks and derived settings that follow parsing. Port records are put straight into the
 * content type table, then analyze_contypes looks for overlaps, ambiguous SSL and crowded ports,
 * and override_system_settings adjusts numbered slots of the settings array. The fixture links the
 * tables, configuration and parse state before each test and releases them afterwards, and
 * messages are read back from stderr.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cfg_parse.h"
#include "cfg_settings.h"
#include "kxc_globals.h"
#include "kxc_hooks.h"

namespace {

/* A parse state and a compilation with content-type port records. */
class KxcDerived : public ::testing::Test {
protected:
    pinfo state = {};
    kxx_config config = {};
    kxx_dpi_tables dpi = {};

    void SetUp() override
    {
        kxc_stdout = 1;
        config.dpi_tables = &dpi;
        state.config = &config;
        kxc_slot_defaults(&config);
    }
    void TearDown() override
    {
        free(dpi.contypes);
        kxc_parse_reset(&state);
    }
    void add_ports(uint32_t low, uint32_t high, uint8_t flags, uint16_t content_type, uint32_t address = 0)
    {
        kxx_contype record = {};
        record.low_port = low;
        record.high_port = high;
        record.specific_ip = address;
        record.flags = flags;
        record.content_type = content_type;
        add_ctype(&dpi.contype_count, &dpi.contypes, &record);
    }
    std::string analyze()
    {
        ::testing::internal::CaptureStderr();
        analyze_contypes(&state, &config);
        return ::testing::internal::GetCapturedStderr();
    }
};

const uint8_t TCP = 0x04, UDP = 0x08, SSL = 0x01, IN = 0x02;

} // namespace

TEST_F(KxcDerived, DuplicatePortsOfOneContentTypeAndTheStatistics)
{
    // At port 80 the outbound range 70-90 and the inbound record both belong to type 5, so the
    // duplicate check looks across directions. Port 85 overlaps for type 5 as well, but the type
    // is reported just once, at the lower port.
    add_ports(70, 90, TCP, 5);
    add_ports(80, 80, TCP | IN, 5);
    add_ports(85, 85, UDP, 6);
    add_ports(85, 85, TCP, 5);
    FILE *stats = tmpfile();
    kxc_statsfp = stats;
    EXPECT_EQ(analyze(), "0: error: application type 5 has duplicate ports or overlapping port ranges for port 80\n");
    // The stream is a global, so it is cleared before the file is closed; a later analysis would
    // otherwise write to a closed stream.
    kxc_statsfp = nullptr;
    EXPECT_EQ(state.error_count, 1);
    rewind(stats);
    char text[512] = {0};
    fread(text, 1, sizeof text - 1, stats);
    fclose(stats);
    // Lines appear for the single ports 80 and 85 and not for the rest of the range 70-90. The
    // counts are of records and not of distinct types: port 85 OUT has 2 for tcp although both
    // belong to type 5.
    EXPECT_STREQ(text, "port 80 IN has ctypes  1 (tcp) 0 (udp) 0 (ssl)\n"
                       "port 80 OUT has ctypes  1 (tcp) 0 (udp) 0 (ssl)\n"
                       "port 85 IN has ctypes  0 (tcp) 0 (udp) 0 (ssl)\n"
                       "port 85 OUT has ctypes  2 (tcp) 1 (udp) 0 (ssl)\n");
}

TEST_F(KxcDerived, TooManyTypesAndAmbiguousSsl)
{
    // Seventeen types on one port are one too many; the second half of the test shows that 16 pass
    // without a message.
    for (uint16_t ct = 1; ct <= 17; ++ct)
        add_ports(1000, 1000, TCP | IN, ct);
    add_ports(443, 443, SSL | IN, 30);
    add_ports(443, 443, SSL | IN, 31, 0x0a000001); /* a specific address does not count */
    add_ports(444, 444, SSL, 32);
    add_ports(444, 444, SSL, 33);
    EXPECT_EQ(analyze(), "0: error: ambiguous ssl config, multiple apply to 444\n"
                         "0: error: too many application types apply to port 1000\n");
    kxc_parse_reset(&state);
    state.config = &config;
    free(dpi.contypes);
    // The pointer and count are cleared along with the storage, since add_ctype appends to
    // whatever they describe.
    dpi.contypes = nullptr;
    dpi.contype_count = 0;
    for (uint16_t ct = 1; ct <= 16; ++ct)
        add_ports(1000, 1000, UDP, ct);
    EXPECT_EQ(analyze(), "");
}

TEST_F(KxcDerived, OverrideFollowsRulesContentTypesAndFailOpen)
{
    int32_t *s = config.settings;
    override_system_settings(&state, &config);
    EXPECT_EQ(s[90], 0);
    EXPECT_EQ(s[91], 0);
    for (int slot : {20, 85, 86, 87, 88, 76, 77})
        EXPECT_EQ(s[slot], 0) << slot;
    EXPECT_EQ(s[110], 3);

    // The first run has overwritten the slots, so the defaults are restored before the run with a
    // packet rule and a content type, which turns slots 90, 91, 76 and 86 from 0 to 1.
    kxc_slot_defaults(&config);
    kxc_append(&state.packet_rules, sizeof(kxx_packet_rule));
    add_ports(80, 80, TCP, 1);
    s[110] = s[111] = s[112] = 1;
    s[116] = 7; /* two low bits 3 */
    override_system_settings(&state, &config);
    EXPECT_EQ(s[90], 1);
    EXPECT_EQ(s[91], 1);
    EXPECT_EQ(s[76], 1);
    EXPECT_EQ(s[86], 1);
    EXPECT_EQ(s[110], 1); /* both fail-open checks are 3: left alone */

    // The low two bits of 1 are not 3, so one check now fails and slots 110 to 112 are forced from
    // 1 to 3. Slot 116 keeps its 7 from the run before.
    s[117] = 1;
    override_system_settings(&state, &config);
    EXPECT_EQ(s[110], 3);
    EXPECT_EQ(s[111], 3);
    EXPECT_EQ(s[112], 3);
}
