/*
 * Reads the live process environment through the C library, copying names and values into owned
 * strings.
 */
#include "system/environment.h"

#include <cstdlib>
#include <string>

extern char** environ;

namespace qb::system {

namespace {

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override
    {
        // A string_view need not end in a null, so getenv gets a terminated copy.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    }
};

} // namespace

const Environment& process_environment()
{
    static const ProcessEnvironment environment;
    return environment;
}

std::vector<std::string> process_variable_names()
{
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // Without a "=", find yields npos and the whole entry is kept.
        names.emplace_back(text.substr(0, text.find('=')));
    }
    return names;
}

} // namespace qb::system
