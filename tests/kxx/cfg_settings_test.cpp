/*
 * Compiles one-off policies made of SystemSetting elements within the test process and compares
 * the resulting slots and globals with expected values. A settings_run builds the XML, runs
 * parsefilters on it and keeps the config for the test to index by slot. Global compiler state is
 * reset before and after a run, so the globals describe the latest compile while each config
 * belongs to its own run. The tests go through defaults, value formats, the settings that write
 * several slots, and those held outside the slots.
 */
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "cfg_parse.h"
#include "cfg_write.h"
#include "cfg_settings.h"
#include "kxc.h"
#include "kxc_globals.h"

namespace {

using setting = std::pair<const char *, const char *>;

/* The run's end on counted errors, turned into an exception the test catches. */
void throw_exit(int status)
{
    // Throwing leaves the compile at once, as exit would. A hook that returned would let it carry
    // on past its end.
    throw status;
}

/* Compiles a policy of SystemSetting elements in process; the settings and
 * the parse state stay for the test until the next compile. Errors end the
 * compile after parsing, with the slots already set. */
struct settings_run {
    kxx_config config = {};
    // Stays -1 unless the exit hook was called, so a test can tell a compile that ran through from
    // one that ended on errors.
    int exit_status = -1;

    explicit settings_run(const std::vector<setting> &settings)
    {
        // Settings are written in the order given, which matters where two of them touch the same
        // slot. Names and values go in unescaped, so they must not hold quotes, ampersands or
        // angle brackets.
        std::string policy = "<fset>\n";
        for (const setting &s : settings)
            policy += std::string("<SystemSetting name=\"") + s.first + "\" value=\"" + s.second + "\"/>\n";
        policy += "</fset>\n";
        kxc_reset();
        kxc_stdout = 0;
        // The memory BIO reads the string in place without copying it, so policy has to outlive
        // the stream.
        BIO *stream = BIO_new_mem_buf(policy.data(), int(policy.size()));
        kxc_exit_hook = throw_exit;
        try {
            // When the hook throws, this comparison is never reached, and exit_status is what
            // tells the test.
            EXPECT_EQ(parsefilters("/nonexistent-kxc-input-dir", stream, &config), 0);
        } catch (int status) {
            exit_status = status;
        }
        // Both ways out of the try block come through here, so the real exit is back in place and
        // the stream is freed after a failed compile too.
        kxc_exit_hook = exit;
        BIO_free(stream);
    }
    ~settings_run()
    {
        kxx_free_compilation(&config);
        kxc_reset();
        kxc_stdout = 1;
    }
    int32_t operator[](int slot) const { return config.settings[slot]; }
};

/* Slots the driver derives after parsing from what the policy holds (a
 * policy without packet rules turns the IPv6 drops and tunnel filters off). */
bool derived_slot(int slot)
{
    // This list has to match what the driver derives. A slot missing here would be compared with
    // its default and fail the tests that walk the whole table.
    static const int derived[] = {20, 76, 77, 85, 86, 87, 88, 90, 91};
    for (int d : derived)
        if (d == slot)
            return true;
    return false;
}

} // namespace

TEST(KxcSettings, TableAndDefaultsMatchTheSlotLayout)
{
    EXPECT_EQ(systemsettings_count, 154);
    for (int i = 0; i < systemsettings_count; ++i) {
        // The slot number is used as an index into the settings array, so each table entry must
        // stay in range.
        EXPECT_GE(systemsettings[i].slot, 0);
        EXPECT_LT(systemsettings[i].slot, KXC_SETTING_SLOTS);
    }
    settings_run run(std::vector<setting>{});
    EXPECT_EQ(run.config.settings_count, 1024);
    for (int slot = 0; slot < KXC_SETTING_SLOTS; ++slot)
        EXPECT_EQ(run[slot], derived_slot(slot) ? 0 : kxc_slot_default[slot]) << slot;
    // The loop above compares with the default table itself and would not notice a changed
    // default. These literal values pin a few of them.
    const std::pair<int, int32_t> samples[] = {{0, 60000}, {7, 10800000}, {29, 4096}, {30, 16182},
                                               {68, -1}, {95, -999}, {96, -1}, {163, 500000}};
    for (const auto &s : samples)
        EXPECT_EQ(run[s.first], s.second) << s.first;
    EXPECT_EQ(kxc_pinfo.log_rules, -1);
    EXPECT_EQ(kxc_pinfo.force_allow_dhcp_dns, 2);
    EXPECT_EQ(kxc_pinfo.force_allow_icmp_t3c4, 1);
    EXPECT_EQ(isUserFwEnabled, 0);
}

