/*
 * Checks how findings from the two discovery sides become one list: Entry's ordering and equality,
 * mergeEntries, an IPCollector that was never started, and completeFromVLDP. Small helpers leave
 * unused fields empty, so most expectations compare addresses only. Order and equality follow the
 * address text byte by byte, which is why the expected lists are in text order and not numeric
 * order. Equality ignores the other fields, so the completion test compares every field through
 * sameFields.
 */
#include "IPCollector.h"

#include "Entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds an Entry whose version is always empty; name and device type default to empty, so an
// address alone is enough for the ordering tests.
Entry entry(const std::string& ip, const std::string& name = "", const std::string& deviceType = "")
{
    return Entry{ip, name, "", deviceType};
}

// Keeps only the addresses, in list order, so a merge result can be compared as plain text.
std::vector<std::string> addresses(const std::vector<Entry>& entries)
{
    std::vector<std::string> ips;
    for (const Entry& e : entries)
        ips.push_back(e.ip);
    return ips;
}

} // namespace

TEST(Entry, OrderAndEqualityUseTheAddressTextAlone)
{
    EXPECT_LT(entry("10.0.0.1"), entry("10.0.0.10"));
    EXPECT_LT(entry("10.0.0.10"), entry("10.0.0.2"));
    EXPECT_LT(entry("192.168.1.10"), entry("192.168.1.9"));
    EXPECT_LT(entry(""), entry("0"));
    // Bytes compare as unsigned values.
    EXPECT_LT(entry("1"), entry("\xC3"));
    EXPECT_EQ(entry("10.0.0.1", "a", "x"), entry("10.0.0.1", "b", "y"));
    EXPECT_FALSE(entry("10.0.0.1") == entry("10.0.0.1 "));
}

TEST(MergeEntries, TextOrderAcrossBothSides)
{
    const auto merged = mergeEntries({entry("192.168.1.9"), entry("10.0.0.2")},
                                     {entry("10.0.0.10"), entry("192.168.1.10"), entry("10.0.0.1")});
    EXPECT_EQ(addresses(merged),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.10", "10.0.0.2", "192.168.1.10", "192.168.1.9"}));
}

TEST(MergeEntries, AddressFoundByBothKeepsTheFirstSidesEntry)
{
    // Long enough that a plain introsort would partition; the first side must still win.
    std::vector<Entry> mdns;
    // Each address is on both sides, and only this side carries a name and device type; every
    // merged entry having both empty shows the first side's entry was kept for all 40.
    std::vector<Entry> vldp;
    for (int i = 0; i < 40; ++i) {
        mdns.push_back(entry("10.0.0." + std::to_string(i)));
        vldp.push_back(entry("10.0.0." + std::to_string(39 - i), "ctrl", "extender_nbus"));
    }
    const auto merged = mergeEntries(mdns, vldp);
    ASSERT_EQ(merged.size(), 40u);
    for (const Entry& e : merged) {
        EXPECT_EQ(e.name, "") << e.ip;
        EXPECT_EQ(e.device_type, "") << e.ip;
    }
}

TEST(MergeEntries, EmptyAddressSortsFirstAndStaysOnce)
{
    const auto merged = mergeEntries({entry("10.0.0.1"), entry("", "first")}, {entry("", "second"), entry("1.1.1.1")});
    EXPECT_EQ(addresses(merged), (std::vector<std::string>{"", "1.1.1.1", "10.0.0.1"}));
    // The empty address comes once from each side and is kept once, as the first side's entry.
    EXPECT_EQ(merged.front().name, "first");
}

TEST(MergeEntries, OneSideOnlyAndNoSide)
{
    EXPECT_EQ(addresses(mergeEntries({}, {entry("2.2.2.2"), entry("1.1.1.1")})),
              (std::vector<std::string>{"1.1.1.1", "2.2.2.2"}));
    EXPECT_EQ(addresses(mergeEntries({entry("3.3.3.3")}, {})), (std::vector<std::string>{"3.3.3.3"}));
    EXPECT_TRUE(mergeEntries({}, {}).empty());
}

TEST(IPCollector, NoSideStartedJoinsAtOnceWithAnEmptyList)
{
    // Neither side is run, so Join has nothing to wait for and the collected list stays empty.
    IPCollector collector(5, 5);
    collector.Join();
    EXPECT_TRUE(collector.GetAllEntriesCollected().empty());
}

TEST(CompleteFromVLDP, EntriesStillWithoutADeviceTypeTakeTheVLDPData)
{
    const std::vector<Entry> vldp = {
        {"10.0.0.1", "ctrl-1", "1.0", "extender_nbus"},
        {"10.0.0.2", "ctrl-2", "2.0", "unknown"},
        {"10.0.0.3", "ctrl-3", "3.0", "vemra_module"},
        {"10.0.0.4", "ctrl-4", "", ""},
    };
    struct CompleteCase {
        const char* name;
        Entry before;
        Entry after;
    };
    const std::vector<CompleteCase> cases = {
        {"fetch failed: address only takes all three", {"10.0.0.1", "", "", ""},
         {"10.0.0.1", "ctrl-1", "1.0", "extender_nbus"}},
        {"an unknown kind is taken as it is", {"10.0.0.2", "", "", ""}, {"10.0.0.2", "ctrl-2", "2.0", "unknown"}},
        {"fetch succeeded: the HTTP data stands", {"10.0.0.3", "http-3", "3.1", "extender_kbus"},
         {"10.0.0.3", "http-3", "3.1", "extender_kbus"}},
        {"a reply without a device type is replaced whole", {"10.0.0.3", "http-3", "3.1", ""},
         {"10.0.0.3", "ctrl-3", "3.0", "vemra_module"}},
        {"a VLDP entry without a service block gives its name", {"10.0.0.4", "", "", ""},
         {"10.0.0.4", "ctrl-4", "", ""}},
        {"no VLDP entry for the address", {"10.0.0.5", "", "", ""}, {"10.0.0.5", "", "", ""}},
        {"a prefix of a VLDP address is another address", {"10.0.0.", "", "", ""}, {"10.0.0.", "", "", ""}},
    };
    std::vector<Entry> entries;
    for (const CompleteCase& c : cases)
        entries.push_back(c.before);
    // Completes in place, keeping size and order: an entry whose device type is empty takes name,
    // version and device type from the VLDP entry with exactly the same address.
    completeFromVLDP(entries, vldp);
    ASSERT_EQ(entries.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // sameFields checks every field, since operator== looks at the address alone.
        EXPECT_TRUE(sameFields(entries[i], cases[i].after));
    }
}

TEST(CompleteFromVLDP, NoVLDPEntriesChangeNothing)
{
    std::vector<Entry> entries = {{"10.0.0.1", "", "", ""}};
    // With no VLDP entries nothing can match, so the entry stays address-only.
    completeFromVLDP(entries, {});
    EXPECT_EQ(entries[0].name, "");
}
