// The disk BIOS of the two machines, for a machine that has none: requests in registers, as
// the floppy driver's machine layers issue them, served from the diskette images named by
// TARFD0..TARFD3. Only the machine layers call this; the device layer above them never
// knows that an image exists.
#pragma once

#include <cstdint>

// The registers of one software interrupt. Far pointers are flat addresses here.
struct bios_registers {
  uint8_t ah = 0;
  uint8_t al = 0;
  uint16_t bx = 0;  // interrupt 1Bh: the byte count
  uint8_t ch = 0;
  uint8_t cl = 0;
  uint8_t dh = 0;
  uint8_t dl = 0;
  uint16_t bp = 0;
  void* buffer = nullptr;  // ES:BX (interrupt 13h) or ES:BP (interrupt 1Bh)
  bool carry = false;      // set by the BIOS on failure, with the status in AH
};

constexpr int int_pc98_disk = 0x1B;      // PC-9801 disk BIOS
constexpr int int_ibm_disk = 0x13;       // B-16/J-3100 disk BIOS
constexpr int vector_disk_table = 0x1E;  // far pointer to the diskette parameter table

// Issues a software interrupt: the handler installed for the number runs on the registers.
// Interrupts without a handler fail with carry set and AH 01h.
void bios_interrupt(int number, bios_registers& regs);

using bios_handler = void (*)(bios_registers& regs);
// Installs a handler for an interrupt and returns the previous one (a test hooks the disk
// BIOS this way, as a resident program would). At start, 1Bh and 13h are the emulated BIOS.
bios_handler bios_set_handler(int number, bios_handler handler);

// The far pointer held in an interrupt vector, as a data pointer (vector 1Eh: the diskette
// parameter table the interrupt 13h BIOS reads; at start it points at the BIOS's own table).
const void* bios_get_vector(int number);
void bios_set_vector(int number, const void* pointer);

// The diskette in any drive may have been changed (a new volume is being opened): every
// image is opened anew at its next request.
void bios_change_disks();
