#include "hostname_getter/HostnameGetter.h"

#include "hostname_getter/CompletionSlot.h"
#include "hostname_getter/DeviceInfo.h"
#include "hostname_getter/GrowingBody.h"
#include "hostname_getter/PooledStrand.h"
#include "hostname_getter/RequestThreads.h"
#include "hostname_getter/WorkerLoop.h"
#include "TerminalText.h"
#include "log.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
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
// A step whose completion has not come this long after its expiry never will: its handler was lost.
constexpr std::chrono::seconds kWaitMargin{1};
constexpr std::size_t kWorkerCount = 4;
// Request threads running at once; past this the next request starts as one ends. Each holds a
// task, a stack with its two mappings, and a socket: however fast threads start, 4096 stay far
// below Linux's usual 32768 tasks for the whole system and 65530 mappings for the process.
constexpr std::size_t kMaxRequestThreads = 4096;
const char* const kInfoTarget = "/api/v1/info";

// What one reply may hold. The read buffer holds only what the parser has not taken yet: the
// header, then at most one chunk size line or the trailer, which get the allowance on top.
constexpr std::size_t kHeaderLimit = 8192;
constexpr std::size_t kBodyLimit = 0x800000;
constexpr std::size_t kFramingAllowance = 4096;
constexpr std::size_t kReadBufferLimit = kHeaderLimit + kFramingAllowance;

using ReplyBody = GrowingBody<kBodyLimit>;

using Stream = beast::basic_stream<asio::ip::tcp, PooledStrand>;

// Everything that the steps of one exchange work on. Their handlers share it: a request that has
// given up on a step leaves, and a handler that runs after that must still find all of it.
struct Exchange {
    explicit Exchange(asio::io_context& ioc) : stream(PooledStrand(ioc)), buffer(kReadBufferLimit)
    {
        // All of its room at once: the parser takes body bytes as they come, so a buffer left to
        // grow on demand would stay at its first 512 bytes and read a large body in that many reads.
        buffer.reserve(kReadBufferLimit);
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
    }

    CompletionSlot connectResult;
    CompletionSlot writeResult;
    CompletionSlot readResult;
    Stream stream;
    http::request<http::string_body> message;
    beast::flat_buffer buffer;
    http::response_parser<ReplyBody> parser;
};

// Lets go of the request's share of the exchange on the stream's strand, where its handlers run:
// the close there ends a step still pending, and nothing is destroyed under a running handler.
// Handlers that the stopped context never runs are destroyed with it.
class ExchangeRelease {
public:
    explicit ExchangeRelease(std::shared_ptr<Exchange>& exchange) : exchange_(exchange) {}
    ExchangeRelease(const ExchangeRelease&) = delete;
    ExchangeRelease& operator=(const ExchangeRelease&) = delete;

    ~ExchangeRelease()
    {
        if (!exchange_)
            return;
        try {
            auto strand = exchange_->stream.get_executor();
            asio::post(strand, [exchange = exchange_] { exchange->stream.close(); });
        } catch (const std::exception&) {
            // No memory for the handler: the request thread lets go itself.
        }
        exchange_.reset();
    }

private:
    std::shared_ptr<Exchange>& exchange_;
};

Response toResponse(http::response<ReplyBody>&& reply)
{
    return Response(std::move(reply.base()), std::move(reply.body()));
}

// Starts a step's expiry on the stream; returns the time by which its slot must be filled.
std::chrono::steady_clock::time_point startStep(Stream& stream)
{
    stream.expires_after(kStepExpiry);
    return std::chrono::steady_clock::now() + kStepExpiry + kWaitMargin;
}

// Waits for a step's slot; a failed step writes its line ("Connect err ...") and gives true.
bool stepFailed(const CompletionSlot& slot, std::chrono::steady_clock::time_point deadline, const char* step,
                const std::string& host, const std::string& target)
{
    const error_code code = waitForResult(slot, deadline);
    if (code.failed())
        logd("%s err %s%s: %s", step, host.c_str(), target.c_str(), code.message().c_str());
    return code.failed();
}

