// A stand-in for the Battlefield 1942 client. It writes one JSON record of how it was started
// (its whole argument vector, the variables a launcher hands to a game, whether the Discord
// secret reached it, its process id and current folder), then stays running like a game for
// QB_STANDIN_SECONDS seconds (30 unless set) and exits with status 0.
//
// The record goes to the path after "--record" when that argument is given, else to the path
// in QB_STANDIN_RECORD, else to "standin-record.json" beside this executable. It is written to
// a temporary file in the same folder and renamed over the record, so a reader never sees a
// half-written record.

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A JSON string literal. Bytes from 0x80 up are copied as they are: arguments and values are
// meant to be UTF-8, and a reader that refuses anything else points at a launcher fault.
std::string quote(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? quote(value) : std::string("null");
}

std::string current_folder()
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string("null") : quote(folder.string());
}

std::string record_text(int argc, char** argv)
{
    std::string text = "{\n  \"argv\": [";
    for (int i = 0; i < argc; ++i)
        text += (i ? ", " : "") + quote(argv[i]);
    text += "],\n";
    for (const char* name : {"QB_SERVER", "QB_TICKET", "BF_JOIN", "BF_TICKET"})
        text += "  " + quote(name) + ": " + variable(name) + ",\n";
    text += "  \"DISCORD_CLIENT_SECRET_present\": ";
    text += std::getenv("DISCORD_CLIENT_SECRET") ? "true" : "false";
    // Only the names of the other variables: the record says that they arrived without
    // copying a user's tokens or passwords into a file.
    text += ",\n  \"environment_names\": [";
    bool first = true;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view item(*entry);
        text += (first ? "" : ", ") + quote(item.substr(0, item.find('=')));
        first = false;
    }
    text += "],\n  \"pid\": " + std::to_string(::getpid());
    text += ",\n  \"cwd\": " + current_folder() + "\n}\n";
    return text;
}

std::optional<std::filesystem::path> record_path(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--record")
            return std::filesystem::path(argv[i + 1]);
    }
    if (const char* path = std::getenv("QB_STANDIN_RECORD"))
        return std::filesystem::path(path);
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return self.parent_path() / "standin-record.json";
}

bool write_atomically(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::path temporary = path;
    temporary += ".tmp" + std::to_string(::getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fflush(file) == 0 && written;
    written = ::fsync(::fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}

int running_seconds()
{
    const char* text = std::getenv("QB_STANDIN_SECONDS");
    if (!text || !*text)
        return 30;
    errno = 0;
    char* end = nullptr;
    long seconds = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 0 || seconds > INT_MAX)
        return 30;
    return static_cast<int>(seconds);
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::filesystem::path> path = record_path(argc, argv);
    if (!path || !write_atomically(*path, record_text(argc, argv))) {
        std::fprintf(
            stderr, "bf_client_standin: cannot write the record: %s\n", std::strerror(errno));
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(running_seconds()));
    return 0;
}
