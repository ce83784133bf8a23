// The B-16/J-3100 machine layer: the interrupt 13h registers of each request and the
// diskette parameter table behind vector 1Eh, seen by a hook in place of the disk BIOS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/bios/disk_bios.h"
#include "tapeio/machine.h"

namespace {

std::vector<bios_registers> calls;
std::vector<std::vector<uint8_t>> tables;   // the 11 bytes behind vector 1Eh at each call
std::vector<std::vector<uint8_t>> written;  // the bytes of each write
uint8_t answer = 0;
bool move_data = false;                  // whether reads fill the buffer and writes are kept
constexpr uint8_t diskette_byte = 0xAA;  // what a read finds on the diskette

void record_call(bios_registers& regs) {
  calls.push_back(regs);
  const uint8_t* table = static_cast<const uint8_t*>(bios_get_vector(vector_disk_table));
  tables.emplace_back(table, table + 11);
  // Whole sectors of the size the table gives, as the controller moves them.
  auto* memory = static_cast<uint8_t*>(regs.buffer);
  size_t length = static_cast<size_t>(regs.al) << (7 + table[3]);
  if (move_data && regs.ah == 0x02) std::memset(memory, diskette_byte, length);
  if (move_data && regs.ah == 0x03) written.emplace_back(memory, memory + length);
  regs.carry = answer != 0;
  regs.ah = answer;
}

class Int13Layer : public testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    tables.clear();
    written.clear();
    answer = 0;
    move_data = false;
    previous_ = bios_set_handler(int_ibm_disk, record_call);
  }
  void TearDown() override { bios_set_handler(int_ibm_disk, previous_); }

  bios_handler previous_ = nullptr;
};

TEST_F(Int13Layer, RequestsCarrySectorCountCylinderSectorHeadAndDrive) {
  char buffer[9216] = {};
  struct request_case {
    tape_request request;
    uint8_t ah, al, ch, cl, dh, dl;
  };
  const request_case cases[] = {
      {{tape_op_read, 0x10, 2, 79, 1, 9, 512, buffer}, 0x02, 1, 79, 9, 0x01, 0},
      {{tape_op_probe, 0x73, 2, 0, 0, 1, 512, buffer}, 0x02, 1, 0, 1, 0x00, 3},
      {{tape_op_write, 0x91, 2, 3, 0, 1, 9216, buffer}, 0x03, 18, 3, 1, 0x40, 1},
      {{tape_op_write, 0x92, 3, 76, 1, 2, 3072, buffer}, 0x03, 3, 76, 2, 0x41, 2},
      {{tape_op_read, 0x90, 3, 0, 0, 1, 512, buffer}, 0x02, 1, 0, 1, 0x40, 0},
      {{tape_op_read, 0x10, 1, 2, 1, 5, 2048, buffer}, 0x02, 8, 2, 5, 0x01, 0},
  };
  for (const request_case& c : cases) {
    calls.clear();
    EXPECT_EQ(tape_bios(c.request), 0);
    ASSERT_EQ(calls.size(), 1u);
    const bios_registers& regs = calls[0];
    EXPECT_EQ(regs.ah, c.ah);
    EXPECT_EQ(regs.al, c.al);
    EXPECT_EQ(regs.ch, c.ch);
    EXPECT_EQ(regs.cl, c.cl);
    EXPECT_EQ(regs.dh, c.dh);
    EXPECT_EQ(regs.dl, c.dl);
    EXPECT_EQ(regs.buffer, buffer);
  }
}

