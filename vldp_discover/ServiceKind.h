#pragma once

#include "vldp_protocol/ServiceType.h"

// The device-type label of a service kind. "unknown" is also the text by which the fetcher
// recognises an entry that it must complete.
inline const char* serviceKindLabel(VLDP::ServiceType type)
{
    switch (type) {
    case VLDP::ServiceType::ExtenderHlx:
        return "extender_hlx";
    case VLDP::ServiceType::ExtenderOrloRs:
        return "extender_orlo_rs";
    case VLDP::ServiceType::VemraModule:
        return "vemra_module";
    case VLDP::ServiceType::ExtenderNbus:
        return "extender_nbus";
    case VLDP::ServiceType::ExtenderKbus:
        return "extender_kbus";
#ifdef VANTORIX_WINDOWS_FLAVOUR
    case VLDP::ServiceType::ZavikDevice:
        return "zavik_device";
#endif
    default:
        return "unknown";
    }
}
