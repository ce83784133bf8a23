// Placeholder until the archive stream is built.
#include "archio/archio.h"
#include "main/diag.h"

// Opening an archive ends in fatal, which must not return since no value follows it; the other
// entries touch no data and give neutral answers.
int open_arch(const char*) { fatal(nullptr, "archive stream not built"); }
int read_arch(int64_t, char**) { return 0; }
int alloc_arch(int, char**) { return 0; }
int write_arch(int count) { return count; }
int seek_arch(int) { return -1; }
int close_arch() { return 0; }
int open_medium(const char*, int) { return -1; }
bool crosses_dma_boundary(const void*, long) { return false; }
void make_volume_header(tar_block*) {}
// No volume matches -1, as volume numbers count up from 1.
int volume_label_number(const char*) { return -1; }
void note_volume(const char*, const member_info*) {}
bool is_open_archive(const char*) { return false; }
