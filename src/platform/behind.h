// What the platform's own files share with its write-behind (behind.cc).
#pragma once

#include <cstdint>

// Waits until every file handed to dos_write_behind is finished, its failure kept for
// dos_wait_behind. Returns false when none was pending: then nothing was freed.
bool wait_behind_files();
// The replaced file that the removal before handle's creation kept open (so that its space
// is freed by the close, not by the removal), now the caller's to close; -1 when none.
int take_held_file(int handle);
// The bytes that the disk of handle can surely take: what it has free for everyone, less a
// margin for the file system's own units beside the data. 0 when it cannot be had.
int64_t disk_room(int handle);
// Starts a detached thread that runs body until the process ends; false when the system has
// none to give. The threads of the write-behind and of the reading ahead start here.
bool start_platform_thread(void* (*body)(void*));
// True on a thread that start_platform_thread started.
extern thread_local bool on_platform_thread;
