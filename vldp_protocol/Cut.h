#pragma once

#include "orn/Span.h"

#include <cstddef>

namespace VLDP {

// Drops the first `count` elements of the span; more than it holds leaves it empty at its end.
template <typename T>
void cut(Orn::Span<T>& span, size_t count)
{
    if (count <= span.size())
        span = Orn::Span<T>(span.data() + count, span.size() - count);
    else
        span = Orn::Span<T>(span.end(), 0);
}

} // namespace VLDP
