// A stand-in for the Battlefield 1942 client. It writes one JSON record of how it was started
// (its whole argument vector, the variables a launcher hands to a game, whether the Discord
// secret reached it, its process id and current folder), then stays running like a game for
// QB_STANDIN_SECONDS seconds (30 unless set) and exits with status 0.
//
// The record goes to the path after "--record" when that argument is given, else to the path
// in QB_STANDIN_RECORD, else to "standin-record.json" beside this executable. It is written to
// a temporary file in the same folder and renamed over the record, so a reader never sees a
// half-written record.
//
// When QB_STANDIN_HELD names a file, the record also says whether this process holds a handle
// of it: a launcher must hand a game nothing but its standard streams.

#include "standin_system.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
    std::optional<std::string> value = standin::variable(name);
    return value ? quote(*value) : std::string("null");
}

std::string record_text(const std::vector<std::string>& argv)
{
    std::string text = "{\n  \"argv\": [";
    for (std::size_t i = 0; i < argv.size(); ++i)
        text += (i ? ", " : "") + quote(argv[i]);
    text += "],\n";
    for (const char* name : {"QB_SERVER", "QB_TICKET", "BF_JOIN", "BF_TICKET"})
        text += "  " + quote(name) + ": " + variable(name) + ",\n";
    text += "  \"DISCORD_CLIENT_SECRET_present\": ";
    text += standin::variable("DISCORD_CLIENT_SECRET") ? "true" : "false";
    // Only the names of the other variables: the record says that they arrived without
    // copying a user's tokens or passwords into a file.
    text += ",\n  \"environment_names\": [";
    bool first = true;
    for (const std::string& name : standin::variable_names()) {
        text += (first ? "" : ", ") + quote(name);
        first = false;
    }
    text += "],\n  \"pid\": " + std::to_string(standin::process_id());
    std::optional<std::string> folder = standin::current_folder();
    text += ",\n  \"cwd\": " + (folder ? quote(*folder) : std::string("null"));
    if (std::optional<std::string> held = standin::variable("QB_STANDIN_HELD")) {
        text += ",\n  \"holds_held_file\": ";
        text += standin::holds_file(*held) ? "true" : "false";
    }
    return text + "\n}\n";
}

std::optional<std::string> record_path(const std::vector<std::string>& argv)
{
    for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
        if (argv[i] == "--record")
            return argv[i + 1];
    }
    if (std::optional<std::string> path = standin::variable("QB_STANDIN_RECORD"))
        return path;
    std::optional<std::string> folder = standin::own_folder();
    if (!folder)
        return std::nullopt;
    return *folder + "/standin-record.json";
}

int running_seconds()
{
    std::optional<std::string> value = standin::variable("QB_STANDIN_SECONDS");
    if (!value || value->empty())
        return 30;
    const char* text = value->c_str();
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
    std::vector<std::string> arguments = standin::arguments(argc, argv);
    std::optional<std::string> path = record_path(arguments);
    if (!path || !standin::write_atomically(*path, record_text(arguments))) {
        std::string reason = path ? standin::failure_text() : "no place for it";
        std::fprintf(stderr, "bf_client_standin: cannot write the record: %s\n", reason.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(running_seconds()));
    return 0;
}
