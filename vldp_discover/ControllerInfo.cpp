/*
 * Gives the discovery client a fixed VLDP identity and collects the answers. The identity has
 * one-byte-filled UUIDs, a fixed name and version, no services, unicast on, and tame requests
 * refused. onResponse turns a Discover response into one Entry: it takes name, version and address
 * from the device info and a label from the service type. It appends that Entry to the shared list
 * unless its address text is already listed or the sender cap is reached. send hands every
 * datagram to the UDP server and ignores the address.
 */
#include "vldp_discover/ControllerInfo.h"

#include "ControllerAddress.h"
#include "log.h"
#include "vldp_discover/ServiceKind.h"
#include "vldp_protocol/VLDPParser.h"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Must not be zero: VLDPManager::init drops an endpoint whose UUID is all zero bytes.
constexpr uint8_t kMyUUIDByte = 0x01;
constexpr uint8_t kOwnerUUIDByte = 0x02;
constexpr char kDeviceName[] = "x7r2";
constexpr char kSoftwareVersion[] = "current";

// A NUL-padded field ends at its first NUL, or at its full width.
template <size_t N>
std::string fieldText(const std::array<char, N>& field)
{
    // For example, "ab" followed by NULs gives "ab"; a field with no NUL gives all N characters.
    return std::string(field.begin(), std::find(field.begin(), field.end(), '\0'));
}

template <size_t N>
void fillField(std::array<char, N>& field, const char* text)
{
    field.fill('\0');
    // Text longer than N is cut to N bytes with no NUL, which fieldText reads back at full width.
    std::memcpy(field.data(), text, std::min(N, std::strlen(text)));
}

} // namespace

ControllerInfo::ControllerInfo(std::vector<Entry>& entries, udp_server& server) : entries(entries), server(server) {}

ControllerInfo::~ControllerInfo() = default;

void ControllerInfo::getMyUUID(VLDP::UUID& uuid) const { uuid.fill(kMyUUIDByte); }

void ControllerInfo::getOwnerUUID(VLDP::UUID& uuid) const { uuid.fill(kOwnerUUIDByte); }

void ControllerInfo::getDeviceName(VLDP::DeviceName& name) const { fillField(name, kDeviceName); }

void ControllerInfo::getSoftwareVersion(VLDP::SoftwareVersion& version) const
{
    fillField(version, kSoftwareVersion);
}

// With no services, this endpoint's responses carry no service blocks, since sendResponse sizes
// the payload by the set's size.
Orn::Span<const VLDP::SupportedServiceBlock> ControllerInfo::getSupportedServiceSet() const { return {}; }

bool ControllerInfo::unicastSupported() const { return true; }

// Returning false makes handleRequest drop tame requests without a response.
bool ControllerInfo::acceptsIncomingTameRequests(const VLDP::UUID& /*requester*/) const { return false; }

void ControllerInfo::onTameRequest(const VLDP::UUID&, uint32_t, uint32_t, void*) {}

void ControllerInfo::onTameResponse(const VLDP::UUID&) {}

void ControllerInfo::onWhistleRequest(const VLDP::UUID&) {}

void ControllerInfo::onResponse(VLDP::Header::Type type, VLDPParser& parser)
{
    // Tame responses go to onTameResponse instead, so only Discover answers become entries here.
    if (type != VLDP::Header::Discover)
        return;
    // A forged or broken source such as 0.0.0.0 would send the fetch to this very host.
    if (!isControllerAddress(parser.senderAddress))
        return;
    const std::string address = boost::asio::ip::address_v4(parser.senderAddress).to_string();
    logd("--- --- ---\nData from %s", address.c_str());
    // The loop runs once per stored block, and each branch below consumes exactly one block, so
    // every iteration sees the next one.
    const size_t count = parser.getTotalBlockCount();
    logd("%zu blocks", count);

    Entry entry;
    for (size_t i = 0; i < count; ++i) {
        VLDP::BlockType blockType;
        parser.getNextBlockType(blockType);
        if (blockType == VLDP::BlockType::DeviceInfo) {
            VLDP::DeviceInfoBlock info;
            if (parser.getNext(info)) {
                entry.name = fieldText(info.deviceName);
                entry.version = fieldText(info.softwareVersion);
                // ip is set only with device info; an answer without it keeps "", and all such
                // answers share that one key below.
                entry.ip = address;
            }
        } else if (blockType == VLDP::BlockType::SupportedService) {
            VLDP::SupportedServiceBlock service;
            if (parser.getNext(service))
                entry.device_type = serviceKindLabel(service.serviceType);
        } else {
            VLDP::TameStatusBlock ignored;
            parser.getNext(ignored);
        }
    }
    // One entry per address and run, the first answer's: memory grows with the senders, not with
    // the answers they send, and with the senders only up to kMaxSenders.
    if (listedAddresses.count(entry.ip) != 0)
        return;
    // The duplicate check comes first, so repeated answers from listed senders return quietly even
    // once the cap is reached.
    if (listedAddresses.size() >= kMaxSenders) {
        if (!senderLimitReported)
            logd("VLDP: %zu senders listed, the most for one run; answers from new senders are dropped",
                 kMaxSenders);
        senderLimitReported = true;
        return;
    }
    listedAddresses.insert(entry.ip);
    entries.push_back(std::move(entry));
}

void ControllerInfo::send(Orn::Span<const uint8_t> datagram, uint32_t /*address*/, void* /*context*/)
{
    // The server always sends to the broadcast address, so the manager's address and the context
    // are unused.
    server.send(datagram.data(), datagram.size());
}
