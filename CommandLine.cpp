#include "CommandLine.h"

#include <boost/program_options.hpp>

#include <exception>
#include <new>
#include <iostream>
#include <string>
#include <vector>

namespace po = boost::program_options;

namespace {

// An unsigned 16-bit value that refuses a minus sign: the library's own conversion wraps -5 to
// 65531. The refusal is the library's error for a value that is no number, so it reads the same.
class UnsignedValue : public po::typed_value<unsigned short> {
public:
    explicit UnsignedValue(unsigned short* store) : po::typed_value<unsigned short>(store) {}

    void xparse(boost::any& valueStore, const std::vector<std::string>& tokens) const override
    {
        for (const std::string& token : tokens) {
            if (!token.empty() && token.front() == '-')
                throw po::invalid_option_value(token);
        }
        po::typed_value<unsigned short>::xparse(valueStore, tokens);
    }
};

po::typed_value<unsigned short>* unsignedValue(unsigned short* store) { return new UnsignedValue(store); }

// The text of an option error that names its option. The library's what() builds it inside a
// function that may not throw, where a lack of memory ends the program; the same steps taken here
// let std::bad_alloc reach main. Never made: it only names the library's protected members.
class OptionErrorText : public po::error_with_option_name {
public:
    static std::string of(const po::error_with_option_name& error)
    {
        const auto substitute = &OptionErrorText::substitute_placeholders;
        const auto message = &OptionErrorText::m_message;
        (error.*substitute)(error.m_error_template);
        return error.*message;
    }
};

} // namespace

bool handleCommandLine(int argc, char** argv, bool& verbose, bool& mdnsOnly, bool& vldpOnly, bool& json, bool& all,
                       unsigned short& mdnsWait, unsigned short& vldpWait, unsigned short& requestTimeout)
{
    po::options_description description("Options");
    description.add_options()
        ("help,h", "Print help message")
        ("version,", "Print version")
        ("json,j", po::bool_switch(&json)->default_value(false), "Print result in JSON")
        ("all,a", po::bool_switch(&all)->default_value(false), "Print all found addresses")
        ("mdns,m", po::bool_switch(&mdnsOnly)->default_value(false), "mDNS only")
        ("vldp,t", po::bool_switch(&vldpOnly)->default_value(false), "VLDP only")
        ("verbose,v", po::bool_switch(&verbose)->default_value(false), "Print log messages")
        ("mdns-wait,M", unsignedValue(&mdnsWait)->default_value(5), "mDNS max silence time [seconds]")
        ("vldp-wait,T", unsignedValue(&vldpWait)->default_value(5), "VLDP response await time [seconds]")
        ("request-timeout,r", unsignedValue(&requestTimeout)->default_value(1000),
         "GET request timeout [milliseconds]");

    po::variables_map options;
    try {
        po::store(po::parse_command_line(argc, argv, description), options);
        po::notify(options);
    } catch (const std::bad_alloc&) {
        // Not the command line's fault: the run ends as on any other lack of memory.
        throw;
    } catch (const po::error_with_option_name& error) {
        const std::string text = OptionErrorText::of(error);
        std::cerr << "Exception: " << text;
        std::cout << description << std::endl;
        return false;
    } catch (const std::exception& error) {
        std::cerr << "Exception: " << error.what();
        std::cout << description << std::endl;
        return false;
    }

    if (options.count("help")) {
        std::cout << description << std::endl;
        return false;
    }
    if (options.count("version")) {
        std::cout << "Vantorix CLI, current version" << std::endl;
        return false;
    }
    return true;
}
