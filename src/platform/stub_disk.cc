// Placeholder until the disk services are built: every query fails.
#include <cerrno>

#include "platform/dos.h"

int dos_stat(const char*, file_status*) { errno = ENOENT; return -1; }
bool dos_is_device(const char*) { return false; }
int dos_mkdir(const char*) { errno = ENOSYS; return -1; }
// Unlike dos_stat and dos_mkdir, this leaves errno as it was.
int dos_set_time(const char*, int32_t) { return -1; }
int dos_set_readonly(const char*, bool) { return -1; }
// search is cleared even on failure, so that found keeps no stale pointer.
int dos_find_first(const char*, int, find_data* found) { found->search = nullptr; return -1; }
int dos_find_next(find_data*) { return -1; }
void dos_find_close(find_data*) {}
