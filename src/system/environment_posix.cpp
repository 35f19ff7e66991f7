#include "system/environment.h"

#include <cstdlib>
#include <string>

namespace qb::system {

namespace {

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override
    {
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

} // namespace qb::system
