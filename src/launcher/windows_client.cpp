/*
 * Recognises a Windows program by its first two bytes, picks the program that runs it, and
 * rewrites a POSIX path in Windows form. The three public functions share no state and do not call
 * each other; the caller combines their answers. A negative outcome comes back as false, an empty
 * optional or an error text.
 */
#include "launcher/windows_client.h"

#include "base/files.h"
#include "base/path_text.h"
#include "launcher/library.h"
#include "system/windows_runner.h"

#include <array>
#include <span>

namespace qb::launcher {

namespace {

constexpr std::string_view k_signature = "MZ";
constexpr std::string_view k_wine = "wine";

bool is_windows_path_character(char c)
{
    // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would be
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20)
        return false;
    return std::string_view("\\:*?\"<>|").find(c) == std::string_view::npos;
}

std::optional<std::filesystem::path> find_named(
    std::string_view name, const system::Environment& environment)
{
    auto search_path = environment.get("PATH");
    if (!search_path)
        return std::nullopt;
    return system::find_program(name, *search_path);
}

} // namespace

bool is_windows_executable(const std::filesystem::path& file)
{
    auto opened = base::File::open_for_reading(file);
    if (!opened)
        return false;
    std::array<char, 2> start {};
    std::size_t filled = 0;
    // A read may stop short of what was asked for, so it is repeated until the signature's two
    // bytes are in or the file has ended.
    while (filled < start.size()) {
        // A count of 0 is the end of the file, so an empty or one-byte file gives false.
        auto count = opened->read(std::span<char>(start).subspan(filled));
        if (!count || *count == 0)
            return false;
        filled += *count;
    }
    return std::string_view(start.data(), start.size()) == k_signature;
}

Result<std::filesystem::path> windows_runner(const system::Environment& environment)
{
    auto named = text_variable(environment, "QB_WINE");
    if (named && !named->empty()) {
        // A value with a slash is returned as a path without a look at the disk.
        if (named->find('/') != std::string::npos)
            return base::path_from_utf8(*named);
        if (auto found = find_named(*named, environment))
            return *found;
        // A named runner that is not found is an error, with no fallback to "wine".
        return fail(k_no_windows_runner);
    }
    if (auto found = find_named(k_wine, environment))
        return *found;
    return fail(k_no_windows_runner);
}

std::optional<std::string> wine_windows_path(std::string_view path)
{
    std::string result;
    if (path.starts_with('/'))
        result = "Z:";
    bool separator = false;
    for (char c : path) {
        if (c == '/') {
            separator = true;
            continue;
        }
        if (!is_windows_path_character(c))
            return std::nullopt;
        // The separator is written only when the next name begins, so "a//b" becomes "a\b".
        if (separator && !result.empty())
            result += '\\';
        separator = false;
        result += c;
    }
    // The root itself, and a relative path that ends in a separator, keep their last one.
    if (separator)
        result += '\\';
    return result;
}

} // namespace qb::launcher
