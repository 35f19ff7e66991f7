// quellbrand-release: the host operator's key and signing tool.
//
//   quellbrand-release keygen <private-key-file>
//   quellbrand-release pubkey <private-key-file>
//   quellbrand-release sign --key <file> --launcher <exe> --client <exe> --archives <folder>
//                           --out <document>
//   quellbrand-release verify --key <public hex or file> <document>
//   quellbrand-release publish --key <file> --launcher <exe> --client <exe> --archives <folder>
//                              --out <folder>
//   quellbrand-release check --key <public hex or file> <address>
//
// Exit status: 0 on success, 1 when the work failed, 2 for a wrong command line.

#include "base/files.h"
#include "net/http.h"
#include "release.h"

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
      "  quellbrand-release sign --key <private-key-file> --launcher <exe> --client <exe>\n"
      "                          --archives <folder> --out <document>\n"
      "  quellbrand-release verify --key <public-key-hex-or-file> <document>\n"
      "  quellbrand-release publish --key <private-key-file> --launcher <exe> --client <exe>\n"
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

// The signing key and the release's files, from the options that `sign` and `publish` share.
struct SigningInput {
    std::optional<qb::release::PrivateKey> key;
    std::vector<qb::release::SourceFile> files;
};

int read_signing_input(const char* command, const Arguments& arguments, SigningInput& input)
{
    const char* required[] = {"key", "launcher", "client", "archives", "out"};
    for (const char* name : required) {
        if (!arguments.options.contains(name))
            return usage(std::string(command) + " needs --" + name);
    }
    if (arguments.options.size() != std::size(required) || !arguments.positional.empty())
        return usage(
            std::string(command) + " takes only --key, --launcher, --client, --archives and --out");
    auto key = qb::release::PrivateKey::load(arguments.options.at("key"));
    if (!key)
        return failure(key.error());
    auto files = qb::release::collect_release(arguments.options.at("launcher"),
        arguments.options.at("client"), arguments.options.at("archives"));
    if (!files)
        return failure(files.error());
    input.key = std::move(key).value();
    input.files = std::move(files).value();
    return 0;
}

int sign(const Arguments& arguments)
{
    SigningInput input;
    if (int status = read_signing_input("sign", arguments, input); status != 0)
        return status;
    std::vector<qb::update::File> entries;
    entries.reserve(input.files.size());
    for (const auto& file : input.files)
        entries.push_back(file.entry);
    auto document = qb::release::sign_document(entries, *input.key);
    if (!document)
        return failure(document.error());
    auto written = qb::release::write_file_atomically(arguments.options.at("out"), *document);
    if (!written)
        return failure(written.error());
    std::cout << "Signed " << entries.size() << " entries with public key "
              << qb::release::to_hex(input.key->public_key()) << "\n";
    return 0;
}

int publish(const Arguments& arguments)
{
    SigningInput input;
    if (int status = read_signing_input("publish", arguments, input); status != 0)
        return status;
    std::filesystem::path folder = arguments.options.at("out");
    auto summary = qb::release::publish_release(input.files, *input.key, folder);
    if (!summary)
        return failure(summary.error());
    std::cout << "Published " << summary->entries << " entries signed with public key "
              << qb::release::to_hex(input.key->public_key()) << " to " << folder.string() << " ("
              << summary->written << " files written, " << summary->kept << " already there)\n";
    return 0;
}

int verify(const Arguments& arguments)
{
    if (!arguments.options.contains("key") || arguments.options.size() != 1)
        return usage("verify needs --key and nothing else");
    if (arguments.positional.size() != 1)
        return usage("verify takes exactly one document");
    auto key = qb::release::parse_public_key(arguments.options.at("key"));
    if (!key)
        return failure(key.error());
    auto document = qb::base::read_file(arguments.positional[0]);
    if (!document)
        return failure("Cannot read \"" + arguments.positional[0] + "\": " + document.error());
    auto entries = qb::release::verify_document(*document, *key);
    if (!entries)
        return failure(entries.error());
    for (const auto& entry : *entries)
        std::cout << entry.sha << "  " << entry.size << "  " << entry.name << "\n";
    std::cout << "Signature valid: " << entries->size() << " entries\n";
    return 0;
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
    auto report = qb::release::check_served_release(**client, address, *key);
    if (!report)
        return failure("The release at " + address + " cannot be installed: " + report.error());
    std::size_t bad = 0;
    for (const auto& file : *report) {
        if (file.problem.empty()) {
            std::cout << "ok   " << file.entry.name << "\n";
        } else {
            ++bad;
            std::cout << "BAD  " << file.entry.name << " (" << file.entry.sha
                      << "): " << file.problem << "\n";
        }
    }
    if (bad != 0) {
        std::cout << bad << " of " << report->size()
                  << " files differ from the signed release; launchers will fail to install it\n";
        return 1;
    }
    std::cout << "Release valid: the signature and all " << report->size() << " files match\n";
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
