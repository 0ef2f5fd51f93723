#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

// A text body for reading replies from the network. Unlike Beast's string body it reserves
// nothing from a declared length: it grows only as bytes arrive, and never holds room for more
// than `Limit` bytes. Reading a body past `Limit` fails with the body limit error.
template <std::size_t Limit>
struct GrowingBody {
    using value_type = std::string;

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body)
        {
        }

        // The declared length is not trusted with memory: nothing is reserved here.
        void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec)
        {
            const std::size_t count = boost::asio::buffer_size(buffers);
            if (count > Limit - body_.size()) {
                ec = boost::beast::http::error::body_limit;
                return 0;
            }
            if (count > body_.capacity() - body_.size()) {
                // Doubling keeps appends cheap; the cap keeps a body at the limit from holding a
                // spare half as large again.
                const std::size_t wanted = std::max(body_.size() + count, std::min(2 * body_.capacity(), Limit));
                try {
                    // A fresh string gets exactly this room; reserve() on the old one may double past it.
                    value_type grown;
                    grown.reserve(wanted);
                    grown.append(body_);
                    body_.swap(grown);
                } catch (const std::exception&) {
                    ec = make_error_code(boost::system::errc::not_enough_memory);
                    return 0;
                }
            }
            for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
                 ++it) {
                const boost::asio::const_buffer piece = *it;
                body_.append(static_cast<const char*>(piece.data()), piece.size());
            }
            ec = {};
            return count;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};
