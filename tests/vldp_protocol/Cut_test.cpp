/*
 * Tests VLDP::cut. It moves a span's start forward by a count and shrinks the span to match. A
 * count at or past the end leaves an empty span at the old end, not beyond it, and a default span
 * stays null.
 */
#include "vldp_protocol/Cut.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Cut, DropsLeadingElementsOrEndsEmptyAtTheOldEnd)
{
    uint8_t bytes[10] = {};
    struct Case {
        size_t count;
        const uint8_t* data;
        size_t size;
    };
    // Counts 11 and 1000 both end at bytes + 10 with size 0, the same as a count of exactly 10.
    const Case cases[] = {{0, bytes, 10}, {4, bytes + 4, 6}, {10, bytes + 10, 0}, {11, bytes + 10, 0}, {1000, bytes + 10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Orn::Span<const uint8_t> span(bytes, 10);
        VLDP::cut(span, c.count);
        EXPECT_EQ(span.data(), c.data);
        EXPECT_EQ(span.size(), c.size);
    }
}

TEST(Cut, DefaultSpanStaysNullAndWritableSpansWork)
{
    Orn::Span<const uint8_t> none;
    VLDP::cut(none, 5);
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.size(), 0u);

    uint8_t buffer[200];
    Orn::Span<uint8_t> free(buffer, sizeof buffer);
    VLDP::cut(free, 34);
    EXPECT_EQ(free.data(), buffer + 34);
    EXPECT_EQ(free.size(), 166u);
}