// One HTTP exchange with port 80 of `host`. Never throws: every failure is logged and gives an
// empty response (status 200, empty body); a reply without "json" in any header value gives an
// empty one with status 404.
Response request(asio::io_context& ioc, http::verb method, const std::string& host,
                 const std::string& target)
{
    logd("Requesting %s%s", host.c_str(), target.c_str());
    std::shared_ptr<Exchange> exchange;
    const ExchangeRelease release(exchange);
    try {
        exchange = std::make_shared<Exchange>(ioc);

        auto deadline = startStep(exchange->stream);
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), kHttpPort);
        exchange->stream.async_connect(endpoint,
                                       [exchange](const error_code& code) { exchange->connectResult.store(code); });
        if (stepFailed(exchange->connectResult, deadline, "Connect", host, target))
            return Response{};
        exchange->stream.expires_never();

        http::request<http::string_body>& message = exchange->message;
        message = {method, target, kHttpVersion};
        message.set(http::field::host, host);
        message.set(http::field::connection, "close");
        message.prepare_payload();

        deadline = startStep(exchange->stream);
        http::async_write(exchange->stream, message, [exchange](const error_code& code, std::size_t) {
            exchange->writeResult.store(code);
        });
        if (stepFailed(exchange->writeResult, deadline, "Write", host, target))
            return Response{};
        exchange->stream.expires_never();

        deadline = startStep(exchange->stream);
        // The header is read on its own first: when the header and the start of the body arrive
        // together, Beast's one-pass read lets a declared length beyond the body limit through.
        // Both parts share the step's one expiry and its one slot.
        http::async_read_header(exchange->stream, exchange->buffer, exchange->parser,
                                [exchange](const error_code& code, std::size_t) {
                                    if (code) {
                                        exchange->readResult.store(code);
                                        return;
                                    }
                                    try {
                                        http::async_read(exchange->stream, exchange->buffer, exchange->parser,
                                                         [exchange](const error_code& bodyCode, std::size_t) {
                                                             exchange->readResult.store(bodyCode);
                                                         });
                                    } catch (const std::exception&) {
                                        exchange->readResult.store(
                                            make_error_code(boost::system::errc::not_enough_memory));
                                    }
                                });
        if (stepFailed(exchange->readResult, deadline, "Read", host, target))
            return Response{};

        Response response = keepJsonResponse(toResponse(exchange->parser.release()));
        // The body comes from the network; escaping up to 8 MiB only pays when the line is shown.
        if (logEnabled())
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
        bool tooManyValues = false;
        readDeviceInfo(request(ioc, http::verb::get, entry.ip, kInfoTarget), entry, &tooManyValues);
        if (tooManyValues)
            logd("Reply from %s%s: more than %zu JSON values", entry.ip.c_str(), kInfoTarget, kMaxJsonValues);
    } catch (const std::exception& error) {
        // Memory ran out while the reply was read: costs only this request, and the entry keeps
        // its values.
        logd("Reply from %s%s: %s", entry.ip.c_str(), kInfoTarget, error.what());
    } catch (...) {
    }
}

void HostnameGetter::gather(std::vector<Entry>& entries)
{
    const auto wanted = static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), needsDeviceInfo));
    asio::io_context ioc;
    auto workGuard = asio::make_work_guard(ioc);
    ContextStop contextStop;
    // Both before any thread starts: what they throw ends the fetch with nothing asked.
    RequestThreads requestThreads(std::min(wanted, kMaxRequestThreads));
    const RequestThreads::Request request = [this, &entries, &ioc](std::size_t index) {
        SendRequest(entries[index], ioc);
    };
    std::vector<std::thread> workerThreads;
    // Why no worker started, when none did.
    std::string noWorker;

    try {
        for (std::size_t worker = 0; worker < kWorkerCount; ++worker)
            workerThreads.emplace_back(runWorker, std::ref(ioc), std::ref(contextStop));
    } catch (const std::exception& error) {
        // Fewer workers still serve every request.
        if (workerThreads.empty())
            noWorker = error.what();
    }

    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!needsDeviceInfo(entries[index]))
            continue;
        // Without a worker no step would ever complete, so nothing is asked.
        if (workerThreads.empty()) {
            logd("Request to %s%s could not start: %s", entries[index].ip.c_str(), kInfoTarget, noWorker.c_str());
            continue;
        }
        try {
            requestThreads.start(request, index);
        } catch (const std::exception& error) {
            // No thread for this entry: it stays as it is.
            logd("Request to %s%s could not start: %s", entries[index].ip.c_str(), kInfoTarget, error.what());
        }
    }

    requestThreads.joinAll();
    contextStop.stop(ioc);
    for (std::thread& thread : workerThreads)
        thread.join();
    workGuard.reset();
}
