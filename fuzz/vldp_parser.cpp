// Any payload: the block parser and every record read from it.

#include "vldp_protocol/VLDPParser.h"

// Walks any payload block by block, reading each block into the type its reported tag names, so
// that every block reader is fed arbitrary bytes until the parser reports no further block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VLDPParser parser(Orn::Span<const uint8_t>(data, size), 0, 0);
    VLDP::BlockType type;
    while (parser.getNextBlockType(type)) {
        if (type == VLDP::BlockType::DeviceInfo) {
            VLDP::DeviceInfoBlock block;
            parser.getNext(block);
        } else if (type == VLDP::BlockType::SupportedService) {
            VLDP::SupportedServiceBlock block;
            parser.getNext(block);
        } else {
            // Every tag other than the two above is read as a status block.
            VLDP::TameStatusBlock block;
            parser.getNext(block);
        }
    }
    return 0;
}
