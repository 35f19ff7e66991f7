#pragma once

// Read access to environment variables. A variable counts as set when it exists, also when
// its value is empty. Logic code takes an Environment so that tests can give it a fixed set.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::system {

class Environment {
public:
    virtual ~Environment() = default;
    // The value's bytes as the system holds them (on Windows, UTF-8).
    virtual std::optional<std::string> get(std::string_view name) const = 0;
    // The value taken as a native path, however it is encoded. A back end that only has the
    // UTF-8 text (as MapEnvironment does) makes the path from it through path_from_utf8.
    virtual std::optional<std::filesystem::path> get_path(std::string_view name) const;
};

// The environment of this process, read when asked.
const Environment& process_environment();

// The names of this process's environment variables, in the system's order (on Windows as
// UTF-8, without the hidden per-drive entries whose names begin with "=").
std::vector<std::string> process_variable_names();

// A fixed set of variables.
class MapEnvironment final : public Environment {
public:
    MapEnvironment() = default;
    explicit MapEnvironment(std::map<std::string, std::string, std::less<>> variables)
        : m_variables(std::move(variables))
    {
    }
    void set(std::string name, std::string value)
    {
        m_variables[std::move(name)] = std::move(value);
    }
    std::optional<std::string> get(std::string_view name) const override;

private:
    std::map<std::string, std::string, std::less<>> m_variables;
};

} // namespace qb::system
