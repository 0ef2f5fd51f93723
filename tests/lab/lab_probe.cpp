// lab_probe: small clients that the lab's own tests run on the finder's side.
//   lab_probe vldp WAIT_MS     sends a Discover request through a VLDPManager, prints what comes back
//   lab_probe mdns WAIT_MS     sends the finder's mDNS query from an ephemeral port, prints the replies
//   lab_probe http ADDRESS     sends the fetcher's request, prints the raw response as it arrives
// One line per datagram: "datagram FROM:PORT TO HEX"; one per accepted VLDP answer:
// "answer FROM TYPE NAME|VERSION|SERVICES|BLOCKS".
#include "lab/SimConfig.h"
#include "lab/UdpSocket.h"

#include "vldp_protocol/IVLDPEndpoint.h"
#include "vldp_protocol/VLDPManager.h"
#include "vldp_protocol/VLDPParser.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

namespace {

using Lab::Datagram;

// Exit statuses: 2 for a wrong command line, 1 when a mode fails or throws, 0 otherwise.
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;
// Room for a thousand answers arriving at once.
constexpr int kReceiveBuffer = 8 * 1024 * 1024;

// Called for every datagram received, before any parsing, so datagrams the manager rejects still
// show up.
void printDatagram(const Datagram& datagram)
{
    std::cout << "datagram " << Lab::addressText(datagram.from) << ":" << datagram.fromPort << " "
              << Lab::addressText(datagram.to) << " " << Lab::toHex(datagram.data, datagram.size) << "\n";
}

// Runs the context's handlers until the timer fires, then stops the context whatever the timer's
// error code. Output therefore covers exactly waitMs.
void runFor(boost::asio::io_context& context, unsigned waitMs)
{
    boost::asio::steady_timer timer(context, std::chrono::milliseconds(waitMs));
    timer.async_wait([&context](const boost::system::error_code&) { context.stop(); });
    context.run();
}

// The probe's own identity: twelve 0x03 bytes, neither the finder's nor a simulated controller's.
class ProbeEndpoint : public IVLDPEndpoint {
public:
    // Keeps a reference only, so the socket must outlive the endpoint.
    explicit ProbeEndpoint(Lab::UdpSocket& socket) : socket(socket) {}
    virtual ~ProbeEndpoint() = default;

    void getMyUUID(VLDP::UUID& uuid) const override { uuid.fill(0x03); }
    void getOwnerUUID(VLDP::UUID& uuid) const override { uuid.fill(0x04); }
    void getDeviceName(VLDP::DeviceName& name) const override { name = {'p', 'r', 'o', 'b', 'e'}; }
    void getSoftwareVersion(VLDP::SoftwareVersion& version) const override { version = {'0'}; }
    // Advertises no services and refuses or ignores every tame and whistle request; the probe only
    // asks and listens.
    Orn::Span<const VLDP::SupportedServiceBlock> getSupportedServiceSet() const override { return {}; }
    // The lab tests expect the simulated controllers to answer this probe by unicast to its own
    // address.
    bool unicastSupported() const override { return true; }
    bool acceptsIncomingTameRequests(const VLDP::UUID&) const override { return false; }
    void onTameRequest(const VLDP::UUID&, uint32_t, uint32_t, void*) override {}
    void onTameResponse(const VLDP::UUID&) override {}
    void onWhistleRequest(const VLDP::UUID&) override {}

    // Walks the answer's blocks in order. Name and version come from the last device info block
    // read, and each service type is appended with commas between them. The name is cut at the
    // first NUL, or taken whole when it fills its array; "ctrl-7" prints as ctrl-7.
    void onResponse(VLDP::Header::Type type, VLDPParser& parser) override
    {
        std::string name, version, services;
        VLDP::BlockType blockType;
        while (parser.getNextBlockType(blockType)) {
            if (blockType == VLDP::BlockType::DeviceInfo) {
                VLDP::DeviceInfoBlock info{};
                if (parser.getNext(info)) {
                    name.assign(info.deviceName.data(), strnlen(info.deviceName.data(), info.deviceName.size()));
                    version.assign(info.softwareVersion.data(),
                                   strnlen(info.softwareVersion.data(), info.softwareVersion.size()));
                }
            } else if (blockType == VLDP::BlockType::SupportedService) {
                VLDP::SupportedServiceBlock service{};
                if (parser.getNext(service))
                    services += (services.empty() ? "" : ",") + std::to_string(static_cast<int>(service.serviceType));
            } else {
                VLDP::TameStatusBlock tame{};
                parser.getNext(tame);
            }
        }
        std::cout << "answer " << Lab::addressText(parser.senderAddress) << " " << static_cast<int>(type) << " "
                  << name << "|" << version << "|" << services << "|" << parser.getTotalBlockCount() << "\n";
    }

