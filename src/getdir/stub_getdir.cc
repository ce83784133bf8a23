// Placeholder until the directory walk is built.
#include "getdir/getdir.h"

dir_entry* read_dir(const char*) { return nullptr; }
dir_entry* sort_entries(dir_entry* list) { return list; }
void free_entries(dir_entry*) {}
