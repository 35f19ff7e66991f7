/*
 * Looks variables up in a fixed map and builds paths from whatever text the overriding get yields.
 */
#include "system/environment.h"

#include "base/path_text.h"

namespace qb::system {

std::optional<std::filesystem::path> Environment::get_path(std::string_view name) const
{
    auto value = get(name);
    if (!value)
        return std::nullopt;
    return base::path_from_utf8(*value);
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const
{
    // std::less<> lets the view be searched without building a std::string.
    auto found = m_variables.find(name);
    if (found == m_variables.end())
        return std::nullopt;
    return found->second;
}

} // namespace qb::system
