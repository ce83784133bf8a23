// Placeholder until the commands are built.
#include "main/commands.h"
#include "main/diag.h"
#include "main/select.h"

// Each command only passes fatal a fixed message, whatever its arguments; the selection functions
// ignore theirs too and keep no state.
void list_archive(char**) { fatal(nullptr, "not built"); }
void extract_members(char**) { fatal(nullptr, "not built"); }
void compare_members(char**) { fatal(nullptr, "not built"); }
void add_members(int, char**) { fatal(nullptr, "not built"); }
void skip_member() {}
const char* relative_name(const char* name) { return name; }
// Selects every name, even when file arguments are given that differ from it.
int selected(const char*, char**) { return 1; }
int match_name(const char*, const char*) { return 0; }
bool argument_matched(int) { return false; }
void report_unmatched(char**) {}
