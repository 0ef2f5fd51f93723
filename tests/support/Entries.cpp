#include "Entries.h"

namespace {

bool equalFields(const Entry& a, const Entry& b)
{
    return a.ip == b.ip && a.name == b.name && a.version == b.version && a.device_type == b.device_type;
}

} // namespace

void PrintTo(const Entry& entry, std::ostream* out)
{
    *out << "{\"" << entry.ip << "\", \"" << entry.name << "\", \"" << entry.version << "\", \"" << entry.device_type
         << "\"}";
}

testing::AssertionResult sameFields(const Entry& actual, const Entry& expected)
{
    if (equalFields(actual, expected))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "entry    " << testing::PrintToString(actual) << "\nexpected "
                                       << testing::PrintToString(expected);
}

testing::AssertionResult sameFields(const std::vector<Entry>& actual, const std::vector<Entry>& expected)
{
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); ++i)
        same = equalFields(actual[i], expected[i]);
    if (same)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "entries  " << testing::PrintToString(actual) << "\nexpected "
                                       << testing::PrintToString(expected);
}
