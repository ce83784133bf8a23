// Placeholder until the listing and the member selection are built.
#include "main/commands.h"
#include "main/diag.h"
#include "main/select.h"

void list_archive(char**) { fatal(nullptr, "not built"); }
void skip_member() {}
int selected(const char*, char**) { return 1; }
int match_name(const char*, const char*) { return 0; }
bool argument_matched(int) { return false; }
void report_unmatched(char**) {}
