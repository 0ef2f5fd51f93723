#include "hostname_getter/HostnameGetter.h"

#include "hostname_getter/CompletionSlot.h"
#include "hostname_getter/DeviceInfo.h"
#include "hostname_getter/GrowingBody.h"
#include "hostname_getter/WorkerLoop.h"
#include "TerminalText.h"
#include "log.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <exception>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

constexpr unsigned short kHttpPort = 80;
constexpr int kHttpVersion = 11;
// Each of connect, write and read gets this long, counted from just before the step starts.
constexpr std::chrono::seconds kStepExpiry{5};
constexpr std::size_t kWorkerCount = 4;
const char* const kInfoTarget = "/api/v1/info";

// What one reply may hold. The read buffer holds only what the parser has not taken yet: the
// header, then at most one chunk size line or the trailer, which get the allowance on top.
constexpr std::size_t kHeaderLimit = 8192;
constexpr std::size_t kBodyLimit = 0x800000;
constexpr std::size_t kFramingAllowance = 4096;
constexpr std::size_t kReadBufferLimit = kHeaderLimit + kFramingAllowance;

using ReplyBody = GrowingBody<kBodyLimit>;

Response toResponse(http::response<ReplyBody>&& reply)
{
    return Response(std::move(reply.base()), std::move(reply.body()));
}

// One HTTP exchange with port 80 of `host`. Never throws: every failure is logged and gives an
// empty response (status 200, empty body); a reply without "json" in any header value gives an
// empty one with status 404.
Response request(asio::io_context& ioc, http::verb method, const std::string& host,
                 const std::string& target)
{
    logd("Requesting %s%s", host.c_str(), target.c_str());
    try {
        // Between starting a step and the end of its wait nothing can throw, so every slot
        // outlives the handler that fills it.
        CompletionSlot connectResult;
        CompletionSlot writeResult;
        CompletionSlot readResult;
        beast::tcp_stream stream(asio::make_strand(ioc));

        stream.expires_after(kStepExpiry);
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), kHttpPort);
        stream.async_connect(endpoint,
                             [&connectResult](const error_code& code) { connectResult.store(code); });
        if (!waitForResult(connectResult)) {
            logd("Connect err %s%s: %s", host.c_str(), target.c_str(),
                 connectResult.code().message().c_str());
            return Response{};
        }
        stream.expires_never();

        http::request<http::string_body> message{method, target, kHttpVersion};
        message.set(http::field::host, host);
        message.set(http::field::connection, "close");
        message.prepare_payload();

        stream.expires_after(kStepExpiry);
        http::async_write(stream, message,
                          [&writeResult](const error_code& code, std::size_t) { writeResult.store(code); });
        if (!waitForResult(writeResult)) {
            logd("Write err %s%s: %s", host.c_str(), target.c_str(),
                 writeResult.code().message().c_str());
            return Response{};
        }
        stream.expires_never();

        beast::flat_buffer buffer(kReadBufferLimit);
        // All of its room at once: the parser takes body bytes as they come, so a buffer left to
        // grow on demand would stay at its first 512 bytes and read a large body in that many reads.
        buffer.reserve(kReadBufferLimit);
        http::response_parser<ReplyBody> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        stream.expires_after(kStepExpiry);
        // The header is read on its own first: when the header and the start of the body arrive
        // together, Beast's one-pass read lets a declared length beyond the body limit through.
        // Both parts share the step's one expiry and its one slot.
        http::async_read_header(stream, buffer, parser, [&](const error_code& code, std::size_t) {
            if (code) {
                readResult.store(code);
                return;
            }
            try {
                http::async_read(stream, buffer, parser, [&readResult](const error_code& bodyCode, std::size_t) {
                    readResult.store(bodyCode);
                });
            } catch (const std::exception&) {
                readResult.store(make_error_code(boost::system::errc::not_enough_memory));
            }
        });
        if (!waitForResult(readResult)) {
            logd("Read err %s%s: %s", host.c_str(), target.c_str(),
                 readResult.code().message().c_str());
            return Response{};
        }

        Response response = keepJsonResponse(toResponse(parser.release()));
        // The body comes from the network; escaping up to 8 MiB only pays when the line is shown.
        if (logging.load())
            logd("Response %s%s: %d, %s", host.c_str(), target.c_str(),
                 static_cast<int>(response.result_int()), escapeForTerminal(response.body()).c_str());
        // Leaving closes the connection; nothing more is sent.
        return response;
    } catch (const std::exception& error) {
        logd("Error when opening socket to %s: %s", host.c_str(), error.what());
        return Response{};
    }
}

bool needsDeviceInfo(const Entry& entry)
{
    return entry.device_type.empty() || entry.device_type == "unknown";
}

} // namespace

void HostnameGetter::SendRequest(Entry& entry, asio::io_context& ioc)
{
    try {
        readDeviceInfo(request(ioc, http::verb::get, entry.ip, kInfoTarget), entry);
    } catch (...) {
        // Costs only this request; the entry keeps its values.
    }
}

void HostnameGetter::gather(std::vector<Entry>& entries)
{
    asio::io_context ioc;
    auto workGuard = asio::make_work_guard(ioc);
    ContextStop contextStop;
    std::vector<std::thread> workerThreads;
    std::vector<std::thread> requestThreads;

    try {
        for (std::size_t worker = 0; worker < kWorkerCount; ++worker)
            workerThreads.emplace_back(runWorker, std::ref(ioc), std::ref(contextStop));
    } catch (const std::exception&) {
        // Fewer workers still serve every request.
    }

    // Without a worker no step would ever complete, so nothing is asked.
    if (!workerThreads.empty()) {
        for (Entry& entry : entries) {
            if (!needsDeviceInfo(entry))
                continue;
            try {
                requestThreads.emplace_back([this, &entry, &ioc] {
                    try {
                        SendRequest(entry, ioc);
                    } catch (...) {
                    }
                });
            } catch (const std::exception&) {
                // No thread for this entry: it stays as it is.
            }
        }
    }

    for (std::thread& thread : requestThreads)
        thread.join();
    contextStop.stop(ioc);
    for (std::thread& thread : workerThreads)
        thread.join();
    workGuard.reset();
}
