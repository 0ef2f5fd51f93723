/*
 * Runs the VLDP exchange for one attached endpoint. init attaches it and seeds the sequence
 * counter from a CRC of its UUID. sendRequest sends a header-only request and remembers its
 * sequence. receive checks each datagram's header and length, then routes it. Requests go through
 * handleRequest, which filters by type and target and answers with sendResponse. Responses are
 * taken only when they echo the last request's sequence and name this device as target; they are
 * then passed to the endpoint. receive and sendRequest return false while no endpoint is attached.
 */
#include "vldp_protocol/VLDPManager.h"

#include "orn/CRC.h"
#include "vldp_protocol/Cut.h"
#include "vldp_protocol/VLDPParser.h"

#include <algorithm>
#include <cstdlib>

using VLDP::Header;

void VLDPManager::init(IVLDPEndpoint* newEndpoint)
{
    // Passing nullptr detaches; nextSequence keeps its value.
    endpoint = newEndpoint;
    if (endpoint == nullptr)
        return;
    VLDP::UUID uuid;
    endpoint->getMyUUID(uuid);
    // Twelve zero bytes are the broadcast target, never a device's own UUID.
    if (std::all_of(uuid.begin(), uuid.end(), [](uint8_t byte) { return byte == 0; })) {
        endpoint = nullptr;
        return;
    }
    Orn::CRCSoft32 crc;
    crc.init();
    crc.updateBlock(uuid.data(), static_cast<unsigned int>(uuid.size()));
    // The same UUID always gives the same seed, so a device's first sequence repeats across runs.
    // std::srand seeds the process-wide generator.
    std::srand(crc.getCRCSum());
    // rand() % 0xFFFF ranges over 0 to 65534.
    nextSequence = static_cast<uint16_t>(std::rand() % 0xFFFF);
}

bool VLDPManager::receive(Orn::Span<const uint8_t> datagram, uint32_t senderAddress, void* context)
{
    if (endpoint == nullptr)
        return false;
    Header header;
    if (!header.unpack(datagram))
        return false;
    Orn::Span<const uint8_t> payload = datagram;
    VLDP::cut(payload, VLDP::kHeaderSize);
    // The declared length must match exactly: a header followed by 5 bytes with payloadLength 4 is
    // dropped.
    if (payload.size() != header.payloadLength)
        return false;
    // With the unicast flag, replies go straight back to the sender; otherwise they go to
    // broadcast.
    const uint32_t replyAddress = (header.flags & Header::FlagUnicast) ? senderAddress : kBroadcastAddress;

    VLDP::UUID myUUID;
    endpoint->getMyUUID(myUUID);
    // Our own broadcast coming back, or another device with our UUID.
    if (header.senderUUID == myUUID)
        return false;

    // The request flag is tested first, so a header with both flags is handled as a request.
    if (header.flags & Header::FlagRequest)
        return handleRequest(header, myUUID, senderAddress, replyAddress, context);
    if (!(header.flags & Header::FlagResponse))
        return false;
    // Only the latest request's sequence is kept, so answers to any earlier request, or ones aimed
    // at another device, are dropped.
    if (header.sequence != lastRequestSequence || header.targetUUID != myUUID)
        return false;

    VLDPParser parser(payload, senderAddress, replyAddress);
    // A Tame response counts only if its payload begins with a readable tame-status block; the
    // block's contents are not passed on.
    if (header.type == Header::Tame) {
        VLDP::TameStatusBlock tameStatus;
        if (!parser.getNext(tameStatus))
            return false;
        endpoint->onTameResponse(header.senderUUID);
        return true;
    }
    // The parser lives in this frame, so the endpoint must not keep it past the call.
    endpoint->onResponse(header.type, parser);
    return true;
}

