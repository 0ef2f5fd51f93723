#pragma once

#include "orn/Span.h"

#include <cstddef>
#include <cstdint>

namespace Orn {

// Reads little-endian integers from memory. It has no end: the caller makes sure that every byte
// it is going to take lies within what it received.
class LittleEndianInputDeserializer {
public:
    explicit LittleEndianInputDeserializer(const uint8_t* position) : position(position) {}

    void init(const uint8_t* newPosition) { position = newPosition; }

    uint8_t Uint8() { return *position++; }
    uint16_t Uint16() { return static_cast<uint16_t>(take(2)); }
    uint32_t Uint32() { return static_cast<uint32_t>(take(4)); }
    uint64_t Uint64() { return take(8); }

    // The counted bytes where they lie; nothing is copied.
    const uint8_t* byteBlock(int count)
    {
        const uint8_t* start = position;
        position += count;
        return start;
    }

private:
    uint64_t take(int bytes)
    {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<uint64_t>(position[i]) << (8 * i);
        position += bytes;
        return value;
    }

    const uint8_t* position;
};

// Writes little-endian integers into a buffer of known capacity. An add that does not fit
// returns false and writes nothing.
class LittleEndianOutputSerializer {
public:
    explicit LittleEndianOutputSerializer(Span<uint8_t> target) : position(target.data()), free(target.size()) {}

    void init(uint8_t* newPosition, size_t size)
    {
        position = newPosition;
        free = size;
    }

    bool addUint8(uint8_t value) { return put(value, 1); }
    bool addUint16(uint16_t value) { return put(value, 2); }
    bool addUint32(uint32_t value) { return put(value, 4); }
    bool addUint64(uint64_t value) { return put(value, 8); }
    bool addByteBlock(const uint8_t* source, size_t count);

    size_t freeBytes() const { return free; }

private:
    bool put(uint64_t value, size_t bytes);

    uint8_t* position;
    size_t free;
};

} // namespace Orn
