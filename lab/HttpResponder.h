#pragma once

#include "lab/Recorder.h"
#include "lab/SimConfig.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Lab {

// The HTTP response bytes for a controller's config, as the server sends them.
std::string serializeResponse(const HttpConfig& http);

// What one write of the config's repeated piece sends: the piece, whole, as often as fills about
// 64 KiB; empty when nothing is repeated.
std::string repetitionBlock(const HttpConfig& http);

// Serves GET /api/v1/info on port 80 of every controller address that has an HTTP config; the
// other addresses have no listener, so connecting to them is refused.
class HttpResponder {
public:
    HttpResponder(boost::asio::io_context& context, const Config& config, Recorder& recorder);

    // Throws std::runtime_error when a listener cannot be set up.
    void start();
    void stop();

private:
    struct Listener {
        const Controller* controller;
        std::shared_ptr<const std::string> response;
        std::shared_ptr<const std::string> repetition;
        std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
    };

    void accept(Listener& listener);

    boost::asio::io_context& context;
    const Config& config;
    Recorder& recorder;
    std::vector<Listener> listeners;
};

} // namespace Lab
