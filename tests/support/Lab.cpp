#include "Lab.h"

#include "Hex.h"

#include <json/json.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace {

// Room for lab.sh to tear down after it has killed the command at the limit.
constexpr std::chrono::seconds kTeardownMargin{30};

std::string randomHex(size_t digits)
{
    static const char hex[] = "0123456789abcdef";
    std::random_device device;
    std::string text;
    for (size_t i = 0; i < digits; ++i)
        text += hex[device() % 16];
    return text;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Only when lab.sh itself was killed: end what is left in the run's own namespaces, and delete them.
void removeLeftovers(const std::string& suffix)
{
    for (const char* side : {"vxlab-f-", "vxlab-c-"}) {
        const std::string name = side + suffix;
        if (!exists("/run/netns/" + name))
            continue;
        ProcessResult pids = runProcess({"ip", "netns", "pids", name}, std::chrono::seconds(10));
        std::istringstream list(pids.out);
        for (pid_t pid; list >> pid;)
            kill(pid, SIGKILL);
        runProcess({"ip", "netns", "del", name}, std::chrono::seconds(10));
    }
}

} // namespace

ProcessResult runInLab(const std::string& config, const std::vector<std::string>& command, const LabOptions& options)
{
    TempPath configFile("vxlab-config");
    {
        std::ofstream file(configFile.path(), std::ios::binary);
        file << config;
    }
    const std::string suffix = "t" + randomHex(8);
    std::vector<std::string> argv{"bash", VX_SOURCE_DIR "/lab/lab.sh", "--sim", VX_CONTROLLER_SIM, "--name", suffix,
                                  "--timeout", std::to_string(options.limit.count())};
    if (!options.recordFile.empty()) {
        argv.push_back("--record");
        argv.push_back(options.recordFile);
    }
    argv.push_back(configFile.path());
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    ProcessResult result = runProcess(argv, options.limit + kTeardownMargin);
    removeLeftovers(suffix);
    return result;
}

TempPath::TempPath(const std::string& stem) : value("/tmp/" + stem + "-" + std::to_string(getpid()) + "-" + randomHex(8))
{
}

TempPath::~TempPath()
{
    std::remove(value.c_str());
}

std::vector<LabRecord> readLabRecords(const std::string& path)
{
    std::vector<LabRecord> records;
    std::ifstream file(path);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (std::string line; std::getline(file, line);) {
        Json::Value value;
        std::string errors;
        if (!reader->parse(line.data(), line.data() + line.size(), &value, &errors)) {
            ADD_FAILURE() << "record line does not parse: " << line << "\n" << errors;
            continue;
        }
        LabRecord record;
        record.time = value["time"].asDouble();
        record.kind = value["kind"].asString();
        record.from = value["from"].asString();
        record.fromPort = value["fromPort"].asInt();
        record.to = value["to"].asString();
        record.toPort = value["toPort"].asInt();
        const std::vector<uint8_t> data = fromHex(value["data"].asString());
        record.data.assign(data.begin(), data.end());
        if (record.data.size() != value["size"].asUInt())
            ADD_FAILURE() << "record size and data disagree: " << line;
        records.push_back(record);
    }
    return records;
}

std::string timedScript(const std::string& command)
{
    return "start=$(date +%s%N); " + command +
           "; status=$?; end=$(date +%s%N); echo \"took $(((end - start) / 1000000)) ms\" >&2; exit $status";
}

long takeOwnTime(std::string& err)
{
    const size_t at = err.rfind("took ");
    if (at == std::string::npos || (at > 0 && err[at - 1] != '\n'))
        return -1;
    const long ms = std::strtol(err.c_str() + at + 5, nullptr, 10);
    err.erase(at);
    return ms;
}
