// Placeholder until extraction and comparison are built.
#include "main/commands.h"
#include "main/diag.h"

void extract_members(char**) { fatal(nullptr, "not built"); }
void compare_members(char**) { fatal(nullptr, "not built"); }
const char* relative_name(const char* name) { return name; }
