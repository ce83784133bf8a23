// DOS paths to Linux paths, inside the platform layer only.
#pragma once

#include <string>

// A separating backslash (not the trail byte of a Shift-JIS pair) becomes "/"; nothing else
// changes (Linux has no drive letters: a prefix "a:" is part of the name).
std::string to_linux_path(const char* path);
