/*
 * Builds the test's private network by running the ip command for each change; a non-zero exit
 * becomes a message naming the command and its stderr, an empty string means success, and the
 * first failure stops the sequence.
 */
#include "PrivateNetwork.h"

#include "Process.h"

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string runIp(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult result = runProcess(argv, std::chrono::seconds(30));
    if (result.exitCode == 0)
        return "";
    std::string command;
    for (const std::string& arg : argv)
        command += arg + " ";
    // The joined command ends with a space, giving e.g. "ip link set lo up failed: ...".
    return command + "failed: " + result.err;
}

} // namespace

std::string enterPrivateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET) failed (root needed): ") + std::strerror(errno);
    // Loopback starts down in a new namespace, so it is raised before the address is added.
    std::string error = runIp({"link", "set", "lo", "up"});
    if (error.empty())
        error = runIp({"addr", "add", "198.18.0.1/16", "dev", "lo"});
    return error;
}

std::string addSilentNeighbour()
{
    // Both ends stay in this private namespace; the far end has no address, so it drops the frames.
    const std::vector<std::vector<std::string>> commands = {
        {"link", "add", "vxsilent", "type", "veth", "peer", "name", "vxsink"},
        {"link", "set", "vxsilent", "up"},
        {"link", "set", "vxsink", "up"},
        {"addr", "add", "198.19.0.1/24", "dev", "vxsilent"},
        {"neigh", "add", kSilentAddress, "lladdr", "02:00:00:00:00:01", "dev", "vxsilent"},
    };
    for (const auto& command : commands) {
        std::string error = runIp(command);
        if (!error.empty())
            return error;
    }
    return "";
}
