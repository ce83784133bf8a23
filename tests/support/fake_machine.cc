// A machine layer for unit tests that need none: every request fails as an empty drive.
// Tests of the floppy driver bring their own (tests/tapeio).
#include "main/diag.h"
#include "tapeio/machine.h"

const char machine_name[] = "TEST";
const char credit_line[] = "test build\n";

int tape_bios(const tape_request&) {
  return 0x60;
}
void tape_bios_retry(const tape_request&) {}
int tape_bios_open(int, int) {
  return 0;
}
void tape_bios_reset() {}