bool VLDPManager::handleRequest(const Header& header, const VLDP::UUID& myUUID, uint32_t senderAddress,
                                uint32_t replyAddress, void* context)
{
    // Discover is answered whatever the target; Inquire and Whistle only when addressed to this
    // device; Tame only when the endpoint accepts the requester.
    switch (header.type) {
    case Header::Discover:
        break;
    case Header::Inquire:
        if (header.targetUUID != myUUID)
            return false;
        break;
    case Header::Tame:
        if (!endpoint->acceptsIncomingTameRequests(header.senderUUID))
            return false;
        endpoint->onTameRequest(header.senderUUID, senderAddress, replyAddress, context);
        break;
    case Header::Whistle:
        if (header.targetUUID != myUUID)
            return false;
        endpoint->onWhistleRequest(header.senderUUID);
        break;
    }
    // The response echoes the request's sequence and targets its sender, which is exactly what the
    // requester's receive checks before accepting it.
    return sendResponse(header.type, replyAddress, header.senderUUID, context, header.sequence);
}

Header VLDPManager::outgoingHeader(Header::Type type, uint8_t flags, uint16_t sequence, const VLDP::UUID& target,
                                   uint16_t payloadLength) const
{
    Header header;
    header.type = type;
    header.flags = flags;
    header.sequence = sequence;
    endpoint->getMyUUID(header.senderUUID);
    header.targetUUID = target;
    header.payloadLength = payloadLength;
    // Added to requests and responses alike, so peers reply to this device's address rather than
    // by broadcast.
    if (endpoint->unicastSupported())
        header.flags |= Header::FlagUnicast;
    return header;
}

bool VLDPManager::sendRequest(Header::Type type, uint32_t address, const VLDP::UUID& target, void* context)
{
    if (endpoint == nullptr)
        return false;
    const Header header = outgoingHeader(type, Header::FlagRequest, nextSequence, target, 0);
    uint8_t buffer[kMessageBufferSize];
    if (!header.pack(Orn::Span<uint8_t>(buffer, sizeof buffer)))
        return false;
    // The sequence is recorded only after a successful pack; the increment wraps from 65535 to 0.
    lastRequestSequence = nextSequence;
    ++nextSequence;
    endpoint->send(Orn::Span<const uint8_t>(buffer, VLDP::kHeaderSize), address, context);
    return true;
}

bool VLDPManager::sendResponse(Header::Type type, uint32_t address, const VLDP::UUID& requester, void* context,
                               uint16_t sequence)
{
    uint8_t buffer[kMessageBufferSize];
    const Orn::Span<const VLDP::SupportedServiceBlock> services = endpoint->getSupportedServiceSet();

    // Tame responses carry only the tame-status block. Others carry the tame-status block, the
    // device info and one block per service.
    const uint16_t payloadLength =
        type == Header::Tame
            ? static_cast<uint16_t>(VLDP::kTameStatusBlockSize)
            : static_cast<uint16_t>(VLDP::kTameStatusBlockSize + VLDP::kDeviceInfoBlockSize +
                                    VLDP::kSupportedServiceBlockSize * services.size());
    const Header header = outgoingHeader(type, Header::FlagResponse, sequence, requester, payloadLength);

    Orn::Span<uint8_t> free(buffer, sizeof buffer);
    if (!header.pack(free))
        return false;
    // Each cut moves past what was just packed, so blocks lie back to back after the header:
    // device info, services, then tame status.
    VLDP::cut(free, VLDP::kHeaderSize);

    if (type != Header::Tame) {
        VLDP::DeviceInfoBlock deviceInfo;
        endpoint->getMyUUID(deviceInfo.uuid);
        endpoint->getDeviceName(deviceInfo.deviceName);
        endpoint->getSoftwareVersion(deviceInfo.softwareVersion);
        if (!deviceInfo.pack(free))
            return false;
        VLDP::cut(free, VLDP::kDeviceInfoBlockSize);
        for (const VLDP::SupportedServiceBlock& service : services) {
            if (!service.pack(free))
                return false;
            VLDP::cut(free, VLDP::kSupportedServiceBlockSize);
        }
    }

    VLDP::TameStatusBlock tameStatus;
    endpoint->getOwnerUUID(tameStatus.ownerUUID);
    if (!tameStatus.pack(free))
        return false;

    // Sends the header plus exactly payloadLength bytes, the size receive requires on the other
    // side.
    endpoint->send(Orn::Span<const uint8_t>(buffer, VLDP::kHeaderSize + header.payloadLength), address, context);
    return true;
}
