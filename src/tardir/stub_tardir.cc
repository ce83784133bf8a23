// Placeholder until the header block and the configuration file are built.
#include "main/diag.h"
#include "tardir/config.h"
#include "tardir/header.h"

// Answers with fixed values and looks into no block: sums and numbers are 0, lookups find nothing,
// and read_header ends the run.
uint16_t header_sum(const tar_block*) { return 0; }
int64_t read_octal(const tar_block*, int, int64_t) { return 0; }
// The name is emptied so the caller gets a terminated string along with 'e'; info stays as it was.
int decode_header(char* name, member_info*, const tar_block*) { name[0] = 0; return 'e'; }
int read_header(char*, member_info*, const tar_block*) { fatal(nullptr, "Check sum error"); }
void make_header(tar_block*, const char*, const member_info*, int) {}
int is_end_block(const tar_block*) { return 1; }
char* append_slash(char* path) { return path; }
const char* dev_lookup(const char*) { return nullptr; }
int open_config(const char*) { return -1; }
bool config_name_equal(const char*, const char*) { return false; }
bool has_prefix(const char*, const char*) { return false; }
