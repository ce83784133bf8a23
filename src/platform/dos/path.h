// DOS paths to Linux paths, inside the platform layer only. Every call that hands a path to
// Linux takes it from to_linux_path, which is where the host's character set is applied.
#pragma once

#include <string>

// A separating backslash (not the trail byte of a Shift-JIS pair) becomes "/"; nothing else
// changes (Linux has no drive letters: a prefix "a:" is part of the name).
std::string to_slash_path(const char* path);
// to_slash_path in the host's character set (to_host_name): the path to give to Linux.
std::string to_linux_path(const char* path);
