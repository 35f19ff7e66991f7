// A Linux program that stands in for a new launcher in the hand-over tests. Launchers only take
// programs of their own system as successors, so a shell script cannot be one; this program
// runs the shell script appended to its own file after the marker line, with its own program
// path as $0 and its own arguments, the way the system runs a script that starts with "#!".
// Bytes after the end of a program's file are never loaded, so each test appends a script of
// its own and gets a launcher with its own digest.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    const std::string marker = std::string("\n#qb-script") + "-follows\n";
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
    std::size_t at = bytes.rfind(marker);
    if (at == std::string::npos) {
        std::fputs("script_launcher: no script follows this program\n", stderr);
        return 125;
    }
    std::string script = bytes.substr(at + marker.size());
    std::vector<char*> arguments
        = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), script.data()};
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv("/bin/sh", arguments.data());
    std::perror("script_launcher: /bin/sh");
    return 126;
}
