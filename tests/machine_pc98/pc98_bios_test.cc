// The PC-9801 machine layer: the interrupt 1Bh registers of each request, seen by a hook
// in place of the disk BIOS.
#include <gtest/gtest.h>

#include <vector>

#include "platform/bios/disk_bios.h"
#include "tapeio/machine.h"

namespace {

// The hook stands in for the disk BIOS: it keeps a copy of the registers of each interrupt 1Bh
// call and answers with a status the test chooses. The fixture empties this log and resets the
// status before each test, then puts the former handler back, so calls counts one test's requests.
std::vector<bios_registers> calls;
uint8_t answer = 0;  // the status the hook returns; 0 is success

void record_call(bios_registers& regs) {
  // Copied before ah is overwritten below, so the log keeps the command byte and not the status.
  calls.push_back(regs);
  regs.carry = answer != 0;
  regs.ah = answer;
}

class Pc98Layer : public testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    answer = 0;
    previous_ = bios_set_handler(int_pc98_disk, record_call);
  }
  void TearDown() override { bios_set_handler(int_pc98_disk, previous_); }

  bios_handler previous_ = nullptr;
};

TEST_F(Pc98Layer, RequestsCarryTheDeviceByteCountCylinderHeadAndSector) {
  char buffer[4608];
  struct request_case {
    int operation;
    int unit;
    uint8_t command;
  };
  // A probe goes out with the same command byte as a read, 0x56.
  const request_case cases[] = {{tape_op_read, 0x12, 0x56},
                                {tape_op_probe, 0x70, 0x56},
                                {tape_op_write, 0x93, 0x55},
                                {tape_op_write, 0xF1, 0x55}};
  for (const request_case& c : cases) {
    calls.clear();
    tape_request request{c.operation, c.unit, 3, 76, 1, 8, 4608, buffer};
    EXPECT_EQ(tape_bios(request), 0);
    ASSERT_EQ(calls.size(), 1u);
    const bios_registers& regs = calls[0];
    EXPECT_EQ(regs.ah, c.command);
    EXPECT_EQ(regs.al, c.unit);
    EXPECT_EQ(regs.bx, 4608);
    // The sector size code goes in ch and the cylinder in cl; bx above counts bytes, not sectors.
    EXPECT_EQ(regs.ch, 3);
    EXPECT_EQ(regs.cl, 76);
    EXPECT_EQ(regs.dh, 1);
    EXPECT_EQ(regs.dl, 8);
    EXPECT_EQ(regs.buffer, buffer);
  }
}

TEST_F(Pc98Layer, CarryGivesTheStatusInAh) {
  char buffer[512];
  tape_request request{tape_op_read, 0x10, 2, 0, 0, 1, 512, buffer};
  answer = 0xB0;
  EXPECT_EQ(tape_bios(request), 0xB0);
}

TEST_F(Pc98Layer, RetryRecalibratesTheDrive) {
  char buffer[512];
  tape_request failed{tape_op_write, 0x91, 2, 5, 1, 3, 512, buffer};
  tape_bios_retry(failed);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ah, 0x07);
  EXPECT_EQ(calls[0].al, 0x91);
  EXPECT_EQ(calls[0].bx, 0);
  // The OR is zero only if all four are, so the failed request's cylinder 5, head 1 and sector 3
  // are not passed on.
  EXPECT_EQ(calls[0].ch | calls[0].cl | calls[0].dh | calls[0].dl, 0);
  EXPECT_EQ(calls[0].bp, 0);
}

TEST_F(Pc98Layer, OpeningAVolumeIssuesNoRequest) {
  tape_bios_open(2, 9);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
