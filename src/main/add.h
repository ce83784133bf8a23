// The pieces of the adding command (-c, -r) that stand on their own: how a disk path
// becomes a member name, and adding one path. add_members (commands.h) drives them.
#pragma once

// Rewrites path in place into the form member names take: a separating backslash becomes
// "/", an ASCII capital the small letter; Shift-JIS pairs pass unchanged. Never lengthens.
char* fold_path(char* path);

// Adds one disk path, recursively for a directory: opened as typed (separators as "/"),
// named after its folded form, or after alias when a list file gave one (alias may be
// null). Diagnoses what it cannot add and goes on; never ends the run itself, except
// through the archive stream.
void add_path(const char* path, const char* alias);
