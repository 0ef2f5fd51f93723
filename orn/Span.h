#pragma once

#include <cstddef>
#include <type_traits>

namespace Orn {

// Non-owning view of `size` elements at `data`; the elements must outlive every use of the span.
template <typename T>
class Span {
public:
    Span() = default;
    Span(T* data, size_t size) : pointer(data), count(size) {}

    // A writable span is also a read-only one.
    template <typename U, typename = std::enable_if_t<std::is_same<const U, T>::value && !std::is_const<U>::value>>
    Span(const Span<U>& other) : pointer(other.data()), count(other.size())
    {
    }

    T* begin() const { return pointer; }
    T* end() const { return pointer + count; }
    T* data() const { return pointer; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    // No bounds test: the caller keeps the index below size().
    T& operator[](size_t index) const { return pointer[index]; }

private:
    T* pointer = nullptr;
    size_t count = 0;
};

} // namespace Orn
