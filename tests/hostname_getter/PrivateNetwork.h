#pragma once

#include <string>

// Moves this process into a network namespace of its own, with lo up and 198.18.0.1/16 on it, so
// that every address of 198.18.0.0/16 is local: a server may bind to any of them and a client
// reaches it there. Nothing sent from here can leave the namespace. Call it before any thread
// starts (threads inherit the namespace of the thread that creates them).
// Returns an empty text on success, otherwise why it failed.
std::string enterPrivateNetwork();

// Adds, inside the private network, a veth pair with 198.19.0.1/24 and a fixed neighbour entry
// for 198.19.0.2: packets to that address leave and nothing ever comes back.
// Returns an empty text on success, otherwise why it failed.
std::string addSilentNeighbour();

// The address that addSilentNeighbour makes silent.
inline const char* const kSilentAddress = "198.19.0.2";
