// Placeholder until the rules land.
#include "platform/path_rules.h"
namespace qb { bool is_windows_absolute(std::string_view) { return false; } }