TEST(KxcSettings, ValueKinds)
{
    settings_run run({
        {"MAXIPFRAG", "0x20"}, {"logsPerSec", "010"}, {"timeoutudp", "123"},   /* num, ms, any case */
        {"nodeMax", "5"}, {"logNodeMax", "6"},                                  /* shared slot, later wins */
        {"BLOCKIPV6", "TRUE"}, {"PASSNULLIP", "False"}, {"debugMode", "yes"},  /* bool */
        {"checkEvasiveRetransmit", "true"}, {"checkTcpChecksum", "2"},          /* check */
        {"checkPAWS", "-1"}, {"checkFragmentedPackets", "7"}, {"checkTCPZeroFlags", "false"},
        {"checkTCPUrgentFlags", "x"},
        {"standbySecret1", "0x123456789"}, {"standbySecret2", "18446744073709551615junk"},
        {"standbyDestIp", "10.1.2.3"},                                          /* ip */
        {"maxConnectionsTcp", "1000"},                                          /* throttle */
        {"maxConnectionsUdp", "5"},
        {"maxConnectionsIcmp", "4000000000"},
        {"pduStatefulPeriod", "2500"},
    });
    EXPECT_EQ(run[18], 32);
    // A leading zero makes the number octal, so "010" is 8.
    EXPECT_EQ(run[28], 8);
    EXPECT_EQ(run[9], 123);
    EXPECT_EQ(run[41], 6);
    // Slot 20 is one the driver would clear for a policy without packet rules. Here the errors end
    // the compile before that step, so the parsed 1 is still there.
    EXPECT_EQ(run[20], 1);
    EXPECT_EQ(run[21], 0);
    EXPECT_EQ(run[44], 0);
    // For a check setting "true" means 3 and "false" means 0, while a number in range is stored as
    // it is.
    EXPECT_EQ(run[70], 3);
    EXPECT_EQ(run[71], 2);
    EXPECT_EQ(run[97], 0);  /* -1 keeps the default */
    EXPECT_EQ(run[98], 0);  /* 7 is refused */
    EXPECT_EQ(run[99], 0);
    EXPECT_EQ(run[101], 0);
    // A 64-bit value fills two slots, low half first: 0x123456789 gives 0x23456789 and then 1. The
    // second secret is the largest 64-bit number, so both halves read as -1, and the letters after
    // it are ignored.
    EXPECT_EQ(run[56], 0x23456789);
    EXPECT_EQ(run[57], 1);
    EXPECT_EQ(run[58], -1);
    EXPECT_EQ(run[59], -1);
    // The address is stored in the order it is written. Comparing bytes keeps the test independent
    // of the host's byte order.
    const uint8_t ip[4] = {10, 1, 2, 3};
    EXPECT_EQ(memcmp(&run.config.settings[60], ip, 4), 0);
    // A connection limit fills two slots: 80 percent of the value and then the value itself, so
    // 1000 gives 800 and 1000, and 5 gives 4 and 5.
    EXPECT_EQ(run[31], 800);
    EXPECT_EQ(run[32], 1000);
    EXPECT_EQ(run[33], 4);
    EXPECT_EQ(run[34], 5);
    // The slots are signed, so values above 2147483647 have to be compared through the same
    // conversion.
    EXPECT_EQ(run[35], int32_t(3200000000u));
    EXPECT_EQ(run[36], int32_t(4000000000u));
    EXPECT_EQ(run[38], 40000000); /* (4e9 - 3.2e9) / 20 raises the cleanup slot */
    EXPECT_EQ(run[49], 2);
    EXPECT_EQ(kxc_pinfo.error_count, 4); /* bool, two checks, throttle */
    EXPECT_EQ(run.exit_status, 1);
}

TEST(KxcSettings, ThrottleRaisesTheCleanupSlotOnlyUpwards)
{
    // The limit of 1000 yields (1000 - 800) / 20 = 10, which replaces the smaller 3. In the second
    // run it leaves the larger 30 alone.
    settings_run small(std::vector<setting>{{"maxConnectionsPacketizedCleanup", "3"}, {"maxConnectionsTcp", "1000"}});
    EXPECT_EQ(small[38], 10);
    settings_run large(std::vector<setting>{{"maxConnectionsPacketizedCleanup", "30"}, {"maxConnectionsTcp", "1000"}});
    EXPECT_EQ(large[38], 30);
}

TEST(KxcSettings, IpSettingUnreadableGivesAllOnes)
{
    // Too few parts, a part above 255 and trailing text are all refused as a whole, with no
    // partial address kept.
    for (const char *text : {"10.1.2", "10.1.2.300", "x", "10.1.2.3x", ""}) {
        settings_run run(std::vector<setting>{{"standbyDestIp", text}});
        EXPECT_EQ(run[60], -1) << text;
    }
}

