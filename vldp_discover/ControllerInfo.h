#pragma once

#include "Entry.h"
#include "vldp_discover/udpserver.h"
#include "vldp_protocol/IVLDPEndpoint.h"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

// The finder's own VLDP identity for one run: it answers through the run's transport and turns
// the first Discover response of each address into an entry, for at most kMaxSenders addresses.
// It owns neither the list nor the server.
class ControllerInfo : public IVLDPEndpoint {
public:
    // Distinct addresses listed per run, far above any real network (a /16 full of controllers):
    // forged senders cannot grow the list for the whole wait. Answers from further addresses are
    // dropped, with one diagnostic line.
    static constexpr size_t kMaxSenders = 65536;

    ControllerInfo(std::vector<Entry>& entries, udp_server& server);

    void getMyUUID(VLDP::UUID& uuid) const override;
    void getOwnerUUID(VLDP::UUID& uuid) const override;
    void getDeviceName(VLDP::DeviceName& name) const override;
    void getSoftwareVersion(VLDP::SoftwareVersion& version) const override;
    Orn::Span<const VLDP::SupportedServiceBlock> getSupportedServiceSet() const override;
    bool unicastSupported() const override;
    bool acceptsIncomingTameRequests(const VLDP::UUID& requester) const override;
    void onTameRequest(const VLDP::UUID& requester, uint32_t senderAddress, uint32_t replyAddress,
                       void* context) override;
    void onTameResponse(const VLDP::UUID& responder) override;
    void onResponse(VLDP::Header::Type type, VLDPParser& parser) override;
    void onWhistleRequest(const VLDP::UUID& requester) override;
    // Every datagram goes to the broadcast address, whatever address the manager names.
    void send(Orn::Span<const uint8_t> datagram, uint32_t address, void* context) override;
    virtual ~ControllerInfo();

private:
    std::vector<Entry>& entries;
    udp_server& server;
    // The address texts that already have an entry from this run ("" for answers without device
    // information), so that repeated answers find theirs without a search.
    std::unordered_set<std::string> listedAddresses;
    // The line about kMaxSenders is written once per run.
    bool senderLimitReported = false;
};
