/*
 * Walks the payload front to back and stores a span for each known block with a matching checksum,
 * up to 16. When the bytes at the current position are not such a block, it tries frame lengths
 * from 5 up to 67 and skips the first length that checks out. If no length checks out, it skips 67
 * bytes.
 */
#include "vldp_protocol/VLDPParser.h"

#include "vldp_protocol/Cut.h"

VLDPParser::VLDPParser(Orn::Span<const uint8_t> payload, uint32_t senderAddress, uint32_t replyAddress)
    : senderAddress(senderAddress), replyAddress(replyAddress)
{
    if (payload.data() == nullptr || payload.empty())
        return;

    Orn::Span<const uint8_t> rest = payload;
    // 0 in normal mode; in resynchronisation the length of the frame tried at the current position.
    size_t probe = 0;
    while (!rest.empty() && count < kMaxBlocks) {
        if (probe == 0) {
            if (VLDP::containsValidKnownBlock(rest)) {
                const size_t size = VLDP::blockSize(rest[0]);
                blocks[count++] = Orn::Span<const uint8_t>(rest.data(), size);
                VLDP::cut(rest, size);
            } else if (rest.size() < VLDP::kSmallestBlockSize) {
                // Fewer than 5 bytes cannot hold any frame, so they are dropped.
                break;
            } else {
                probe = VLDP::kSmallestBlockSize;
            }
            continue;
        }
        // The shortest well-formed frame at this position is skipped whole, whatever its type.
        if (VLDP::containsValidBlock(rest, probe)) {
            VLDP::cut(rest, probe);
            probe = 0;
        } else if (probe < VLDP::largestBlockSize()) {
            ++probe;
            // Running out of bytes before any length validates ends parsing.
            if (rest.size() < probe)
                break;
        } else {
            VLDP::cut(rest, probe);
            probe = 0;
        }
    }
}

bool VLDPParser::getNextBlockType(VLDP::BlockType& type) const
{
    // Indexing [0] cannot overrun, since every stored span is at least 8 bytes long.
    type = index < count ? VLDP::toBlockType(blocks[index][0]) : VLDP::BlockType::Invalid;
    return type != VLDP::BlockType::Invalid;
}
