// Where the diskette image formats keep their fields: header sizes, the offsets of fields,
// identification texts, the sizes of track tables and their entries, and the codes the
// formats write. Read by the image formats beside disk_image.cc and written by the image
// helper (tools/fdimage.cc), so that both go by one description. Numbers are little-endian.
// What a reader refuses as a lie (size limits and the like) stays with its format.
#pragma once

#include <cstdint>

// The device type that FDI headers and NFD sector entries carry (FDI writers vary its 40h
// and 80h bits).
constexpr uint8_t device_type_2hd = 0x90;
constexpr uint8_t device_type_144 = 0x30;
constexpr uint8_t device_type_2dd = 0x10;

// FDI: eight 32-bit header words, then the sectors in track order from the header size on.
constexpr int fdi_header_words = 8;
constexpr int fdi_drive_type_offset = 4;  // the word before it is zero
constexpr int fdi_header_size_offset = 8;
constexpr int fdi_data_size_offset = 12;
constexpr int fdi_sector_length_offset = 16;
constexpr int fdi_sectors_offset = 20;
constexpr int fdi_surfaces_offset = 24;
constexpr int fdi_cylinders_offset = 28;
// The header size that images are made with.
constexpr int fdi_made_header_size = 4096;

// D88: a header of each disk with a table of track offsets, then on each track its sectors,
// each behind a header of its own.
constexpr int d88_header_size = 0x2B0;
constexpr int d88_protect_offset = 0x1A;
constexpr int d88_media_offset = 0x1B;
constexpr int d88_size_offset = 0x1C;  // the disk's whole size, its header included
constexpr int d88_table_offset = 0x20;
constexpr int d88_tracks = 164;
constexpr int d88_short_tracks = 160;  // when the first track follows a 160-entry table
constexpr uint8_t d88_media_2dd = 0x10;
constexpr uint8_t d88_media_2hd = 0x20;
// The drives take sets of no more disks; a larger one is taken for something else.
constexpr int d88_disk_limit = 255;
// A sector's header: C, H, R and N at 0 to 3, then these.
constexpr int d88_sector_header = 16;
constexpr int d88_sector_count_offset = 4;  // 16 bits: the sectors of the track
constexpr int d88_status_offset = 8;
constexpr int d88_data_length_offset = 14;  // 16 bits

// NFD, both revisions: an identification text, then the same fields up to the track table.
constexpr char nfd_family[] = "T98FDDIMAGE.";
constexpr char nfd_revision_0[] = "T98FDDIMAGE.R0";  // with its terminating zero byte
constexpr char nfd_revision_1[] = "T98FDDIMAGE.R1";
constexpr int nfd_header_size_offset = 0x110;  // the data part starts there
constexpr int nfd_protect_offset = 0x114;
constexpr int nfd_heads_offset = 0x115;
constexpr int nfd_table_offset = 0x120;
// Revision 0: a fixed header whose table holds 26 sector entries for each of 163 tracks.
constexpr int nfd_fixed_header = 0x10A10;
constexpr int nfd_tracks = 163;
constexpr int nfd_track_entries = 26;
constexpr int nfd_entry_size = 16;
// A sector entry: C, H, R and N at 0 to 3 (C 0xFF: unused), then these.
constexpr int nfd_mfm_offset = 4;  // 1 MFM, 0 FM
constexpr int nfd_status_offset = 6;
constexpr int nfd_sector_type = 10;
constexpr uint8_t nfd_unused = 0xFF;
// Revision 1: a fixed header whose table holds the offset of each track's table of sectors
// (a 16-byte summary, then a record for each sector and each special-read record), with the
// offset of additional information at its last word.
constexpr int nfd1_fixed_header = 0x3B4;
constexpr int nfd1_tracks = 164;
constexpr int nfd1_summary_size = 16;  // 16 bits of sectors, 16 bits of special-read records
constexpr int nfd1_sector_size = 16;
constexpr int nfd1_special_size = 16;
constexpr int nfd1_sector_type = 11;  // in a sector record, as in revision 0's entry
constexpr int nfd1_retry_count = 9;   // in a special-read record
constexpr int nfd1_retry_length = 10;

