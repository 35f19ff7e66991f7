// quellbrand-devhost: a development host web service for the launcher, on 127.0.0.1 only.
//
// It serves the launcher page (the same compiled-in files the launcher embeds), the host web
// API with a simulated match server, development sign-in without Discord, a signed release for
// Windows and one for Linux (each with its own launcher, the same client and archives), and
// fault switches. See docs/operator.md.

#include "base/files.h"
#include "host.h"
#include "release.h"
#include "routes.h"
#include "system/executable_path.h"
#include "update/release_document.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <httplib.h>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace qb;

constexpr int k_default_port = 8642;

constexpr const char* k_usage = R"(usage: quellbrand-devhost [options]

Listens on 127.0.0.1 only.

  --port N            port to listen on (default 8642; 0 picks a free one)
  --launcher FILE     the Linux launcher, published in the Linux release
                      (default: ../../quellbrand from this program's folder)
  --windows-launcher FILE
                      the Windows launcher, published in the Windows release and
                      offered for download (default: ../../../windows/quellbrand.exe
                      from this program's folder when it exists, else the Linux one)
  --client FILE       game client executable to publish
                      (default: ../standin_client/bf_client_standin from this program's folder)
  --archives DIR      archives to publish (default: a few generated sample .rfa files)
  --key FILE          private key that signs the release (default: the development key)
  --state DIR         folder for the signed release and generated archives (kept);
                      default: a temporary folder removed at exit
  --allow-origin O    another origin allowed to call the API (the launcher page's own
                      origins always are)
  --admin NAME        a player name with host rights (repeatable); without it the first
                      player who signs in gets them
  --round-seconds N   length of a simulated round (default 120)
  --offline           start with the match server down
  --no-oauth          start with Discord sign-in not configured
  --no-discord        start with Discord unavailable (Play stays disabled)
  --slow-ms N         hold back every answer N milliseconds
  --fail STATUS       answer every request with STATUS (400 to 599)
  --quiet             no request log
)";

struct Options {
    int port = k_default_port;
    fs::path launcher, windows_launcher, client, archives, key, state;
    bool quiet = false;
    devhost::HostOptions host;
    devhost::RouteOptions routes;
};

// Ends the program through `std::exit`, which does not destroy the locals of the calling
// functions. Once `main` has made a temporary folder, failures must go through its `give_up`
// instead, or the folder stays behind.
[[noreturn]] void stop(const std::string& text)
{
    std::cerr << "quellbrand-devhost: " << text << "\n";
    std::exit(1);
}

unsigned long whole(const std::string& option, const std::string& text, unsigned long high)
{
    char* end = nullptr;
    // `strtoul` reports overflow through errno and does not clear it, so an older value would look
    // like a failure here.
    errno = 0;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // `strtoul` stops at the first character it cannot use, so `12x` gives 12 with `end` on the
    // `x`. It also accepts a minus sign and wraps: with a 64-bit long, `-18446744073709551615`
    // would come out as 1 and pass the range check.
    if (text.empty() || *end != '\0' || errno != 0 || value > high || text[0] == '-')
        stop(option + " needs a whole number from 0 to " + std::to_string(high));
    return value;
}

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                stop(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            std::cout << k_usage;
            std::exit(0);
        } else if (option == "--port") {
            options.port = static_cast<int>(whole(option, value(), 65535));
        } else if (option == "--launcher") {
            options.launcher = value();
        } else if (option == "--windows-launcher") {
            options.windows_launcher = value();
        } else if (option == "--client") {
            options.client = value();
        } else if (option == "--archives") {
            options.archives = value();
        } else if (option == "--key") {
            options.key = value();
        } else if (option == "--state") {
            options.state = value();
        } else if (option == "--allow-origin") {
            options.routes.origins.push_back(value());
        } else if (option == "--admin") {
            options.host.admins.push_back(value());
        } else if (option == "--round-seconds") {
            unsigned long seconds = whole(option, value(), 86400);
            if (seconds == 0)
                stop("--round-seconds must be at least 1");
            options.host.round_length = std::chrono::seconds(seconds);
        } else if (option == "--offline") {
            options.host.faults.offline = true;
        } else if (option == "--no-oauth") {
            options.host.faults.oauth = false;
        } else if (option == "--no-discord") {
            options.host.faults.discord = false;
        } else if (option == "--slow-ms") {
            options.host.faults.slow_ms = static_cast<unsigned>(whole(option, value(), 600000));
        } else if (option == "--fail") {
            auto status = whole(option, value(), 599);
            if (status < 400)
                stop("--fail needs a status from 400 to 599");
            options.host.faults.fail = static_cast<unsigned>(status);
        } else if (option == "--quiet") {
            options.quiet = true;
        } else {
            stop("unknown option " + option + "\n" + k_usage);
        }
    }
    options.routes.log = !options.quiet;
    return options;
}

