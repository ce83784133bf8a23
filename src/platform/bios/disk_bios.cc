// The emulated disk BIOS of both machines: interrupt 1Bh of the PC-9801 and interrupt 13h
// of the B-16/J-3100, each decoding its own registers and answering in its own status
// bytes, over the diskette images of drive units 0 to 3 (TARFD0..TARFD3).
#include "platform/bios/disk_bios.h"

#include <array>
#include <memory>
#include <string>

#include "platform/bios/disk_image.h"
#include "platform/dos/environment.h"

namespace {

constexpr int drive_count = 4;

// What the drive holds since the last change of diskettes.
struct drive_state {
  bool looked = false;  // the image has been opened (or found missing) since the last change
  std::unique_ptr<disk_image> image;  // null: the drive is empty
};

std::array<drive_state, drive_count> drives;

// The drive's diskette, opened at the first request after a change; null for an empty drive.
disk_image* diskette_in(int unit) {
  drive_state& drive = drives[unit];
  if (!drive.looked) {
    drive.looked = true;
    std::string variable = "TARFD" + std::to_string(unit);
    const char* path = dos_getenv(variable.c_str());
    auto image = std::make_unique<disk_image>();
    if (path != nullptr && *path != '\0' && open_image(dos_start_path(path).c_str(), image.get())) {
      drive.image = std::move(image);
    }
  }
  return drive.image.get();
}

void fail(bios_registers& regs, uint8_t status) {
  regs.ah = status;
  regs.carry = true;
}

void succeed(bios_registers& regs) {
  regs.ah = 0;
  regs.carry = false;
}

// The status bytes of one machine for the faults of an image request.
struct status_codes {
  uint8_t not_ready;
  uint8_t write_protected;
  uint8_t no_address_mark;
  uint8_t sector_not_found;
  uint8_t data_error;
  bool keeps_d88_codes;  // D88 stores PC-9801 result codes
};

constexpr status_codes nec_codes = {0x60, 0x70, 0xE0, 0xC0, 0xB0, true};
constexpr status_codes ibm_codes = {0x80, 0x03, 0x02, 0x04, 0x10, false};

uint8_t status_byte(const status_codes& codes, image_status status) {
  switch (status) {
    case image_ok:
      return 0;
    case image_not_ready:
      return codes.not_ready;
    case image_protected:
      return codes.write_protected;
    case image_no_address_mark:
      return codes.no_address_mark;
    case image_no_sector:
      return codes.sector_not_found;
    case image_data_error:
    case image_sector_status:
      break;
  }
  return codes.data_error;
}

// The fault that a PC-9801 result code, as a D88 sector keeps it, stands for.
image_status fault_of_d88_code(int code) {
  switch (code) {
    case 0x60:
      return image_not_ready;
    case 0x70:
      return image_protected;
    case 0xC0:
      return image_no_sector;
    case 0xE0:
    case 0xF0:  // no data address mark
      return image_no_address_mark;
    default:
      return image_data_error;
  }
}

// Serves the request from the image and answers in the machine's status bytes.
void serve_request(bios_registers& regs, disk_image& image, const image_request& request,
                   const status_codes& codes) {
  int sector_status = 0;
  image_status outcome = transfer_image(image, request, &sector_status);
  uint8_t status = status_byte(codes, outcome);
  if (outcome == image_sector_status) {
    status = codes.keeps_d88_codes ? static_cast<uint8_t>(sector_status)
                                   : status_byte(codes, fault_of_d88_code(sector_status));
  }
  if (status != 0) return fail(regs, status);
  succeed(regs);
}

// --- PC-9801, interrupt 1Bh ---------------------------------------------------------------

constexpr uint8_t nec_bad_command = 0x40;

// The low nibble of AH is the command (the high bits are the multi-track, MFM and retry
// options); AL is the device type and unit, 80h for high density.
void pc98_disk_bios(bios_registers& regs) {
  int command = regs.ah & 0x0F;
  int unit = regs.al & 0x0F;
  int type = regs.al & 0x70;
  if (command != 0x05 && command != 0x06 && command != 0x07) return fail(regs, nec_bad_command);
  bool known_type = type == 0x10 || type == 0x30 || type == 0x70;
  disk_image* image = known_type && unit < drive_count ? diskette_in(unit) : nullptr;
  if (image == nullptr) return fail(regs, nec_codes.not_ready);
  if (command == 0x07) return succeed(regs);  // recalibrate: the head goes to track 0
  image_request request;
  request.write = command == 0x05;
  request.high_density = (regs.al & 0x80) != 0;
  request.size_code = regs.ch;
  request.cylinder = regs.cl;
  request.head = regs.dh;
  request.sector = regs.dl;
  request.count = regs.bx;
  request.buffer = regs.buffer;
  serve_request(regs, *image, request, nec_codes);
}

// --- B-16/J-3100, interrupt 13h -----------------------------------------------------------

constexpr uint8_t ibm_bad_command = 0x01;

constexpr int table_size_code = 3;
constexpr int table_last_sector = 4;
constexpr uint8_t high_density_head = 0x40;

// The BIOS's own table behind vector 1Eh until a program points it elsewhere.
const uint8_t bios_disk_table[11] = {0xDF, 0x02, 0x25, 0x02, 0x09, 0x2A,
                                     0xFF, 0x50, 0xF6, 0x0F, 0x02};

std::array<const void*, 256> vectors = [] {
  std::array<const void*, 256> table{};
  table[vector_disk_table] = bios_disk_table;
  return table;
}();

// AH 02h reads and 03h writes AL sectors; the sector size code and the last sector number
// of a track come from the table behind vector 1Eh, as the controller is programmed from it.
void ibm_disk_bios(bios_registers& regs) {
  if (regs.ah != 0x02 && regs.ah != 0x03) return fail(regs, ibm_bad_command);
  if (regs.al == 0) return fail(regs, ibm_bad_command);
  disk_image* image = regs.dl < drive_count ? diskette_in(regs.dl) : nullptr;
  if (image == nullptr) return fail(regs, ibm_codes.not_ready);
  const uint8_t* table = static_cast<const uint8_t*>(vectors[vector_disk_table]);
  if (table == nullptr) table = bios_disk_table;
  int size_code = table[table_size_code];
  if (size_code > 3 || regs.cl < 1 || regs.cl + regs.al - 1 > table[table_last_sector]) {
    return fail(regs, ibm_codes.sector_not_found);
  }
  image_request request;
  request.write = regs.ah == 0x03;
  request.high_density = (regs.dh & high_density_head) != 0;
  request.size_code = size_code;
  request.cylinder = regs.ch;
  request.head = regs.dh & ~high_density_head;
  request.sector = regs.cl;
  request.count = static_cast<long>(regs.al) << (7 + size_code);
  request.buffer = regs.buffer;
  serve_request(regs, *image, request, ibm_codes);
}

std::array<bios_handler, 256> handlers = [] {
  std::array<bios_handler, 256> table{};
  table[int_pc98_disk] = pc98_disk_bios;
  table[int_ibm_disk] = ibm_disk_bios;
  return table;
}();

}  // namespace

void bios_interrupt(int number, bios_registers& regs) {
  bios_handler handler = number >= 0 && number < 256 ? handlers[number] : nullptr;
  if (handler == nullptr) return fail(regs, ibm_bad_command);
  handler(regs);
}

bios_handler bios_set_handler(int number, bios_handler handler) {
  bios_handler previous = handlers[number & 0xFF];
  handlers[number & 0xFF] = handler;
  return previous;
}

const void* bios_get_vector(int number) {
  return vectors[number & 0xFF];
}

void bios_set_vector(int number, const void* pointer) {
  vectors[number & 0xFF] = pointer;
}

void bios_change_disks() {
  for (drive_state& drive : drives) {
    drive.looked = false;
    drive.image.reset();
  }
}
