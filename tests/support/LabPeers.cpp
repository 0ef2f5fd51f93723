#include "LabPeers.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unordered_set>

namespace {

std::function<bool(uint32_t)> ownAddresses(const Lab::Config& config)
{
    auto own = std::make_shared<std::unordered_set<uint32_t>>();
    for (const Lab::Controller& controller : config.controllers)
        own->insert(controller.address);
    return [own](uint32_t address) { return own->count(address) != 0; };
}

template <typename Member>
bool anySpeaks(const Lab::Config& config, Member member)
{
    return std::any_of(config.controllers.begin(), config.controllers.end(),
                       [member](const Lab::Controller& controller) { return static_cast<bool>(controller.*member); });
}

} // namespace

LabPeers::LabPeers(Lab::Config config, unsigned interfaceIndex)
    : config(std::move(config)), vldp(context, this->config, recorder, ownAddresses(this->config)),
      mdns(context, this->config, recorder, ownAddresses(this->config)), http(context, this->config, recorder)
{
    if (!recorder.open(recordFile.path()))
        throw std::runtime_error("cannot write " + recordFile.path());
    if (anySpeaks(this->config, &Lab::Controller::vldp))
        vldp.start(interfaceIndex);
    if (anySpeaks(this->config, &Lab::Controller::mdns))
        mdns.start(interfaceIndex);
    http.start();
    thread = std::thread([this] { context.run(); });
}

LabPeers::~LabPeers()
{
    stop();
}

void LabPeers::stop()
{
    if (!thread.joinable())
        return;
    context.stop();
    thread.join();
    vldp.stop();
    mdns.stop();
    http.stop();
}

std::vector<LabRecord> LabPeers::records() const
{
    return readLabRecords(recordFile.path());
}

Lab::Controller peerAt(const std::string& address)
{
    Lab::Controller controller;
    controller.address = boost::asio::ip::make_address_v4(address).to_uint();
    controller.addressText = address;
    return controller;
}

Lab::HttpConfig rawResponse(const std::string& response)
{
    Lab::HttpConfig http;
    http.raw = response;
    return http;
}

Lab::Config parsedConfig(const std::string& json)
{
    std::string error;
    std::optional<Lab::Config> config = Lab::parseConfig(json, error);
    EXPECT_TRUE(config) << error;
    return config ? *config : Lab::Config{};
}