TEST_F(Int13Layer, WriteEndingInsideASectorKeepsTheRestOfThatSector) {
  tape_bios_open(3, 16);  // the table of the run: 1024-byte sectors (death tests run afresh)
  move_data = true;
  std::vector<uint8_t> archive(2560);  // two and a half sectors of 1024 bytes
  for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<uint8_t>(i % 251);
  tape_request request{tape_op_write, 0x90, 3, 5, 0, 3, 2560, archive.data()};
  EXPECT_EQ(tape_bios(request), 0);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].ah, 0x03);
  EXPECT_EQ(calls[0].al, 2);
  EXPECT_EQ(calls[0].cl, 3);
  EXPECT_EQ(calls[0].buffer, archive.data());
  EXPECT_EQ(calls[1].ah, 0x02);
  EXPECT_EQ(calls[1].al, 1);
  EXPECT_EQ(calls[1].cl, 5);
  EXPECT_EQ(calls[2].ah, 0x03);
  EXPECT_EQ(calls[2].al, 1);
  EXPECT_EQ(calls[2].cl, 5);
  EXPECT_EQ(calls[2].ch, 5);
  EXPECT_EQ(calls[2].dh, 0x40);
  ASSERT_EQ(written.size(), 2u);
  std::vector<uint8_t> last(archive.begin() + 2048, archive.end());
  last.resize(1024, diskette_byte);
  EXPECT_EQ(written[1], last);
  // Half a sector alone: the sector is read, merged and written.
  calls.clear();
  request.count = 512;
  EXPECT_EQ(tape_bios(request), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ah, 0x02);
  EXPECT_EQ(calls[0].cl, 3);
  // A failing read of that sector is the write's failure.
  calls.clear();
  answer = 0x04;
  EXPECT_EQ(tape_bios(request), 0x04);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Int13Layer, CarryGivesTheStatusAndNoRetryIssuesAnything) {
  char buffer[512];
  tape_request request{tape_op_read, 0x10, 2, 0, 0, 1, 512, buffer};
  answer = 0x10;
  EXPECT_EQ(tape_bios(request), 0x10);
  tape_bios_retry(request);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Int13Layer, VectorPointsAtTheDriversTableOnlyDuringTheCall) {
  const void* before = bios_get_vector(vector_disk_table);
  char buffer[512];
  tape_request request{tape_op_read, 0x10, 2, 0, 0, 1, 512, buffer};
  tape_bios(request);
  answer = 0x80;
  tape_bios(request);
  EXPECT_EQ(bios_get_vector(vector_disk_table), before);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_NE(std::memcmp(tables[0].data(), before, 11), 0);
}

// The table is built once per run, so each geometry is looked at in a run of its own.
struct table_case {
  int sector_code, blocks_per_track;
  uint8_t bytes[11];
};

void check_table(const table_case& c) {
  bios_set_handler(int_ibm_disk, record_call);
  tape_bios_open(c.sector_code, c.blocks_per_track);
  tape_bios_open(2, 18);  // a later geometry changes nothing
  char buffer[1024];
  tape_request request{tape_op_read, 0x10, c.sector_code, 0, 0, 1, 512, buffer};
  tape_bios(request);
  std::exit(tables.size() == 1 && std::memcmp(tables[0].data(), c.bytes, 11) == 0 ? 0 : 1);
}

TEST(Int13Table, IsBuiltFromTheFirstGeometryOfTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const table_case cases[] = {
      {2, 9, {0xD7, 0x40, 0x1E, 0x02, 0x09, 0x1B, 0xFF, 0x54, 0xE5, 0x00, 0x08}},
      {3, 16, {0xD7, 0x40, 0x1E, 0x03, 0x08, 0x35, 0xFF, 0x74, 0xE5, 0x00, 0x08}},
      {1, 16, {0xD7, 0x40, 0x1E, 0x01, 0x20, 0x0E, 0xFF, 0x36, 0xE5, 0x00, 0x08}},
      {2, 15, {0xD7, 0x40, 0x1E, 0x02, 0x0F, 0x1B, 0xFF, 0x54, 0xE5, 0x00, 0x08}},
  };
  for (const table_case& c : cases) {
    EXPECT_EXIT(check_table(c), testing::ExitedWithCode(0), "")
        << "sector code " << c.sector_code << ", " << c.blocks_per_track << " blocks";
  }
}

// The BIOS moves sectors of the size the table gives, so a later geometry with other sectors,
// or with more of them to a track, would have it move bytes outside the caller's buffer.
TEST(Int13Table, LaterGeometryMustAgreeWithTheTableOfTheRun) {
  struct agree_case {
    int first_code, first_blocks, code, blocks, result;
  } cases[] = {
      {2, 9, 2, 9, 0},   {2, 9, 2, 8, 0},   {3, 16, 3, 16, 0},
      {2, 18, 2, 9, 0},  {2, 9, 2, 18, -1}, {3, 16, 2, 8, -1},
      {2, 9, 3, 16, -1}, {1, 16, 2, 8, -1}, {3, 16, 3, 18, -1},
  };
  for (const agree_case& c : cases) {
    tape_bios_reset();
    EXPECT_EQ(tape_bios_open(c.first_code, c.first_blocks), 0);
    EXPECT_EQ(tape_bios_open(c.code, c.blocks), c.result)
        << c.first_code << "/" << c.first_blocks << " then " << c.code << "/" << c.blocks;
  }
  tape_bios_reset();
}

}  // namespace
