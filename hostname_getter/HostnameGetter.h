#pragma once

#include "Entry.h"

#include <boost/asio/io_context.hpp>

#include <vector>

// Completes entries whose device type is not known from their controller's /api/v1/info reply.
class HostnameGetter {
public:
    // Completes, in place, every entry whose device type is empty or exactly "unknown", each
    // request on a thread of its own, thousands at the same time (the next starting as one ends);
    // returns when every request has ended and every thread has been joined. Other entries and
    // the order of the list stay as they are.
    void gather(std::vector<Entry>& entries);

    // Asks the entry's controller for its device information and, when the reply is usable,
    // overwrites name, version and device type together; otherwise leaves the entry as it was.
    // Throws nothing. Other threads must be running the context meanwhile.
    void SendRequest(Entry& entry, boost::asio::io_context& ioc);
};
