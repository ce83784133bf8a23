// Member selection by file arguments: names, directories above a member, and patterns in
// a DOS-like wildcard language. Used by the listing, extraction and comparison.
#pragma once

// Starts a run's selection over the file arguments (null-ended): every matched flag clear.
// A command calls it before its walk over the archive; selected and report_unmatched also
// start afresh by themselves when they are handed a list they have not seen.
void begin_selection(char** files);
// 1 when the file arguments (null-ended) select the name (no arguments select everything),
// else 0. Sets the matched flag of the first argument that selects it.
int selected(const char* name, char** files);
// 1 match, 0 no match, -1 malformed pattern. Takes any bytes; never reads past either
// terminating zero byte.
int match_name(const char* name, const char* pattern);
// Reports every file argument whose flag stayed clear with "not in archive", in order.
void report_unmatched(char** files);