    // Every datagram the manager sends goes to the given address on the VLDP port; the context
    // pointer is ignored.
    void send(Orn::Span<const uint8_t> datagram, uint32_t address, void*) override
    {
        socket.sendTo(datagram.data(), datagram.size(), address, Lab::kVldpPort);
    }

private:
    Lab::UdpSocket& socket;
};

// Binds the VLDP port so answers and other peers' broadcasts reach the probe. It then broadcasts
// one Discover and listens for waitMs. It succeeds however many answers arrive and fails only when
// the request cannot be sent.
int probeVldp(unsigned waitMs)
{
    boost::asio::io_context context;
    Lab::UdpSocket socket(context);
    socket.bind(0, Lab::kVldpPort);
    socket.forceReceiveBuffer(kReceiveBuffer);
    ProbeEndpoint endpoint(socket);
    VLDPManager manager;
    manager.init(&endpoint);
    // Each datagram is printed first and then handed to the manager, so an answer's "answer" line
    // follows its "datagram" line.
    socket.startReceive([&manager](const Datagram& datagram) {
        printDatagram(datagram);
        manager.receive(Orn::Span<const uint8_t>(datagram.data, datagram.size), datagram.from, nullptr);
    });
    if (!manager.sendRequest(VLDP::Header::Discover, VLDPManager::kBroadcastAddress, VLDP::UUID{}, nullptr)) {
        std::cerr << "sendRequest failed\n";
        return kExitFailed;
    }
    runFor(context, waitMs);
    return 0;
}

int probeMdns(unsigned waitMs)
{
    // The finder's query: PTR _http._tcp.local, class IN with the unicast-response bit.
    static const uint8_t query[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x05, '_',  'h',  't',  't',  'p',  0x04, '_',  't',  'c',  'p',  0x05,
                                    'l',  'o',  'c',  'a',  'l',  0x00, 0x00, 0x0c, 0x80, 0x01};
    boost::asio::io_context context;
    Lab::UdpSocket socket(context);
    // Port 0 takes an ephemeral source port, which the lab tests check is not the mDNS port.
    // Replies are printed raw, not parsed.
    socket.bind(0, 0);
    socket.forceReceiveBuffer(kReceiveBuffer);
    socket.startReceive(printDatagram);
    socket.sendTo(query, sizeof query, 0xE00000FB, Lab::kMdnsPort);
    runFor(context, waitMs);
    return 0;
}

// Sends one request and copies the response to stdout until the connection ends. Only a close by
// the server (eof) counts as success.
int probeHttp(const std::string& address)
{
    using boost::asio::ip::tcp;
    boost::asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect(tcp::endpoint(boost::asio::ip::make_address_v4(address), Lab::kHttpPort), error);
    if (error) {
        std::cerr << "connect: " << error.message() << "\n";
        return kExitFailed;
    }
    const std::string request = "GET /api/v1/info HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
    // A failed write leaves error set, so the loop is skipped and the write failure is reported as
    // a read error.
    boost::asio::write(socket, boost::asio::buffer(request), error);
    // Printed as it arrives, so a test sees what came before a server that never closes.
    std::array<char, 4096> chunk{};
    while (!error) {
        const size_t count = socket.read_some(boost::asio::buffer(chunk), error);
        std::cout.write(chunk.data(), static_cast<std::streamsize>(count));
        std::cout.flush();
    }
    if (error != boost::asio::error::eof) {
        std::cerr << "read: " << error.message() << "\n";
        return kExitFailed;
    }
    return 0;
}

} // namespace

// Exactly two arguments are required; any other count or an unknown mode prints usage. A
// non-numeric WAIT_MS, a bad address or a socket failure throws and is reported with exit status
// 1.
int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    try {
        if (mode == "vldp")
            return probeVldp(static_cast<unsigned>(std::stoul(argv[2])));
        if (mode == "mdns")
            return probeMdns(static_cast<unsigned>(std::stoul(argv[2])));
        if (mode == "http")
            return probeHttp(argv[2]);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << "\n";
        return kExitFailed;
    }
    std::cerr << "usage: lab_probe vldp|mdns WAIT_MS | lab_probe http ADDRESS\n";
    return kExitUsage;
}
