// Placeholder until the floppy driver is built: every drive is empty.
#include "platform/dos.h"
#include "tapeio/tapeio.h"

int tape_open(const char*) { dos_set_error(0); return -1; }
long tape_read(void*, long) { return 0; }
long tape_write(const void*, long) { return 0; }
int tape_seek(long) { return 0; }
int tape_close() { return 0; }
