#pragma once

#include "Lab.h"

#include "lab/HttpResponder.h"
#include "lab/MdnsResponder.h"
#include "lab/Recorder.h"
#include "lab/SimConfig.h"
#include "lab/VldpResponder.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <string>
#include <thread>
#include <vector>

// The lab's simulated controllers (lab/README.md), played on a thread of this process: peers for a
// test or a benchmark that runs in a private network (PrivateNetwork.h) rather than in a lab. Every
// controller address must be local there (e.g. lo with 198.18.0.1/16); the config is taken as it
// is, unchecked, so a controller may also listen on 0.0.0.0. Only the protocols some controller
// speaks are served. What the peers receive is recorded, as the lab's record file has it.
class LabPeers {
public:
    // Starts serving; throws std::runtime_error when a socket cannot be set up. `interfaceIndex`:
    // the link whose mDNS group the peers join (0: the system's choice).
    explicit LabPeers(Lab::Config config, unsigned interfaceIndex = 0);
    ~LabPeers();
    LabPeers(const LabPeers&) = delete;
    LabPeers& operator=(const LabPeers&) = delete;

    // Stops serving and joins the thread; once stopped, records() is complete.
    void stop();
    // What the peers have received, in order of arrival.
    std::vector<LabRecord> records() const;

private:
    Lab::Config config;
    TempPath recordFile{"vxpeers"};
    Lab::Recorder recorder;
    boost::asio::io_context context;
    Lab::VldpResponder vldp;
    Lab::MdnsResponder mdns;
    Lab::HttpResponder http;
    std::thread thread;
};

// A controller at `address` (dotted; "0.0.0.0" listens on every local address) that speaks
// nothing until a protocol member is set.
Lab::Controller peerAt(const std::string& address);

// An HTTP member that sends `response` byte for byte, then closes its sending side.
Lab::HttpConfig rawResponse(const std::string& response);

// The config that a lab JSON text describes; a text that the lab refuses fails the calling test
// and gives an empty config.
Lab::Config parsedConfig(const std::string& json);
