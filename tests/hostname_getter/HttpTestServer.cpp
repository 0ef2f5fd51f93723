/*
 * Runs a small HTTP server on one io_context driven by a single background thread. listen and
 * listenSilent bind acceptors on port 80 of given addresses, and start then queues an accept on
 * each and runs the context. Each accepted socket becomes a Session whose reply is fixed from the
 * address the client reached. serve reads up to the blank line ending the header, records the
 * connection under the mutex, then either writes the reply and closes or keeps a silent session
 * open. connections() hands the test thread a copy of that record.
 */
#include "HttpTestServer.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

struct HttpTestServer::Listener {
    Listener(asio::io_context& ioc, const tcp::endpoint& endpoint) : acceptor(ioc, endpoint) {}
    tcp::acceptor acceptor;
    ReplyMaker makeReply; // empty: silent
};

struct HttpTestServer::Session {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::string received;
    std::string reply;
    // Set when the listener has no ReplyMaker; such a session is parked in silentSessions_ after
    // its read instead of being answered.
    bool silent = false;
};

HttpTestServer::HttpTestServer() = default;

HttpTestServer::~HttpTestServer()
{
    // Stopping makes run return on the worker thread, so the join does not wait for accepts or
    // silent reads that never complete.
    ioc_.stop();
    if (thread_.joinable())
        thread_.join();
}

void HttpTestServer::listen(const std::string& address, const std::string& reply)
{
    // The reply is captured by copy and the address argument ignored, so every connection to this
    // address gets the same text.
    listen(address, [reply](const std::string&) { return reply; });
}

void HttpTestServer::listen(const std::string& address, ReplyMaker makeReply)
{
    // The acceptor binds in its constructor, so a bad address or a failed bind throws here.
    // listeners_ is a std::list, so later additions never move this element that accept's handlers
    // refer to.
    listeners_.emplace_back(ioc_, tcp::endpoint(asio::ip::make_address(address), 80));
    listeners_.back().makeReply = std::move(makeReply);
}

void HttpTestServer::listenSilent(const std::string& address)
{
    listeners_.emplace_back(ioc_, tcp::endpoint(asio::ip::make_address(address), 80));
}

void HttpTestServer::start()
{
    for (Listener& listener : listeners_)
        accept(listener);
    // The accepts are queued before run so the context has work and does not return at once;
    // handlers run only on this thread.
    thread_ = std::thread([this] { ioc_.run(); });
}

std::vector<HttpTestServer::Connection> HttpTestServer::connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void HttpTestServer::accept(Listener& listener)
{
    listener.acceptor.async_accept([this, &listener](boost::system::error_code error, tcp::socket socket) {
        if (error)
            return;
        auto session = std::make_shared<Session>(std::move(socket));
        boost::system::error_code ignored;
        const std::string local = session->socket.local_endpoint(ignored).address().to_string();
        if (listener.makeReply)
            session->reply = listener.makeReply(local);
        else
            session->silent = true;
        serve(session);
        // Re-arming after each connection keeps the address serving further clients; an accept
        // error ends the chain for that listener.
        accept(listener);
    });
}

void HttpTestServer::serve(const std::shared_ptr<Session>& session)
{
    asio::async_read_until(
        session->socket, asio::dynamic_buffer(session->received), "\r\n\r\n",
        [this, session](boost::system::error_code error, std::size_t headerSize) {
            boost::system::error_code ignored;
            const std::string local = session->socket.local_endpoint(ignored).address().to_string();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The buffer may already hold bytes past the header, so a successful read is cut
                // at headerSize; on error the partial bytes are recorded whole.
                connections_.push_back({local, error ? session->received : session->received.substr(0, headerSize)});
            }
            if (error)
                return;
            if (session->silent) {
                // Holding the shared_ptr keeps the socket open and unanswered until the server is
                // destroyed.
                silentSessions_.push_back(session);
                return;
            }
            asio::async_write(session->socket, asio::buffer(session->reply),
                              [session](boost::system::error_code, std::size_t) {
                                  boost::system::error_code ignore;
                                  session->socket.shutdown(tcp::socket::shutdown_both, ignore);
                                  session->socket.close(ignore);
                              });
        });
}

std::string httpReply(const std::string& status, const std::string& fields, const std::string& body)
{
    // For example httpReply("200 OK", "", "hi") gives "HTTP/1.1 200 OK\r\nContent-Length:
    // 2\r\n\r\nhi"; each line in fields must end with \r\n.
    return "HTTP/1.1 " + status + "\r\n" + fields + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}
