#include "CommandLine.h"
#include "IPCollector.h"
#include "Output.h"
#include "ProcessSetup.h"
#include "hostname_getter/HostnameGetter.h"
#include "log.h"

#include <exception>
#include <iostream>

namespace {

int run(int argc, char** argv)
{
    bool verbose = false;
    bool mdnsOnly = false;
    bool vldpOnly = false;
    bool json = false;
    bool all = false;
    unsigned short mdnsWait = 5;
    unsigned short vldpWait = 5;
    unsigned short requestTimeout = 1000;
    if (!handleCommandLine(argc, argv, verbose, mdnsOnly, vldpOnly, json, all, mdnsWait, vldpWait, requestTimeout))
        return 0;

    logEnable(verbose);

    IPCollector collector(mdnsWait, vldpWait);
    if (!vldpOnly)
        collector.RunMDNS();
    if (!mdnsOnly)
        collector.RunVLDP();
    collector.Join();
    std::vector<Entry> entries = collector.GetAllEntriesCollected();

    HostnameGetter hostnameGetter;
    hostnameGetter.gather(entries);
    // The mDNS entry won the merge; when its fetch failed, what came over VLDP still stands.
    completeFromVLDP(entries, collector.GetVLDPEntriesCollected());

    logd("Result:");
    printResult(entries, json, all, std::cout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Whatever fails (memory, above all), the run ends with a message and the usual exit code, and
    // the lines already printed stay.
    try {
        // First: nothing may be opened before the standard descriptors are.
        prepareProcess();
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "Error: " << error.what();
    } catch (...) {
        std::cout.flush();
        std::cerr << "Error: unknown exception";
    }
    return 0;
}
