// Stands in for the system's web browser in the window tests: the test registers it as the
// handler of https addresses, and it appends the address it was started with to the file named
// by QB_OPENED_RECORD, one line each.

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* record = std::getenv("QB_OPENED_RECORD");
    if (!record || argc < 2)
        return 2;
    std::FILE* file = std::fopen(record, "ab");
    if (!file)
        return 1;
    std::fprintf(file, "%s\n", argv[1]);
    std::fclose(file);
    return 0;
}
