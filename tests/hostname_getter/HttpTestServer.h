#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP server for one test, inside the test's private network. On each address it listens
// on (port 80) it reads the request header of every connection and then sends that address's
// reply and closes; an empty reply closes at once, a silent address never answers.
class HttpTestServer {
public:
    struct Connection {
        std::string localAddress; // the address the client connected to
        std::string request;      // the bytes received, up to the end of the header
    };

    // Makes the reply from the address the client connected to.
    using ReplyMaker = std::function<std::string(const std::string& localAddress)>;

    HttpTestServer();
    ~HttpTestServer();

    // Before start(): answer on address:80 with the given reply.
    void listen(const std::string& address, const std::string& reply);
    void listen(const std::string& address, ReplyMaker makeReply);
    // Before start(): accept and read on address:80 but never answer.
    void listenSilent(const std::string& address);

    void start();
    std::vector<Connection> connections() const;

private:
    struct Listener;
    struct Session;
    void accept(Listener& listener);
    void serve(const std::shared_ptr<Session>& session);

    boost::asio::io_context ioc_;
    std::list<Listener> listeners_;
    std::list<std::shared_ptr<Session>> silentSessions_;
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
    std::thread thread_;
};

// An HTTP/1.1 reply with the given status line tail, extra header lines and body; the
// Content-Length field is added.
std::string httpReply(const std::string& status, const std::string& fields, const std::string& body);
