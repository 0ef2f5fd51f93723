// controller-sim: plays the controllers of one lab config in the controllers' namespace.
//   controller-sim CONFIG [--record FILE] [--ready FILE] [--interface NAME]
//   controller-sim --addresses CONFIG      prints each controller's address, one a line
// Runs until SIGTERM or SIGINT. Exit codes: 0 after a signal, 1 when a socket cannot be set up,
// 2 for a wrong command line or config.
#include "lab/HttpResponder.h"
#include "lab/MdnsResponder.h"
#include "lab/Recorder.h"
#include "lab/SimConfig.h"
#include "lab/VldpResponder.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>

#include <net/if.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_set>

namespace {

constexpr int kExitSetup = 1;
constexpr int kExitUsage = 2;
// Sockets per controller (VLDP, mDNS, HTTP listener) plus room for connections.
constexpr rlim_t kFilesPerController = 4;
constexpr rlim_t kSpareFiles = 1024;

int usage()
{
    std::cerr << "usage: controller-sim CONFIG [--record FILE] [--ready FILE] [--interface NAME]\n"
                 "       controller-sim --addresses CONFIG\n";
    return kExitUsage;
}

bool readConfig(const std::string& path, Lab::Config& config)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "controller-sim: cannot read " << path << "\n";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string error;
    std::optional<Lab::Config> parsed = Lab::parseConfig(text.str(), error);
    if (!parsed) {
        std::cerr << "controller-sim: " << path << ": " << error << "\n";
        return false;
    }
    config = std::move(*parsed);
    return true;
}

// A thousand controllers need more descriptors than the usual default.
void raiseFileLimit(size_t controllers)
{
    const rlim_t wanted = kSpareFiles + kFilesPerController * static_cast<rlim_t>(controllers);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    rlimit raised{wanted, std::max(wanted, limit.rlim_max)};
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        raised = {limit.rlim_max, limit.rlim_max};
        setrlimit(RLIMIT_NOFILE, &raised);
    }
}

// Written only once every socket is bound, under a temporary name, so a reader never sees it early.
bool announceReady(const std::string& path)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary);
        file << "ready\n";
        if (!file)
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--addresses") {
        Lab::Config config;
        if (!readConfig(args[1], config))
            return kExitUsage;
        for (const Lab::Controller& controller : config.controllers)
            std::cout << controller.addressText << "\n";
        return 0;
    }

    std::string configPath, recordPath, readyPath, interfaceName;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--record" && hasValue)
            recordPath = args[++i];
        else if (arg == "--ready" && hasValue)
            readyPath = args[++i];
        else if (arg == "--interface" && hasValue)
            interfaceName = args[++i];
        else if (!arg.empty() && arg[0] != '-' && configPath.empty())
            configPath = arg;
        else
            return usage();
    }
    if (configPath.empty())
        return usage();

    Lab::Config config;
    if (!readConfig(configPath, config))
        return kExitUsage;
    unsigned interfaceIndex = 0;
    if (!interfaceName.empty()) {
        interfaceIndex = if_nametoindex(interfaceName.c_str());
        if (interfaceIndex == 0) {
            std::cerr << "controller-sim: no interface " << interfaceName << "\n";
            return kExitUsage;
        }
    }
    raiseFileLimit(config.controllers.size());

    Lab::Recorder recorder;
    if (!recordPath.empty() && !recorder.open(recordPath)) {
        std::cerr << "controller-sim: cannot write " << recordPath << "\n";
        return kExitUsage;
    }

    std::unordered_set<uint32_t> own{Lab::kLabAddress};
    for (const Lab::Controller& controller : config.controllers)
        own.insert(controller.address);
    auto isOwnAddress = [&own](uint32_t address) { return own.count(address) != 0; };

    boost::asio::io_context context;
    Lab::VldpResponder vldp(context, config, recorder, isOwnAddress);
    Lab::MdnsResponder mdns(context, config, recorder, isOwnAddress);
    Lab::HttpResponder http(context, config, recorder);
    boost::asio::signal_set signals(context, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (error)
            return;
        vldp.stop();
        mdns.stop();
        http.stop();
        context.stop();
    });

    try {
        vldp.start(interfaceIndex);
        mdns.start(interfaceIndex);
        http.start();
    } catch (const std::exception& failure) {
        std::cerr << "controller-sim: " << failure.what() << "\n";
        return kExitSetup;
    }
    if (!readyPath.empty() && !announceReady(readyPath)) {
        std::cerr << "controller-sim: cannot write " << readyPath << "\n";
        return kExitSetup;
    }
    context.run();
    return 0;
}
