// quellbrand-release: the host operator's key and signing tool.
//
//   quellbrand-release keygen <private-key-file>
//   quellbrand-release pubkey <private-key-file>
//   quellbrand-release sign --key <file> [--launcher <exe> --out <document>]
//                           [--linux-launcher <exe> --linux-out <document>]
//                           --client <exe> --archives <folder>
//   quellbrand-release verify --key <public hex or file> <document>...
//   quellbrand-release publish --key <file> [--launcher <exe>] [--linux-launcher <exe>]
//                              --client <exe> --archives <folder> --out <folder>
//   quellbrand-release check --key <public hex or file> <address>
//
// --launcher is the Windows launcher (quellbrand.exe), whose release Windows launchers read at
// /v1/releases; --linux-launcher the Linux one, whose release Linux launchers read at
// /v1/releases/linux-x86_64.json. Either or both may be given.
//
// Exit status: 0 on success, 1 when the work failed, 2 for a wrong command line.

#include "base/files.h"
#include "net/http.h"
#include "release.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* k_usage
    = "usage:\n"
      "  quellbrand-release keygen <private-key-file>\n"
      "  quellbrand-release pubkey <private-key-file>\n"
      "  quellbrand-release sign --key <private-key-file>\n"
      "                          [--launcher <windows-exe> --out <document>]\n"
      "                          [--linux-launcher <linux-exe> --linux-out <document>]\n"
      "                          --client <exe> --archives <folder>\n"
      "  quellbrand-release verify --key <public-key-hex-or-file> <document>...\n"
      "  quellbrand-release publish --key <private-key-file> [--launcher <windows-exe>]\n"
      "                             [--linux-launcher <linux-exe>] --client <exe>\n"
      "                             --archives <folder> --out <folder>\n"
      "  quellbrand-release check --key <public-key-hex-or-file> <address>\n";

int usage(const std::string& problem)
{
    std::cerr << "quellbrand-release: " << problem << "\n" << k_usage;
    return 2;
}

int failure(const std::string& text)
{
    std::cerr << "quellbrand-release: " << text << "\n";
    return 1;
}

struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
};

// Splits "--name value" pairs from positional arguments. Every option takes a value.
bool split_arguments(int argc, char** argv, Arguments& out, std::string& problem)
{
    for (int i = 2; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument.rfind("--", 0) == 0) {
            if (i + 1 >= argc) {
                problem = "option " + argument + " needs a value";
                return false;
            }
            if (!out.options.emplace(argument.substr(2), argv[++i]).second) {
                problem = "option " + argument + " given twice";
                return false;
            }
        } else {
            out.positional.push_back(std::move(argument));
        }
    }
    return true;
}

int keygen(const Arguments& arguments)
{
    if (arguments.positional.size() != 1 || !arguments.options.empty())
        return usage("keygen takes exactly one file name");
    auto key = qb::release::write_new_key(arguments.positional[0]);
    if (!key)
        return failure(key.error());
    std::cout << qb::release::to_hex(*key) << "\n";
    return 0;
}

int pubkey(const Arguments& arguments)
{
    if (arguments.positional.size() != 1 || !arguments.options.empty())
        return usage("pubkey takes exactly one file name");
    auto key = qb::release::PrivateKey::load(arguments.positional[0]);
    if (!key)
        return failure(key.error());
    std::cout << qb::release::to_hex(key->public_key()) << "\n";
    return 0;
}

// The signing key and the releases, from the options that `sign` and `publish` share.
struct SigningInput {
    std::optional<qb::release::PrivateKey> key;
    std::vector<qb::release::SystemRelease> releases;
};

// `extra` are the command's options beyond --key, --client, --archives and the two launchers.
int read_signing_input(const std::string& command, const Arguments& arguments,
    const std::vector<std::string>& extra, SigningInput& input)
{
    std::vector<std::string> allowed = {"key", "launcher", "linux-launcher", "client", "archives"};
    allowed.insert(allowed.end(), extra.begin(), extra.end());
    for (const auto& [name, value] : arguments.options) {
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
            return usage(command + " takes no option --" + std::string(name));
    }
    for (const char* name : {"key", "client", "archives"}) {
        if (!arguments.options.contains(name))
            return usage(command + " needs --" + name);
    }
    if (!arguments.options.contains("launcher") && !arguments.options.contains("linux-launcher"))
        return usage(command + " needs --launcher (Windows), --linux-launcher or both");
    if (!arguments.positional.empty())
        return usage(command + " takes options only");
    auto option = [&](const char* name) -> std::filesystem::path {
        auto found = arguments.options.find(name);
        return found == arguments.options.end() ? std::filesystem::path()
                                                : std::filesystem::path(found->second);
    };
    auto key = qb::release::PrivateKey::load(option("key"));
    if (!key)
        return failure(key.error());
    auto releases = qb::release::collect_releases(
        {option("launcher"), option("linux-launcher"), option("client"), option("archives")});
    if (!releases)
        return failure(releases.error());
    input.key = std::move(key).value();
    input.releases = std::move(releases).value();
    return 0;
}

// "5 entries", or "5 entries for Windows and 5 for Linux" when the run makes both releases.
std::string entries_text(const std::vector<qb::release::SystemRelease>& releases)
{
    if (releases.size() == 1)
        return std::to_string(releases[0].files.size()) + " entries";
    std::string text;
    for (std::size_t i = 0; i < releases.size(); ++i) {
        text += i == 0 ? "" : " and ";
        text += std::to_string(releases[i].files.size()) + (i == 0 ? " entries" : "") + " for "
            + std::string(releases[i].document.system);
    }
    return text;
}

