#pragma once

#include "orn/Span.h"
#include "vldp_protocol/VLDPMessage.h"

#include <cstddef>
#include <cstdint>

// Splits the payload of one received response into validated blocks, kept as spans over the
// received bytes, which must outlive the parser. Known blocks with a right checksum are stored;
// other well-formed blocks are passed over whole; damaged bytes are passed over by a bounded
// resynchronisation.
class VLDPParser {
public:
    static constexpr size_t kMaxBlocks = 16;

    VLDPParser(Orn::Span<const uint8_t> payload, uint32_t senderAddress, uint32_t replyAddress);

    size_t getTotalBlockCount() const { return count; }
    // The type of the next block without taking it; false (and Invalid) when none is left.
    bool getNextBlockType(VLDP::BlockType& type) const;
    // Takes the next block as a record of type T; the block is taken even when it is of another type.
    template <typename T>
    bool getNext(T& block)
    {
        if (index >= count)
            return false;
        return block.unpack(blocks[index++]);
    }
    void rewind() { index = 0; }

private:
    Orn::Span<const uint8_t> blocks[kMaxBlocks];
    size_t count = 0;
    size_t index = 0;

public:
    // Source of the datagram, and where a reply to it goes (the source, or broadcast).
    const uint32_t senderAddress;
    const uint32_t replyAddress;
};
