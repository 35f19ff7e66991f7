#pragma once

// What the stand-in needs from its system, with every text in UTF-8: its arguments and
// environment as the system handed them over, and the writing of its record.

#include <optional>
#include <string>
#include <vector>

namespace standin {

// The whole argument vector, the program first, as the system splits it.
std::vector<std::string> arguments(int argc, char** argv);

// The value of one environment variable, or none when it is not set.
std::optional<std::string> variable(const char* name);

// The name of every entry of the environment, in the order the system keeps them.
std::vector<std::string> variable_names();

long process_id();

// The current folder, or none when the system cannot say.
std::optional<std::string> current_folder();

// The folder of this program's own executable file.
std::optional<std::string> own_folder();

// Writes `text` to a temporary file beside `path` and puts it in place of `path` in one step,
// so a reader never sees a half-written record. Fails with errno or the last error set.
bool write_atomically(const std::string& path, const std::string& text);

// Whether this process holds a handle of the file at `path`, which it can only have inherited
// from whoever started it. Waits a little where the only way to tell is that the file cannot
// be opened exclusively while the one that started it may still hold it too.
bool holds_file(const std::string& path);

// The text of the last failure.
std::string failure_text();

} // namespace standin