// Deterministic filler, so that the sample archives have the same digests on every run and
// a launcher that already holds them downloads nothing.
std::string sample_archive(const std::string& name, std::size_t size)
{
    std::string bytes = "QBRFA development sample: " + name + "\n";
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    // Mixing in the name gives each archive its own filler. The cast keeps a byte above 127 from
    // being sign-extended, which would make the digest depend on the platform's `char`.
    for (char c : name)
        state = (state ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    while (bytes.size() < size) {
        // One xorshift step for each byte. The shifts and their order fix the sequence, so
        // changing one of them changes the digests of the samples.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes.push_back(static_cast<char>(state & 0xff));
    }
    return bytes;
}

Result<fs::path> make_sample_archives(const fs::path& state)
{
    fs::path folder = state / "archives";
    struct Sample {
        const char* name;
        std::size_t size;
    };
    for (const Sample& sample : {Sample {"quellbrand_base.rfa", std::size_t {96} * 1024},
             Sample {"quellbrand_sounds.rfa", std::size_t {24} * 1024},
             Sample {"maps/el_alamein_night.rfa", std::size_t {48} * 1024}}) {
        fs::path path = folder / sample.name;
        std::error_code error;
        // Made for each file, because one sample sits in a `maps` subfolder. A folder that already
        // exists is not an error, so a kept state folder can be used again.
        fs::create_directories(path.parent_path(), error);
        if (error)
            return fail("cannot create " + path.parent_path().string() + ": " + error.message());
        QB_TRY(release::write_file_atomically(path, sample_archive(sample.name, sample.size)));
    }
    return folder;
}

Result<fs::path> beside_program(const fs::path& relative)
{
    fs::path program = QB_TRY(system::executable_path());
    return (program.parent_path() / relative).lexically_normal();
}

Result<release::PrivateKey> signing_key(const fs::path& requested)
{
    fs::path path = requested;
#ifdef QB_DEV_KEY_FILE
    if (path.empty() && base::is_existing_file(QB_DEV_KEY_FILE))
        path = QB_DEV_KEY_FILE;
#endif
    if (!path.empty())
        return release::PrivateKey::load(path);
    // Without any key the release can still be served, but only a launcher built with this
    // run's public key accepts it; say so plainly.
    std::cerr << "quellbrand-devhost: no --key and no development key found; signing with a "
                 "key made for this run only\n";
    return release::PrivateKey::generate();
}

// The Windows launcher when none is named: the cross-built quellbrand.exe of the Windows build
// tree beside this build tree (build/windows beside build/dev), and where there is none, the
// Linux launcher, so that the host serves a whole release either way.
Result<fs::path> default_windows_launcher(const fs::path& linux_launcher)
{
    fs::path cross_built = QB_TRY(beside_program("../../../windows/quellbrand.exe"));
    return base::is_existing_file(cross_built) ? cross_built : linux_launcher;
}

Result<devhost::Published> publish(Options& options, const fs::path& state)
{
    for (auto [path, relative] : {std::pair {&options.launcher, "../../quellbrand"},
             std::pair {&options.client, "../standin_client/bf_client_standin"}}) {
        if (!path->empty())
            continue;
        *path = QB_TRY(beside_program(relative));
    }
    if (!base::is_existing_file(options.launcher))
        return fail(
            "no launcher executable at " + options.launcher.string() + "; pass --launcher FILE");
    if (options.windows_launcher.empty())
        options.windows_launcher = QB_TRY(default_windows_launcher(options.launcher));
    if (!base::is_existing_file(options.windows_launcher))
        return fail("no launcher executable at " + options.windows_launcher.string()
            + "; pass --windows-launcher FILE");
    if (!base::is_existing_file(options.client))
        return fail("no client executable at " + options.client.string() + "; pass --client FILE");
    fs::path archives = options.archives;
    if (archives.empty()) {
        archives = QB_TRY(make_sample_archives(state));
    }

    release::PrivateKey key = QB_TRY(signing_key(options.key));
    // The two documents differ in their launcher entry only, which stands first; the client and
    // the archives are read once and served once for both.
    std::vector<release::SourceFile> linux_files
        = QB_TRY(release::collect_release(options.launcher, options.client, archives));
    std::vector<release::SourceFile> windows_files = linux_files;
    windows_files[0] = QB_TRY(
        release::describe_file(std::string(update::k_launcher_entry), options.windows_launcher));

    devhost::Published published;
    struct Release {
        const update::ReleaseDocument& document;
        const std::vector<release::SourceFile>& files;
        const char* state_name;
    };
    for (const Release& item :
        {Release {update::k_windows_release_document, windows_files, "release.json"},
            Release {update::k_linux_release_document, linux_files, "release-linux-x86_64.json"}}) {
        std::vector<update::File> entries;
        for (const auto& file : item.files) {
            entries.push_back(file.entry);
            published.files.emplace(file.entry.sha, file.path);
        }
        std::string document = QB_TRY(release::sign_document(entries, key));
        QB_TRY(release::write_file_atomically(state / item.state_name, document));
        published.documents.emplace(std::string(item.document.path), std::move(document));
    }
    published.launcher = options.windows_launcher;
    std::cerr << "quellbrand-devhost: releases of " << linux_files.size() << " files in "
              << state.string() << " (Windows launcher " << options.windows_launcher.string()
              << "), public key " << release::to_hex(key.public_key()) << "\n";
    return published;
}

} // namespace

