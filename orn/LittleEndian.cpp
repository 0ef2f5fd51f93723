/*
 * Writes integers least significant byte first into a bounded buffer, tracking the free room.
 */
#include "orn/LittleEndian.h"

#include <cstring>

namespace Orn {

bool LittleEndianOutputSerializer::addByteBlock(const uint8_t* source, size_t count)
{
    if (count > free)
        return false;
    // A zero count never reaches memcpy, so a null source is allowed then.
    if (count == 0)
        return true;
    std::memcpy(position, source, count);
    position += count;
    free -= count;
    return true;
}

bool LittleEndianOutputSerializer::put(uint64_t value, size_t bytes)
{
    if (bytes > free)
        return false;
    // Byte i takes bits 8i to 8i+7: 0x0102 with two bytes writes 02 then 01.
    for (size_t i = 0; i < bytes; ++i)
        position[i] = static_cast<uint8_t>(value >> (8 * i));
    position += bytes;
    free -= bytes;
    return true;
}

} // namespace Orn
