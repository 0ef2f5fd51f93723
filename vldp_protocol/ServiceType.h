#pragma once

#include <cstdint>

// The Windows build knows one service kind more. Tests define VANTORIX_WINDOWS_FLAVOUR to check
// that table on this host.
#if defined(_WIN32) && !defined(VANTORIX_WINDOWS_FLAVOUR)
#define VANTORIX_WINDOWS_FLAVOUR 1
#endif

namespace VLDP {

enum class ServiceType : uint8_t {
    ExtenderHlx = 0,
    ExtenderOrloRs = 1,
    VemraModule = 2,
    ExtenderNbus = 3,
    ExtenderKbus = 4,
#ifdef VANTORIX_WINDOWS_FLAVOUR
    ZavikDevice = 5,
#endif
    Invalid = 255,
};

#ifdef VANTORIX_WINDOWS_FLAVOUR
constexpr uint8_t kLastServiceType = 5;
#else
constexpr uint8_t kLastServiceType = 4;
#endif

// Bytes 0 to kLastServiceType name a service kind; every other byte is Invalid.
inline ServiceType toServiceType(uint8_t byte)
{
    return byte <= kLastServiceType ? static_cast<ServiceType>(byte) : ServiceType::Invalid;
}

} // namespace VLDP
