// The device configuration file "_tar": named floppy geometries and the default archive.
// Asked by the command line (".DEFAULT") and by the floppy driver (geometries).
#pragma once

// The value of the first entry named name (ASCII letters without regard to case), or of the
// first entry of the file when name is null. A new copy that lives for the run; null when no
// file is found or no entry matches.
const char* dev_lookup(const char* name);
// Opens the first candidate of the search order (TAR, the current directory, the PATH
// elements) for reading. Returns a handle or -1.
int open_config(const char* file_name);
// True when an entry's name and a looked-up name are the same name.
bool config_name_equal(const char* entry_name, const char* name);
// True when text begins with every byte of prefix.
bool has_prefix(const char* text, const char* prefix);