TEST(KxcSettings, SecurityPostureRewritesItsSlots)
{
    // Lists, for a posture value, just the slots it rewrites. Every other slot is expected to keep
    // what it had, and an unknown posture such as 7 changes none.
    struct {
        const char *value;
        std::vector<std::pair<int, int32_t>> changed;
    } cases[] = {
        {"1", {{70, 3}, {71, 3}, {97, 3}, {101, 3}, {107, 3}, {108, 3}, {109, 3}, {113, 0}}},
        {"2", {{71, 0}, {101, 0}, {107, 0}, {108, 0}, {113, 1}}},
        {"100", {{71, 2}, {97, 2}, {98, 2}, {99, 2}, {100, 2}, {101, 2}, {102, 2}, {103, 2},
                 {104, 2}, {105, 2}, {106, 2}, {114, 2}}},
        {"101", {{71, 0}, {97, 0}, {98, 0}, {99, 0}, {100, 0}, {101, 0}, {102, 0}, {103, 0},
                 {104, 0}, {105, 0}, {106, 0}, {114, 0}}},
        {"7", {}},
    };
    for (const auto &c : cases) {
        /* Start every slot away from its target so each write shows. */
        std::vector<setting> settings;
        for (const char *name : {"checkEvasiveRetransmit", "checkTcpChecksum", "checkPAWS", "checkTCPUrgentFlags",
                                 "checkRSTnoconnection", "checkFINnoconnection", "checkOUTnoconnection",
                                 "checkFragmentedPackets", "checkTCPZeroFlags", "checkTCPCongestionFlags",
                                 "checkTCPSYNFINFlags", "checkTCPSYNRSTFlags", "checkTCPRSTFINFlags",
                                 "checkTCPSYNWithData", "checkTCPSplitHandshake", "checkInvaidPacket"})
            settings.push_back({name, "1"});
        // The starting value 55 differs from both 0 and 1, the two values a posture writes to slot
        // 113.
        settings.push_back({"sslRawInspectionDepth", "55"});
        // The posture must come last, or the single settings would overwrite what it wrote.
        settings.push_back({"SECURITYPOSTURE", c.value});
        settings_run run(settings);
        for (int slot = 0; slot < KXC_SETTING_SLOTS; ++slot) {
            // First works out the value before the posture: 1 for the sixteen check slots, 55 for
            // slot 113, 0 for derived slots and the default elsewhere. The case's own changes are
            // then laid over it.
            int32_t expected = (slot >= 70 && slot <= 71) || (slot >= 97 && slot <= 109) || slot == 114 ? 1
                               : slot == 113 ? 55 : derived_slot(slot) ? 0 : kxc_slot_default[slot];
            for (const auto &change : c.changed)
                if (change.first == slot)
                    expected = change.second;
            EXPECT_EQ(run[slot], expected) << c.value << " slot " << slot;
        }
        // The number is kept even when it is unknown and rewrites nothing.
        EXPECT_EQ(kxc_pinfo.security_posture, atoi(c.value));
    }
}

TEST(KxcSettings, HeldSettingsAndFailureHandlingMode)
{
    settings_run run({{"managerPort", "4119,4120"}, {"AGENTPORT", "1"}, {"agentPort", "4118"},
                      {"logRules", "0x5"}, {"ignoreStatus0", "3"}, {"ignorestatus2", "9"},
                      {"forceAllowDhcpDns", "0"}, {"forceAllowIcmpT3C4", "0"},
                      {"failureHandlingMode", "2"}, {"userFwEnabled", "TRUE"}});
    // Ports are held as text, so a list with a comma survives whole.
    EXPECT_STREQ(kxc_pinfo.manager_port, "4119,4120");
    EXPECT_STREQ(kxc_pinfo.agent_port, "4118");
    EXPECT_EQ(kxc_pinfo.log_rules, 5);
    EXPECT_EQ(kxc_pinfo.ignore_status[0], 3);
    // Status 1 was not set, so its neighbours 0 and 2 must not spill into it.
    EXPECT_EQ(kxc_pinfo.ignore_status[1], 0);
    EXPECT_EQ(kxc_pinfo.ignore_status[2], 9);
    EXPECT_EQ(kxc_pinfo.force_allow_dhcp_dns, 0);
    EXPECT_EQ(kxc_pinfo.force_allow_icmp_t3c4, 0);
    EXPECT_EQ(kxc_pinfo.failure_handling_mode, 2);
    // One setting fills three slots. Modes are not always copied as they are: 2 stays 2, while 4
    // further down is stored as 3 although the global keeps 4.
    EXPECT_EQ(run[110], 2);
    EXPECT_EQ(run[111], 2);
    EXPECT_EQ(run[112], 2);
    EXPECT_EQ(run[152], 1);
    EXPECT_EQ(isUserFwEnabled, 1);

    // This second compile resets the globals while the first run is still alive, so the checks on
    // them from here on concern this run.
    settings_run four(std::vector<setting>{{"failureHandlingMode", "4"}, {"userFwEnabled", "1"}});
    EXPECT_EQ(kxc_pinfo.failure_handling_mode, 4);
    for (int slot = 110; slot <= 112; ++slot)
        EXPECT_EQ(four[slot], 3);
    EXPECT_EQ(isUserFwEnabled, 0); /* only "true" turns it on */
}
