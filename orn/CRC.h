#pragma once

#include <cstdint>

namespace Orn {

// A 32-bit checksum fed byte by byte.
class ICRC {
public:
    virtual void init() = 0;
    virtual void reset() = 0;
    virtual void update(uint8_t byte) = 0;
    virtual void updateBlock(const uint8_t* bytes, unsigned int count) = 0;
    // The register unchanged (CRC-32/JAMCRC for the reflected CRC-32).
    virtual uint32_t getCRCSum() const = 0;
    // The register inverted (the ordinary CRC-32).
    virtual uint32_t getNCRCSum() const = 0;
    virtual ~ICRC() = default;
};

// Reflected CRC-32 (polynomial 0x04C11DB7), bit by bit, without a table.
class CRCSoft32 : public ICRC {
public:
    void init() override;
    void reset() override;
    void update(uint8_t byte) override;
    void updateBlock(const uint8_t* bytes, unsigned int count) override;
    uint32_t getCRCSum() const override;
    uint32_t getNCRCSum() const override;

    static uint32_t crc32ByteUpdate(uint32_t crc, uint8_t byte);

private:
    uint32_t crc = 0xFFFFFFFF;
};

} // namespace Orn
