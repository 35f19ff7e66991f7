#pragma once

// Launchers that run a shell script, for the hand-over tests on Linux: the stand-in program
// (support/script_launcher/) with the script appended after its marker line. The build names the
// program in QB_SCRIPT_LAUNCHER.

#include "temp_folder.h"

#include <string>
#include <string_view>

namespace qb::test {

inline std::string script_launcher(std::string_view script)
{
    return read_file(QB_SCRIPT_LAUNCHER) + "\n#qb-script-follows\n" + std::string(script);
}

} // namespace qb::test
