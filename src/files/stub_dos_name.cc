// Placeholder until the name mapping is built.
#include <cstring>

#include "files/dos_name.h"

// Copies the name unchanged whatever the flag, so buffer must hold the member name and its
// terminating null.
void map_name(char* buffer, const char* member, int) { std::strcpy(buffer, member); }
void form_dos_name(char* out, const char* name, int) { std::strcpy(out, name); }
// Null means the text fits the limit, so long names go uncut too.
const char* sjis_cut(const char*, const char*, int) { return nullptr; }
bool unique_dos_name(char*, const char*, int) { return false; }
const char* find_mapping(const char*, int) { return nullptr; }
bool name_handed_out(const char*) { return false; }
void remember_mapping(const char*, const char*, int) {}
bool is_device(const char*) { return false; }
