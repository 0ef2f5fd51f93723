#pragma once

#include "orn/Span.h"
#include "vldp_protocol/VLDPMessage.h"

#include <cstdint>

class VLDPParser;

// What the protocol manager needs from the device it speaks for. Addresses are IPv4 in host byte
// order, 0xFFFFFFFF being the limited broadcast; the context is passed through untouched.
class IVLDPEndpoint {
public:
    virtual void getMyUUID(VLDP::UUID& uuid) const = 0;
    virtual void getOwnerUUID(VLDP::UUID& uuid) const = 0;
    virtual void getDeviceName(VLDP::DeviceName& name) const = 0;
    virtual void getSoftwareVersion(VLDP::SoftwareVersion& version) const = 0;
    virtual Orn::Span<const VLDP::SupportedServiceBlock> getSupportedServiceSet() const = 0;
    virtual bool unicastSupported() const = 0;
    virtual bool acceptsIncomingTameRequests(const VLDP::UUID& requester) const = 0;
    virtual void onTameRequest(const VLDP::UUID& requester, uint32_t senderAddress, uint32_t replyAddress,
                               void* context) = 0;
    virtual void onTameResponse(const VLDP::UUID& responder) = 0;
    // The parser and the bytes behind it are valid only during the call.
    virtual void onResponse(VLDP::Header::Type type, VLDPParser& parser) = 0;
    virtual void onWhistleRequest(const VLDP::UUID& requester) = 0;
    // The bytes are valid only during the call: an asynchronous sender keeps its own copy.
    virtual void send(Orn::Span<const uint8_t> datagram, uint32_t address, void* context) = 0;

protected:
    // Owners destroy an endpoint as its own type, never through this interface.
    ~IVLDPEndpoint() = default;
};
