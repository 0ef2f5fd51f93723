#include "vldp_discover/udpserver.h"

#include "LogCapture.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// Runs inside the finder's side of a lab made from udpserver_lab.json (in the Windows build under
// Wine): 198.18.1.30 sends one datagram of 1024 bytes, three of 1500 and one of 1 byte to the
// finder within 100 ms of the finder's first datagram.

namespace {

constexpr uint32_t kSender = 0xC612011E; // 198.18.1.30
// The datagrams leave within 100 ms of the request; this bounds only a run that would never end.
constexpr std::chrono::seconds kEnoughForAnyMachine{30};

struct Delivery {
    size_t size;
    uint8_t first;
    bool operator==(const Delivery& other) const { return size == other.size && first == other.first; }
};

std::ostream& operator<<(std::ostream& out, const Delivery& delivery)
{
    return out << delivery.size << " bytes of " << int(delivery.first);
}

// Keeps what the lab's controller sent; the finder's own broadcast comes back too.
class Recorder : public IReceive {
public:
    void receive(uint8_t* data, size_t size, uint32_t senderAddress) override
    {
        if (senderAddress == kSender)
            deliveries.push_back({size, size > 0 ? data[0] : uint8_t{0}});
    }
    std::vector<Delivery> deliveries;
};

// Counts every call, whoever sent.
class Counter : public IReceive {
public:
    void receive(uint8_t*, size_t, uint32_t) override { ++calls; }
    int calls = 0;
};

} // namespace

TEST(udp_serverLab, LongDatagramIsCutAndTheLoopGoesOn)
{
    boost::asio::io_context context;
    Recorder recorder;
    udp_server server(&recorder);
    server.init(context);
    const uint8_t request[34] = {};
    server.send(request, sizeof request);
    // Let everything arrive before the loop runs, so that each 1500-byte datagram is already
    // waiting when its receive starts (on Windows the message-size error at once). A slow machine
    // may need longer: the loop then runs until the last datagram, one byte of 0x03, is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto deadline = std::chrono::steady_clock::now() + kEnoughForAnyMachine;
    while (recorder.deliveries.empty() || !(recorder.deliveries.back() == Delivery{1, 0x03})) {
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        context.run_for(std::chrono::milliseconds(100));
    }
    // One more turn, so that a datagram handed on twice would show.
    context.run_for(std::chrono::milliseconds(100));
    server.stop();
    EXPECT_EQ(recorder.deliveries,
              (std::vector<Delivery>{{1024, 0x01}, {1024, 0x02}, {1024, 0x02}, {1024, 0x02}, {1, 0x03}}));
}

// A receive that fails (here the socket is closed under it) ends the loop with a diagnostic line:
// nothing is handed on and no receive is armed after it, so the context runs out of work. Nobody
// in this lab sends unless the finder's side sent first.
TEST(udp_serverLab, ReceiveErrorEndsTheLoopWithADiagnosticLine)
{
    boost::asio::io_context context;
    Counter counter;
    udp_server server(&counter);
    server.init(context);
    boost::asio::post(context, [&server] { server.stop(); });
    const std::string lines = captureLog([&context] { context.run_for(std::chrono::seconds(60)); });
    EXPECT_TRUE(context.stopped()) << "the loop still had work after the error";
    EXPECT_EQ(counter.calls, 0);
    const std::string start = "Receive error on udp_server socket: ";
#ifdef _WIN32
    // Wine ends a receive cut off by the close with a code of its own (676, without a text), not
    // the abort that Linux reports; the line's form is what counts.
    EXPECT_EQ(lines.rfind(start, 0), 0u) << lines;
    EXPECT_GT(lines.size(), start.size() + 1) << lines;
    EXPECT_EQ(lines.find('\n'), lines.size() - 1) << lines;
#else
    const boost::system::error_code aborted = boost::asio::error::operation_aborted;
    EXPECT_EQ(lines, start + aborted.message() + "\n");
#endif
}
