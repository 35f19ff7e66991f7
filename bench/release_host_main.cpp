// bench_release_host <private key PEM> <port file> [--rate BYTES_PER_SECOND]
//                    [--cut-at-90-percent NAME TIMES] <name>=<path>...
//
// Serves the listed files as one release signed with the given key on 127.0.0.1, writes the
// port to <port file> once it listens, and runs until SIGINT or SIGTERM. With --rate, each
// connection sends file content at no more than that many bytes a second. With
// --cut-at-90-percent, the first TIMES requests of the entry NAME are cut after 90 % of its
// bytes (a request that asks from there on gets its head and nothing more). On SIGUSR1 it
// writes "<name> <bytes sent>" for every entry to <port file>.sent, so a benchmark can tell
// how much of a file each run fetched.

#include "../tests/support/release_host.h"
#include "base/files.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

bool write_atomically(const std::string& path, const std::string& text)
{
    // The benchmark script polls for these files, so it must never see one half-written.
    auto written = qb::base::write_file_atomically(path, text, qb::base::k_public_file_permissions);
    if (!written)
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), written.error().c_str());
    return static_cast<bool>(written);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <private key PEM> <port file> <name>=<path>...\n", argv[0]);
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGUSR1);
    // Blocked before any thread starts, so that only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    qb::test::ReleaseHost host(qb::test::SigningKey::from_pem_file(argv[1]));
    const std::string port_file = argv[2];
    std::string cut_name;
    std::size_t cut_times = 0;
    int first = 3;
    for (;;) {
        std::string option = first < argc ? argv[first] : "";
        if (option == "--rate" && first + 1 < argc) {
            host.limit_rate(std::stoull(argv[first + 1]));
            first += 2;
        } else if (option == "--cut-at-90-percent" && first + 2 < argc) {
            cut_name = argv[first + 1];
            cut_times = std::stoull(argv[first + 2]);
            first += 3;
        } else {
            break;
        }
    }
    for (int i = first; i < argc; ++i) {
        std::string mapping = argv[i];
        auto equals = mapping.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "not name=path: %s\n", argv[i]);
            return 2;
        }
        std::string name = mapping.substr(0, equals);
        std::string sha = host.publish_file(name, mapping.substr(equals + 1));
        if (name == cut_name)
            host.fault(sha, qb::test::Fault::cut_at_90_percent, cut_times);
    }
    if (!write_atomically(port_file, std::to_string(host.port()) + "\n"))
        return 1;
    for (;;) {
        int received = 0;
        sigwait(&stop, &received);
        if (received != SIGUSR1)
            return 0;
        std::string sent;
        for (const auto& entry : host.entries())
            sent += entry.name + " " + std::to_string(host.bytes_sent_for(entry.sha)) + "\n";
        if (!write_atomically(port_file + ".sent", sent))
            return 1;
    }
}
