// Placeholder until the machine layer is built.
#include "tapeio/machine.h"

int tape_bios(const tape_request&) { return 0x60; }
void tape_bios_retry(const tape_request&) {}
void tape_bios_geometry(int, int) {}
