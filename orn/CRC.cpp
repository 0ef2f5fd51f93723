/*
 * Computes the reflected CRC-32 one bit at a time. The register starts at all ones and each byte
 * is folded in. getNCRCSum inverts the register, so "123456789" gives 0xCBF43926.
 */
#include "orn/CRC.h"

namespace Orn {

namespace {
constexpr uint32_t kReflectedPolynomial = 0xEDB88320;
constexpr uint32_t kStart = 0xFFFFFFFF;
} // namespace

void CRCSoft32::init() { reset(); }

void CRCSoft32::reset() { crc = kStart; }

void CRCSoft32::update(uint8_t byte) { crc = crc32ByteUpdate(crc, byte); }

void CRCSoft32::updateBlock(const uint8_t* bytes, unsigned int count)
{
    // A count of 0 leaves the register as it was.
    for (unsigned int i = 0; i < count; ++i)
        update(bytes[i]);
}

uint32_t CRCSoft32::getCRCSum() const { return crc; }

uint32_t CRCSoft32::getNCRCSum() const { return ~crc; }

uint32_t CRCSoft32::crc32ByteUpdate(uint32_t crc, uint8_t byte)
{
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
        // All ones when bit 0 is set: the polynomial is applied without a branch.
        const uint32_t mask = 0u - (crc & 1u);
        crc = (crc >> 1) ^ (kReflectedPolynomial & mask);
    }
    return crc;
}

} // namespace Orn
