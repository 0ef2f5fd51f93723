#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace Lab {

// Runs `action` on `context` after `ms` milliseconds, or at once for 0. The timer keeps itself
// alive until it fires; a context that stops first drops the action.
template <typename Action>
void after(boost::asio::io_context& context, unsigned ms, Action action)
{
    if (ms == 0) {
        action();
        return;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(context, std::chrono::milliseconds(ms));
    timer->async_wait([timer, action](const boost::system::error_code& error) {
        if (!error)
            action();
    });
}

} // namespace Lab
