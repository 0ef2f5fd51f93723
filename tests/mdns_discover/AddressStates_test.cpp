/*
 * Tests address_states::unusable_addresses and address_states::contains. The first parses text
 * laid out as the kernel's IPv6 address listing and returns, in listing order, the addresses whose
 * flags keep them from sending, each with its interface name. The second looks an address up by
 * its bytes and interface name. described turns each returned address into hex digits, a percent
 * sign and the name, so whole results compare as string lists.
 */
#include "mdns_discover/AddressStates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// "fe80::1%eth0"-like text of each address, in listing order.
std::vector<std::string> described(const std::vector<address_states::Address>& addresses)
{
    std::vector<std::string> texts;
    for (const address_states::Address& address : addresses) {
        std::string text;
        for (const uint8_t byte : address.bytes) {
            char digits[3];
            // Two hex digits per byte; the three-char buffer holds them plus the terminating null.
            std::snprintf(digits, sizeof digits, "%02x", byte);
            text += digits;
        }
        texts.push_back(text + "%" + address.interfaceName);
    }
    return texts;
}

} // namespace

TEST(AddressStates, UnusableAddressesAreThoseOfTheirFlags)
{
    struct Case {
        const char* name;
        std::string listing;
        std::vector<std::string> unusable;
    };
    // Lines as the kernel writes them: address, index, prefix length, scope, flags, name.
    const Case cases[] = {
        {"preferred, permanent and no-DAD addresses can send",
         "fd000000000000000000000000000002 04 40 00 82     eth0\n"
         "00000000000000000000000000000001 01 80 10 80       lo\n"
         "fe8000000000000000fc00fffe000001 04 40 20 80     eth0\n",
         {}},
        {"tentative",
         "fe800000000000000000000000000007 05 40 20 c0     vxf1\n",
         {"fe800000000000000000000000000007%vxf1"}},
        {"failed duplicate detection, which leaves the address tentative too",
         "fe800000000000000000000000000dad 05 40 20 c8     vxf1\n",
         {"fe800000000000000000000000000dad%vxf1"}},
        {"duplicate detection failed alone",
         "20010002000000000000000000000001 05 40 00 08     vxf1\n",
         {"20010002000000000000000000000001%vxf1"}},
        {"deprecated",
         "20010002000000000000000000000002 105 40 00 20 verylongname\n",
         {"20010002000000000000000000000002%verylongname"}},
        {"optimistic addresses can send, though tentative while their detection runs",
         "20010002000000000000000000000003 05 40 00 c4     vxf1\n",
         {}},
        {"in listing order, the usable ones passed over, the last line without a line end",
         "fe800000000000000000000000000001 02 40 20 40       a\n"
         "fe800000000000000000000000000002 02 40 20 80       a\n"
         "fe800000000000000000000000000001 03 40 20 48       b",
         {"fe800000000000000000000000000001%a", "fe800000000000000000000000000001%b"}},
        {"lines that do not read as the listing's",
         "\n"
         "fe80000000000000000000000000001 02 40 20 40       short\n"
         "fe8000000000000000000000000000011 02 40 20 40       long\n"
         "fe80000000000000000000000000000g 02 40 20 40       nothex\n"
         "fe800000000000000000000000000001 02 40 20 4x       badflags\n"
         "fe800000000000000000000000000001 02 40 20 -40      signed\n"
         "fe800000000000000000000000000001 02 40 20 40\n"
         "fe800000000000000000000000000001 02 40 20 40 a extra\n",
         {}},
        {"tabs and spaces between fields",
         "\tfe800000000000000000000000000001\t02 40  20\t40   a  \n",
         {"fe800000000000000000000000000001%a"}},
        {"an empty listing", "", {}},
    };
    // By the case names, flag 40 is tentative, 08 failed detection and 20 deprecated, each making
    // an address unusable. 04 is optimistic, which keeps a tentative address usable, as c4 shows.
    // 80 and 02 leave an address usable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A line counts only with a 32-digit hex address, unsigned hex flags and exactly six
        // fields separated by any mix of tabs and spaces. Other lines are dropped without failing
        // the rest, and the last line needs no line feed.
        EXPECT_EQ(described(address_states::unusable_addresses(c.listing)), c.unusable);
    }
}

TEST(AddressStates, AnAddressIsMatchedWithItsInterface)
{
    // The same link-local address may be on two links, unusable on one of them only.
    const std::vector<address_states::Address> unusable =
        address_states::unusable_addresses("fe800000000000000000000000000001 03 40 20 48     vxt\n");
    // The listing marks fe80::1 unusable on vxt only, so contains must match both the bytes and
    // the interface name. An empty list contains nothing.
    const uint8_t linkLocal[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t other[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    EXPECT_TRUE(address_states::contains(unusable, linkLocal, "vxt"));
    EXPECT_FALSE(address_states::contains(unusable, linkLocal, "vxu"));
    EXPECT_FALSE(address_states::contains(unusable, other, "vxt"));
    EXPECT_FALSE(address_states::contains({}, linkLocal, "vxt"));
}
