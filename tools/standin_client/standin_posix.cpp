#include "standin_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace standin {

std::vector<std::string> arguments(int argc, char** argv)
{
    return {argv, argv + argc};
}

std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to nothing gives an empty string, not none.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::vector<std::string> variable_names()
{
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view item(*entry);
        // "HOME=/root" gives "HOME"; an entry without "=" is kept whole, since substr stops at its
        // end.
        names.emplace_back(item.substr(0, item.find('=')));
    }
    return names;
}

long process_id()
{
    return static_cast<long>(::getpid());
}

std::optional<std::string> current_folder()
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::nullopt : std::optional<std::string>(folder.string());
}

std::optional<std::string> own_folder()
{
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::nullopt : std::optional<std::string>(self.parent_path().string());
}

bool write_atomically(const std::string& path, const std::string& text)
{
    std::string temporary = path + ".tmp" + std::to_string(::getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The call stands before "&& written" so that it runs even after a failed step; fclose below
    // must, or the stream would leak.
    written = std::fflush(file) == 0 && written;
    written = ::fsync(::fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    // The temporary file shares the target's folder because rename cannot cross file systems.
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}

bool holds_file(const std::string& path)
{
    std::error_code error;
    // The links in /proc/self/fd hold resolved absolute paths, so a relative or symlinked path
    // must be resolved before comparing.
    std::filesystem::path wanted = std::filesystem::canonical(path, error);
    if (error)
        return false;
    bool found = false;
    if (DIR* descriptors = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(descriptors)) {
            std::filesystem::path target = std::filesystem::read_symlink(
                std::filesystem::path("/proc/self/fd") / entry->d_name, error);
            // Entries that are no links, such as "." and "..", set error and are passed over.
            if (!error && target == wanted)
                found = true;
        }
        ::closedir(descriptors);
    }
    return found;
}

std::string failure_text()
{
    return std::strerror(errno);
}

} // namespace standin
