/*
 * Serves a configured HTTP reply on port 80 of each controller that has an HTTP config. Each
 * accepted connection becomes a Session that reads one request and records its raw bytes. It then
 * answers at once, after a delay or never, may follow the answer with a repeated piece, and keeps
 * the socket open until the client closes. The reply and the repeated block are built once per
 * listener and shared by its sessions, and each session lives on through the shared pointers that
 * its pending handlers hold.
 */
#include "lab/HttpResponder.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace Lab {
namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

constexpr size_t kReadChunk = 4096;
// Far above what any client of the lab sends; a larger request is recorded and dropped.
constexpr size_t kRequestHeaderLimit = 64 * 1024;
// A body past this makes the parser fail, which records the request and closes the connection.
constexpr size_t kRequestBodyLimit = 1024 * 1024;
// Pause after an accept error other than abort before accepting again.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// A repeated piece goes out in writes of about this size, so a one-byte piece still fills the pipe.
constexpr size_t kRepeatWrite = 64 * 1024;

// One connection: reads one request, records its raw bytes, answers as configured, then waits
// for the client to close.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, const Controller& controller, std::shared_ptr<const std::string> response,
            std::shared_ptr<const std::string> repetition, Recorder& recorder)
        : socket(std::move(socket)), controller(controller), response(std::move(response)),
          repetition(std::move(repetition)), recorder(recorder), timer(this->socket.get_executor())
    {
        // Limits are set before the first put, as the parser takes them while parsing.
        parser.header_limit(kRequestHeaderLimit);
        parser.body_limit(kRequestBodyLimit);
        // Eager, so one put may go on from the header into the body.
        parser.eager(true);
    }

    void start() { readRequest(); }

private:
    void readRequest()
    {
        auto self = shared_from_this();
        // The handler's copy of `self` keeps the session alive while the read is pending.
        socket.async_read_some(boost::asio::buffer(chunk), [self](const boost::system::error_code& error, size_t n) {
            self->onRead(error, n);
        });
    }

    void onRead(const boost::system::error_code& error, size_t count)
    {
        if (error) {
            // The client left before its request was complete: keep what it sent.
            recordRequest();
            return;
        }
        // `raw` keeps every byte received for the record; `pending` keeps only what the parser has
        // not used yet.
        raw.append(chunk.data(), count);
        pending.append(chunk.data(), count);
        while (!pending.empty() && !parser.is_done()) {
            boost::system::error_code parseError;
            const size_t used = parser.put(boost::asio::buffer(pending), parseError);
            // Bytes the parser did not use stay in `pending` and are offered again once the next
            // chunk is appended. Bytes after the end of the request are never parsed, but they are
            // recorded.
            pending.erase(0, used);
            if (parseError == http::error::need_more)
                break;
            if (parseError) {
                recordRequest();
                close();
                return;
            }
        }
        if (!parser.is_done()) {
            readRequest();
            return;
        }
        recordRequest();
        const HttpConfig& config = *controller.http;
        // A hanging controller reads the request and never answers.
        if (config.hang) {
            waitForClose();
            return;
        }
        if (config.delayMs == 0) {
            writeResponse();
            return;
        }
        auto self = shared_from_this();
        timer.expires_after(std::chrono::milliseconds(config.delayMs));
        timer.async_wait([self](const boost::system::error_code& waitError) {
            if (!waitError)
                self->writeResponse();
        });
    }

    void recordRequest()
    {
        // Records once per session, and nothing when no byte arrived.
        if (recorded || raw.empty())
            return;
        recorded = true;
        boost::system::error_code ignored;
        // On error the endpoint stays default, so the peer is recorded as address 0 and port 0; an
        // IPv6 peer is also recorded as address 0.
        const tcp::endpoint peer = socket.remote_endpoint(ignored);
        recorder.record("http", peer.address().is_v4() ? peer.address().to_v4().to_uint() : 0, peer.port(),
                        controller.address, kHttpPort, reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    }

    void writeResponse()
    {
        auto self = shared_from_this();
        // The buffer points into the shared reply, which the session's `response` pointer keeps
        // alive until the write ends.
        boost::asio::async_write(socket, boost::asio::buffer(*response),
                                 [self](const boost::system::error_code& error, size_t) {
                                     if (error) {
                                         self->close();
                                         return;
                                     }
                                     self->afterResponse();
                                 });
    }

    void afterResponse()
    {
        const HttpConfig& config = *controller.http;
        // An empty block means the config has no repeated piece.
        if (repetition->empty()) {
            endSending();
            return;
        }
        // Without repeatForMs, `repeatUntil` stays empty and the repetition goes on until a write
        // fails. The time is counted from the end of the reply's write.
        if (config.repeatForMs)
            repeatUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(*config.repeatForMs);
        writeRepetition();
    }

    // Sends the repeated piece until its time is over, back to back in large writes or one piece
    // per pause; a client that stops reading holds it up.
    void writeRepetition()
    {
        const HttpConfig& config = *controller.http;
        // With no pause, the block of about 64 KiB goes out back to back; with a pause, a single
        // copy of the piece goes out each time.
        if (config.repeatMs == 0) {
            writeRepetitionNow(*repetition);
            return;
        }
        auto self = shared_from_this();
        timer.expires_after(std::chrono::milliseconds(config.repeatMs));
        timer.async_wait([self](const boost::system::error_code& waitError) {
            if (!waitError)
                self->writeRepetitionNow(self->controller.http->repeat);
        });
    }

    void writeRepetitionNow(const std::string& bytes)
    {
        // Checked only before a write, so the last write may end after the time is over.
        if (repeatUntil && std::chrono::steady_clock::now() >= *repeatUntil) {
            endSending();
            return;
        }
        auto self = shared_from_this();
        boost::asio::async_write(socket, boost::asio::buffer(bytes),
                                 [self](const boost::system::error_code& error, size_t) {
                                     if (error) {
                                         self->close();
                                         return;
                                     }
                                     self->writeRepetition();
                                 });
    }

    void endSending()
    {
        // Unless the config holds the connection, the shutdown sends the client its end of stream
        // while reading still goes on.
        if (!controller.http->hold) {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_send, ignored);
        }
        waitForClose();
    }

    // Reads and drops until the client closes; closing first could turn unread bytes into a reset.
    void waitForClose()
    {
        auto self = shared_from_this();
        socket.async_read_some(boost::asio::buffer(chunk), [self](const boost::system::error_code& error, size_t) {
            if (error)
                self->close();
            else
                self->waitForClose();
        });
    }

    void close()
    {
        boost::system::error_code ignored;
        // Cancelling the timer ends a pending delay or pause, whose handler then sees an error and
        // writes nothing.
        timer.cancel();
        socket.close(ignored);
    }

    tcp::socket socket;
    // A reference into the responder's config, which must outlive every session.
    const Controller& controller;
    std::shared_ptr<const std::string> response;
    std::shared_ptr<const std::string> repetition; // empty: nothing is repeated
    Recorder& recorder;
    boost::asio::steady_timer timer;
    std::optional<std::chrono::steady_clock::time_point> repeatUntil;
    http::request_parser<http::string_body> parser;
    std::array<char, kReadChunk> chunk{};
    std::string raw;
    std::string pending;
    bool recorded = false;
};