int main(int argc, char** argv)
{
    Options options = parse_options(argc, argv);

    // Remembered now, because `options.state` is filled in just below and then no longer tells
    // whether the folder may be deleted.
    bool temporary = options.state.empty();
    if (temporary) {
        // `mkdtemp` replaces the six X characters in place, so the string must be writable and
        // afterwards holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "quellbrand-devhost-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            stop("cannot create a temporary folder: " + std::string(std::strerror(errno)));
        options.state = pattern;
    } else {
        std::error_code error;
        fs::create_directories(options.state, error);
        if (error)
            stop("cannot create " + options.state.string() + ": " + error.message());
    }
    // Removes only a folder made by this run; one given with `--state` is kept.
    auto cleanup = [&] {
        if (temporary) {
            std::error_code ignored;
            fs::remove_all(options.state, ignored);
        }
    };
    auto give_up = [&](const std::string& text) {
        cleanup();
        stop(text);
    };

    auto published = publish(options, options.state);
    if (!published)
        give_up(published.error());

    // Signals are taken by one thread with sigwait, so that stopping the server happens in
    // ordinary code rather than in a signal handler. The mask is set before any thread starts
    // so that every server thread inherits it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that closes its connection early then causes a failed write instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // The routes keep references to `host` and `*published`, so both must outlive `server`. Being
    // declared earlier, they are destroyed after it.
    devhost::Host host(options.host);
    httplib::Server server;
    // cpp-httplib writes an answer's head and body separately; without this, every answer on a
    // kept-alive connection after the first waits about 40 ms for the client's delayed ACK, and
    // the page's polls and the launcher's downloads would measure that wait, not the launcher.
    server.set_tcp_nodelay(true);
    devhost::install_routes(server, host, *published, options.routes);

    // Binding is separate from listening so that a taken port is reported before the waiter
    // starts, and so that the line printed below names the real port when 0 was asked for.
    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        if (port < 0)
            give_up("cannot listen on 127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        give_up("cannot listen on 127.0.0.1:" + std::to_string(port));
    }

    // Blocks until one of the masked signals arrives. `stop` then makes `listen_after_bind` return
    // in `main`, which goes on to the cleanup.
    std::thread waiter([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
    // Not joined, because the thread would still sit in `sigwait` if listening ended without a
    // signal.
    waiter.detach();

    std::printf("quellbrand-devhost: listening on http://127.0.0.1:%d\n", port);
    // Output to a pipe is buffered, so without the flush a script waiting for the port would not
    // see the line while the server runs.
    std::fflush(stdout);
    server.listen_after_bind();
    cleanup();
    return 0;
}
