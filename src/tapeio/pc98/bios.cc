// The PC-9801 machine layer: disk BIOS interrupt 1Bh, which takes the device type and unit
// in AL, the byte count in BX and the buffer in ES:BP.
#include "platform/bios/disk_bios.h"
#include "tapeio/machine.h"

namespace {

constexpr uint8_t command_read = 0x56;
constexpr uint8_t command_write = 0x55;
constexpr uint8_t command_recalibrate = 0x07;

}  // namespace

int tape_bios(const tape_request& request) {
  bios_registers regs;
  regs.ah = request.operation == tape_op_write ? command_write : command_read;
  regs.al = static_cast<uint8_t>(request.unit);
  regs.bx = static_cast<uint16_t>(request.count);
  regs.ch = static_cast<uint8_t>(request.sector_code);
  regs.cl = static_cast<uint8_t>(request.cylinder);
  regs.dh = static_cast<uint8_t>(request.head);
  regs.dl = static_cast<uint8_t>(request.sector);
  regs.buffer = request.buffer;
  bios_interrupt(int_pc98_disk, regs);
  return regs.carry ? regs.ah : 0;
}

// A failed seek leaves the controller unsure of the head's cylinder: start again from 0.
void tape_bios_retry(const tape_request& failed) {
  bios_registers regs;
  regs.ah = command_recalibrate;
  regs.al = static_cast<uint8_t>(failed.unit);
  bios_interrupt(int_pc98_disk, regs);
}

int tape_bios_open(int, int) {
  bios_change_disks();
  return 0;
}

void tape_bios_reset() {}
