// Placeholder until the name mapping and the file data are built.
#include <cstring>

#include "files/dos_name.h"
#include "files/file_data.h"

void map_name(char* buffer, const char* member, int) { std::strcpy(buffer, member); }
void form_dos_name(char* out, const char* name, int) { std::strcpy(out, name); }
const char* sjis_cut(const char*, const char*, int) { return nullptr; }
bool unique_dos_name(char*, const char*, int) { return false; }
const char* find_mapping(const char*, int) { return nullptr; }
bool name_handed_out(const char*) { return false; }
void remember_mapping(const char*, const char*, int) {}
bool is_device(const char*) { return false; }
// Zero is the end-of-file result, so a reading loop stops at once with its buffer untouched.
int read_data(int, char*, int) { return 0; }
// Reports the full count as taken though nothing reaches the handle, so callers see no short
// write.
int write_data(int, const char*, int count) { return count; }
// 1 stands for a difference, returned here even when count is 0.
int compare_data(int, const char*, int) { return 1; }
int64_t text_size(int) { return 0; }