// DCP and DCU: a disk format code, a map of the tracks stored, a flag, then the sectors of the
// stored tracks in track order.
constexpr int dcp_map_offset = 1;
constexpr int dcp_map_entries = 160;
constexpr int dcp_header_size = 0xA2;  // the "all tracks stored" flag is its last byte

// The diskettes that DCP format codes name.
struct dcp_format {
  uint8_t code;
  int sector_length;
  int sectors;
  int cylinders;
  bool high_density;
  // BASIC diskettes: track 0 holds this many sectors of 128 bytes (FM) in place of the
  // others, or 0.
  int fm_sectors;
};

constexpr dcp_format dcp_formats[] = {
    {0x01, 1024, 8, 77, true, 0},  {0x02, 512, 15, 80, true, 0},  {0x03, 512, 18, 80, true, 0},
    {0x04, 512, 8, 80, false, 0},  {0x05, 512, 9, 80, false, 0},  {0x08, 1024, 9, 80, true, 0},
    {0x11, 256, 26, 77, true, 26}, {0x19, 256, 16, 80, false, 0}, {0x21, 256, 26, 80, true, 0},
};

// DIP: a header kept as it is, then a raw 2HD image.
constexpr int dip_header_size = 256;
constexpr int dip_sector_length = 1024;
constexpr int dip_sectors = 8;
constexpr int dip_cylinders = 77;

// FDD: an identification text, a map of 26 sector entries for each of 160 tracks, then the
// sectors' data wherever their entries say.
constexpr char fdd_identification[] = "VFD1.0";
constexpr int fdd_map_offset = 0xDC;
constexpr int fdd_tracks = 160;
constexpr int fdd_track_entries = 26;
constexpr int fdd_entry_size = 12;
constexpr int fdd_data_offset = fdd_map_offset + fdd_tracks * fdd_track_entries * fdd_entry_size;
// A sector entry: C, H, R and N at 0 to 3 (C 0xFF: unused), then these.
constexpr int fdd_fill_offset = 4;   // 0xFF: the data is stored
constexpr int fdd_kept_offset = 5;   // 3 undocumented bytes
constexpr int fdd_data_pointer = 8;  // 32 bits: where the data lies in the file
constexpr uint8_t fdd_unused = 0xFF;
constexpr uint8_t fdd_stored = 0xFF;

// IMD: a text line and comment ended by a byte of its own, then a record for each track: a
// header (mode, cylinder, head, sectors, size code), maps, then each sector's kind and data.
constexpr char imd_identification[] = "IMD ";
constexpr uint8_t imd_comment_end = 0x1A;
constexpr int imd_record_header = 5;
// The modes of 500 kbit/s (FM and MFM) and of MFM at 250 kbit/s; 0-2 FM, 3-5 MFM.
constexpr int imd_mode_fm_500 = 0;
constexpr int imd_mode_mfm_500 = 3;
constexpr int imd_mode_mfm_250 = 5;
constexpr int imd_mode_limit = 5;
// The head byte: the head, and whether a cylinder map and a head map follow the numbers.
constexpr uint8_t imd_cylinder_map = 0x80;
constexpr uint8_t imd_head_map = 0x40;
constexpr uint8_t imd_head_bit = 0x01;
// Size codes 0-6 name 128 << code bytes; this one a table of 16-bit sizes behind the maps.
constexpr int imd_size_code_limit = 6;
constexpr uint8_t imd_size_table = 0xFF;
// A sector's kind: no data, its bytes, or one byte for the whole sector (kinds 3 to 8 are
// these marked deleted, read with an error, or both).
constexpr uint8_t imd_no_data = 0;
constexpr uint8_t imd_stored = 1;
constexpr uint8_t imd_compressed = 2;
constexpr uint8_t imd_first_error_kind = 5;
constexpr uint8_t imd_kind_limit = 8;
