#include "base/wide_text_win.h"
#include "system/environment.h"

#include <windows.h>

namespace qb::system {

namespace {

// The variable's UTF-16 value as the system holds it, read into a buffer that grows until the
// value fits (another thread may change it between the calls).
std::optional<std::wstring> wide_variable(std::string_view name)
{
    std::wstring wide_name = base::windows::utf16_of(name);
    std::wstring value(256, L'\0');
    for (;;) {
        // An empty value also yields 0, and only the last error tells it from a missing one.
        ::SetLastError(ERROR_SUCCESS);
        DWORD length = ::GetEnvironmentVariableW(
            wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        // Too small: the length asked for includes the closing null.
        value.resize(length);
    }
}

class ProcessEnvironment final : public Environment {
public:
    // A value with an unpaired surrogate is not valid Unicode and has no UTF-8 form, so it
    // counts as not set, as invalid bytes in a text variable do on POSIX systems.
    std::optional<std::string> get(std::string_view name) const override
    {
        auto value = wide_variable(name);
        if (!value || !base::windows::is_valid_utf16(*value))
            return std::nullopt;
        return base::windows::utf8_of(*value);
    }

    // A path is taken as the system holds it, unpaired surrogates included: such a name can
    // still exist on the disk.
    std::optional<std::filesystem::path> get_path(std::string_view name) const override
    {
        auto value = wide_variable(name);
        if (!value)
            return std::nullopt;
        return std::filesystem::path(*value);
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
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr)
        return names;
    // "NAME=value" entries one after the other, each closed by a null, the last by two.
    for (const wchar_t* entry = block; *entry != L'\0';) {
        std::wstring_view text(entry);
        if (text.front() != L'=')
            names.push_back(base::windows::utf8_of(text.substr(0, text.find(L'='))));
        entry += text.size() + 1;
    }
    ::FreeEnvironmentStringsW(block);
    return names;
}

} // namespace qb::system
