#pragma once

#include "orn/Span.h"
#include "vldp_protocol/IVLDPEndpoint.h"
#include "vldp_protocol/VLDPMessage.h"

#include <cstddef>
#include <cstdint>

// The VLDP protocol engine: checks every received datagram, answers requests for the attached
// endpoint, hands accepted responses to it and builds requests. It knows no socket, allocates
// nothing, throws nothing, and reports every failure as false. Calls must not overlap.
class VLDPManager {
public:
    static constexpr uint32_t kBroadcastAddress = 0xFFFFFFFF;
    // Every outgoing message is built in a buffer of this size on the stack.
    static constexpr size_t kMessageBufferSize = 200;

    VLDPManager() = default;

    // Attaches the endpoint (not owned; it must outlive its use) and seeds the request sequence
    // from its UUID. Null, or an endpoint whose UUID is all zero, disables the manager.
    void init(IVLDPEndpoint* endpoint);
    // Handles one datagram from senderAddress; true when a request was answered or a response accepted.
    bool receive(Orn::Span<const uint8_t> datagram, uint32_t senderAddress, void* context);
    // Builds a request and hands it to the endpoint's send; false when disabled.
    bool sendRequest(VLDP::Header::Type type, uint32_t address, const VLDP::UUID& target, void* context);

private:
    bool handleRequest(const VLDP::Header& header, const VLDP::UUID& myUUID, uint32_t senderAddress,
                       uint32_t replyAddress, void* context);
    // A header from this endpoint, with FlagUnicast added when the endpoint accepts unicast replies.
    VLDP::Header outgoingHeader(VLDP::Header::Type type, uint8_t flags, uint16_t sequence, const VLDP::UUID& target,
                                uint16_t payloadLength) const;
    bool sendResponse(VLDP::Header::Type type, uint32_t address, const VLDP::UUID& requester, void* context,
                      uint16_t sequence);

    IVLDPEndpoint* endpoint = nullptr;
    uint16_t nextSequence = 0;
    uint16_t lastRequestSequence = 0;
};
