#pragma once

#include <string>

// One found controller. Entries are ordered and compared by their address text alone.
struct Entry {
    std::string ip;
    std::string name;
    std::string version;
    std::string device_type;
};

// Plain byte-wise text order: 10.0.0.10 sorts before 10.0.0.2.
inline bool operator<(const Entry& left, const Entry& right) { return left.ip < right.ip; }

inline bool operator==(const Entry& left, const Entry& right) { return left.ip == right.ip; }