int sign(const Arguments& arguments)
{
    // Each launcher's document goes to the file its output option names.
    for (auto [launcher, out] :
        {std::pair {"launcher", "out"}, std::pair {"linux-launcher", "linux-out"}}) {
        if (arguments.options.contains(launcher) != arguments.options.contains(out))
            return usage(std::string("sign takes --") + launcher + " and --" + out + " together");
    }
    SigningInput input;
    if (int status = read_signing_input("sign", arguments, {"out", "linux-out"}, input);
        status != 0)
        return status;
    // Every document is signed before any is written.
    std::vector<std::pair<std::string, std::string>> documents;
    for (const auto& release : input.releases) {
        std::vector<qb::update::File> entries;
        entries.reserve(release.files.size());
        for (const auto& file : release.files)
            entries.push_back(file.entry);
        auto document = qb::release::sign_document(entries, *input.key);
        if (!document)
            return failure(document.error());
        bool is_windows = release.document.path == qb::update::k_windows_release_document.path;
        documents.emplace_back(arguments.options.at(is_windows ? "out" : "linux-out"), *document);
    }
    for (const auto& [out, document] : documents) {
        auto written = qb::release::write_file_atomically(out, document);
        if (!written)
            return failure(written.error());
    }
    std::cout << "Signed " << entries_text(input.releases) << " with public key "
              << qb::release::to_hex(input.key->public_key()) << "\n";
    return 0;
}

int publish(const Arguments& arguments)
{
    if (!arguments.options.contains("out"))
        return usage("publish needs --out");
    SigningInput input;
    if (int status = read_signing_input("publish", arguments, {"out"}, input); status != 0)
        return status;
    std::filesystem::path folder = arguments.options.at("out");
    auto summary = qb::release::publish_release(input.releases, *input.key, folder);
    if (!summary)
        return failure(summary.error());
    std::cout << "Published " << entries_text(input.releases) << " signed with public key "
              << qb::release::to_hex(input.key->public_key()) << " to " << folder.string() << " ("
              << summary->written << " files written, " << summary->kept << " already there)\n";
    return 0;
}

int verify(const Arguments& arguments)
{
    if (!arguments.options.contains("key") || arguments.options.size() != 1)
        return usage("verify needs --key and nothing else");
    if (arguments.positional.empty())
        return usage("verify takes one or more documents");
    auto key = qb::release::parse_public_key(arguments.options.at("key"));
    if (!key)
        return failure(key.error());
    // Each document on its own: the Windows and the Linux one verify alike. With more than one,
    // each list is headed by its file.
    int status = 0;
    for (const std::string& path : arguments.positional) {
        if (arguments.positional.size() > 1)
            std::cout << path << ":\n";
        auto document = qb::base::read_file(path);
        if (!document) {
            status = failure("Cannot read \"" + path + "\": " + document.error());
            continue;
        }
        auto entries = qb::release::verify_document(*document, *key);
        if (!entries) {
            status = failure(
                arguments.positional.size() > 1 ? path + ": " + entries.error() : entries.error());
            continue;
        }
        for (const auto& entry : *entries)
            std::cout << entry.sha << "  " << entry.size << "  " << entry.name << "\n";
        std::cout << "Signature valid: " << entries->size() << " entries\n";
    }
    return status;
}

int check(const Arguments& arguments)
{
    if (!arguments.options.contains("key") || arguments.options.size() != 1)
        return usage("check needs --key and nothing else");
    if (arguments.positional.size() != 1)
        return usage("check takes exactly one address");
    auto key = qb::release::parse_public_key(arguments.options.at("key"));
    if (!key)
        return failure(key.error());
    // The launcher's own client: the same certificate roots, no redirects and the same time
    // limits, so that the answer is what a player's launcher gets.
    auto client = qb::net::make_client();
    if (!client)
        return failure(client.error());
    const std::string& address = arguments.positional[0];
    auto reports = qb::release::check_served_releases(**client, address, *key);
    std::size_t files = 0;
    std::size_t bad = 0;
    std::size_t refused = 0;
    for (const auto& report : reports) {
        const std::string system(report.document.system);
        std::cout << system << " release (" << report.document.path << "):\n";
        if (!report.failure.empty()) {
            ++refused;
            std::cout << std::flush;
            std::cerr << "quellbrand-release: The " << system << " release at " << address
                      << " cannot be installed: " << report.failure << "\n";
            continue;
        }
        for (const auto& file : report.files) {
            ++files;
            if (file.problem.empty()) {
                std::cout << "ok   " << file.entry.name << "\n";
            } else {
                ++bad;
                std::cout << "BAD  " << file.entry.name << " (" << file.entry.sha << ") of the "
                          << system << " release: " << file.problem << "\n";
            }
        }
    }
    if (bad != 0)
        std::cout << bad << " of " << files
                  << " files differ from their signed release; launchers will fail to install it\n";
    if (bad != 0 || refused != 0)
        return 1;
    std::cout << "Release valid: both signatures and all " << files << " files match\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage("no command given");
    std::string command = argv[1];
    Arguments arguments;
    std::string problem;
    if (!split_arguments(argc, argv, arguments, problem))
        return usage(problem);
    if (command == "keygen")
        return keygen(arguments);
    if (command == "pubkey")
        return pubkey(arguments);
    if (command == "sign")
        return sign(arguments);
    if (command == "verify")
        return verify(arguments);
    if (command == "publish")
        return publish(arguments);
    if (command == "check")
        return check(arguments);
    return usage("unknown command \"" + command + "\"");
}
