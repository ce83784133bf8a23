// Placeholder until the adding command is built.
#include "main/commands.h"
#include "main/diag.h"

void add_members(int, char**) { fatal(nullptr, "not built"); }
