// log_writer <folder> <name> <lines> <rotation size> <ready file> <go file>: writes <lines>
// events "<name> line <n>" to the log in <folder>, as one launcher would, for the log's test of
// two launchers writing at once. It makes <ready file> once its log is open and starts writing
// when <go file> exists (it gives up after a minute), so that two writers start together.

#include "base/path_text.h"
#include "system/log.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 7)
        return 2;
    namespace fs = std::filesystem;
    qb::system::Log log(
        qb::base::path_from_utf8(argv[1]), "--sync", std::strtoull(argv[4], nullptr, 10));
    if (!log.is_open())
        return 3;
    std::ofstream(qb::base::path_from_utf8(argv[5])) << "ready\n";
    fs::path go = qb::base::path_from_utf8(argv[6]);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1); !fs::exists(go);
         std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        if (std::chrono::steady_clock::now() > until)
            return 4;
    }
    long lines = std::strtol(argv[3], nullptr, 10);
    std::string name = argv[2];
    for (long n = 0; n < lines; ++n)
        log.write(name + " line " + std::to_string(n));
    return 0;
}