bool hasField(const HttpConfig& config, const std::string& name)
{
    // Header names are compared without regard to case, as HTTP treats them.
    for (const auto& field : config.headers)
        if (boost::beast::iequals(field.first, name))
            return true;
    return false;
}

} // namespace

std::string repetitionBlock(const HttpConfig& config)
{
    std::string block;
    if (config.repeat.empty())
        return block;
    // Whole copies are appended until the block reaches kRepeatWrite. For example, a 3-byte piece
    // gives 21846 copies, which is 65538 bytes.
    while (block.size() < kRepeatWrite)
        block += config.repeat;
    return block;
}

std::string serializeResponse(const HttpConfig& config)
{
    // A raw reply is sent byte for byte, without status, headers or framing being added.
    if (config.raw)
        return *config.raw;
    http::response<http::string_body> message;
    message.version(11);
    message.result(config.status);
    for (const auto& field : config.headers)
        message.insert(field.first, field.second);
    message.body() = config.body;
    // bodySize pads the body with spaces, or cuts it short when the body is longer.
    if (config.bodySize)
        message.body().resize(*config.bodySize, ' ');
    // A config that sets the framing itself gets exactly that, even when it is wrong.
    if (!hasField(config, "Content-Length") && !hasField(config, "Transfer-Encoding"))
        message.prepare_payload();
    std::ostringstream out;
    out << message;
    return out.str();
}

HttpResponder::HttpResponder(boost::asio::io_context& context, const Config& config, Recorder& recorder)
    : context(context), config(config), recorder(recorder)
{
}

void HttpResponder::start()
{
    for (const Controller& controller : config.controllers) {
        if (!controller.http)
            continue;
        // Building the reply here means that a bad config fails at start rather than on the first
        // connection.
        Listener listener{&controller, std::make_shared<const std::string>(serializeResponse(*controller.http)),
                          std::make_shared<const std::string>(repetitionBlock(*controller.http)),
                          std::make_unique<tcp::acceptor>(context)};
        const tcp::endpoint local(boost::asio::ip::address_v4(controller.address), kHttpPort);
        try {
            listener.acceptor->open(local.protocol());
            listener.acceptor->set_option(boost::asio::socket_base::reuse_address(true));
            listener.acceptor->bind(local);
            listener.acceptor->listen();
        } catch (const boost::system::system_error& failure) {
            // The error names the controller's address so that a failed bind can be traced to its
            // controller.
            throw std::runtime_error(controller.addressText + " port 80: " + failure.what());
        }
        listeners.push_back(std::move(listener));
    }
    // Accepts start only once every listener is in the vector: their handlers keep references into
    // it, which a later push_back could move.
    for (Listener& listener : listeners)
        accept(listener);
}

void HttpResponder::stop()
{
    boost::system::error_code ignored;
    // Closing an acceptor aborts its pending accept; sessions that are already open go on.
    for (Listener& listener : listeners)
        listener.acceptor->close(ignored);
}

void HttpResponder::accept(Listener& listener)
{
    listener.acceptor->async_accept([this, &listener](const boost::system::error_code& error, tcp::socket socket) {
        // Aborted or closed: this listener stops accepting, and no new accept is queued.
        if (error == boost::asio::error::operation_aborted || !listener.acceptor->is_open())
            return;
        if (!error) {
            std::make_shared<Session>(std::move(socket), *listener.controller, listener.response,
                                      listener.repetition, recorder)
                ->start();
            // The next accept is queued only after the session has started, so each listener has
            // one accept pending at a time.
            accept(listener);
            return;
        }
        // Out of descriptors, for instance: try again a little later instead of spinning.
        auto timer = std::make_shared<boost::asio::steady_timer>(context, kAcceptRetry);
        // The timer keeps itself alive through its own handler, and a listener closed during the
        // pause is not accepted on again.
        timer->async_wait([this, timer, &listener](const boost::system::error_code& waitError) {
            if (!waitError && listener.acceptor->is_open())
                accept(listener);
        });
    });
}

} // namespace Lab
