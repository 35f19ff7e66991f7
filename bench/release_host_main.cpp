// bench_release_host <private key PEM> <port file> [--rate BYTES_PER_SECOND] <name>=<path>...
//
// Serves the listed files as one release signed with the given key on 127.0.0.1, writes the
// port to <port file> once it listens, and runs until SIGINT or SIGTERM. With --rate, each
// connection sends file content at no more than that many bytes a second.

#include "../tests/support/release_host.h"
#include "base/files.h"

#include <csignal>
#include <cstdio>
#include <string>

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
    // Blocked before any thread starts, so that only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    qb::test::ReleaseHost host(qb::test::SigningKey::from_pem_file(argv[1]));
    int first = 3;
    if (argc > 4 && std::string(argv[3]) == "--rate") {
        host.limit_rate(std::stoull(argv[4]));
        first = 5;
    }
    for (int i = first; i < argc; ++i) {
        std::string mapping = argv[i];
        auto equals = mapping.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "not name=path: %s\n", argv[i]);
            return 2;
        }
        host.publish_file(mapping.substr(0, equals), mapping.substr(equals + 1));
    }
    // The benchmark script polls for the port file, so it must never see it half-written.
    auto written = qb::base::write_file_atomically(
        argv[2], std::to_string(host.port()) + "\n", qb::base::k_public_file_permissions);
    if (!written) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], written.error().c_str());
        return 1;
    }
    int received = 0;
    sigwait(&stop, &received);
    return 0;
}
