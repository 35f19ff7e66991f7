#include "base/files.h"
#include "system/process.h"

namespace qb::system {

Result<std::vector<std::string>> current_arguments()
{
    // Linux keeps the command line as the process received it: each argument followed by
    // one NUL byte, so empty arguments survive.
    std::string text = QB_TRY(base::read_file("/proc/self/cmdline"));
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return arguments;
}

} // namespace qb::system
