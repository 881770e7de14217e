/*
 * Checks small memory-mapped devices: a plain register array, a region that reads zero, a serial
 * port that captures text, and a clock with a write lock. Some calls go straight to a device with
 * full addresses, the others through a DcMemory it is mapped into. The map gets the devices by
 * pointer, and the tests look at their public fields to see what a write really did.
 */
#include "mem/register_blocks.h"

#include <gtest/gtest.h>

#include "aica/rtc.h"
#include "mem/dc_memory.h"

namespace vexil::mem {
namespace {

TEST(RegisterFile, LanesAndBounds) {
  // Twenty registers of 4 bytes span 0x50 bytes, so the last one sits at 0xFF80004C.
  RegisterFile rf(0xFF800000, 20);
  rf.write(0xFF800000, 0x11112222, 4);
  rf.write(0xFF800002, 0xFFFFABCD, 2);  // only the addressed half-word
  EXPECT_EQ(rf.regs[0], 0xABCD2222u);
  EXPECT_EQ(rf.read(0xFF800002, 2), 0xABCDu);
  // A byte write keeps only 0xEE of the value and puts it in bits 8-15.
  rf.write(0xFF800001, 0x1EE, 1);
  EXPECT_EQ(rf.regs[0], 0xABCDEE22u);
  EXPECT_EQ(rf.read(0xFF800003, 1) & 0xFF, 0xABu);
  rf.write(0xFF80004C, 7, 4);
  EXPECT_EQ(rf.read(0xFF80004C, 4), 7u);
  // Past the end and below the base (wrapping) read 0 and ignore writes.
  rf.write(0xFF800050, 9, 4);
  rf.write(0xFF7FFFFC, 9, 4);
  EXPECT_EQ(rf.read(0xFF800050, 4), 0u);
  EXPECT_EQ(rf.read(0xFF7FFFFC, 4), 0u);
  // Registers 0 and 19 were written above; the rest must be untouched.
  for (u32 i = 1; i < 19; ++i) EXPECT_EQ(rf.regs[i], 0u);
}

TEST(RegisterFile, DefaultBlockWriteThroughTheMap) {
  DcMemory m;
  RegisterFile rf(0x005F7C00, 64);
  m.map_region(0x005F7C00, 0x005F7D00, &rf);
  // QACR0 = 0 and a burst at 0xE05F7C00 reaches 0x005F7C00.
  for (u32 i = 0; i < 8; ++i) m.sq_write(0xE0000000 + 4 * i, 0xA0 + i);
  m.sq_flush(0xE05F7C00);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(rf.regs[i], 0xA0 + i);
  EXPECT_EQ(rf.regs[8], 0u);
  EXPECT_EQ(m.read8(0xA05F7C01), 0);  // the lane of 0xA0
  EXPECT_EQ(m.read16(0xA05F7C04), 0xA1);
}

TEST(NullRegion, ReadsZero) {
  DcMemory m;
  NullRegion null;
  m.map_p4_region(0xF0000000, 0xF6000000, &null);
  m.write32(0xF4000000, 5);
  EXPECT_EQ(m.read32(0xF4000000), 0u);
  EXPECT_EQ(m.fault_table.total, 0u);
}

TEST(SerialCapture, TextStatusAndCap) {
  DcMemory m;
  SerialCapture serial;
  m.map_p4_region(0xFFE80000, 0xFFE80028, &serial);
  for (u8 c : {0x4F, 0x4B, 0x0A}) m.write8(0xFFE8000C, c);
  m.write32(0xFFE8000C, 0x100);  // a NUL byte is kept as such
  // The explicit length keeps the trailing NUL in the comparison.
  EXPECT_EQ(serial.text, std::string("OK\n\0", 4));
  EXPECT_EQ(m.read8(0xFFE80010), 0x60);
  EXPECT_EQ(m.read16(0xFFE80010), 0x60);
  EXPECT_EQ(m.read32(0xFFE8000C), 0u);
  m.write32(0xFFE80010, 0);  // status writes are ignored
  EXPECT_EQ(m.read32(0xFFE80010), 0x60u);

  // One byte short of the cap: y fills it, and both z bytes are only counted.
  serial.text.assign(SerialCapture::kMaxText - 1, 'x');
  serial.write(0xFFE8000C, 'y', 1);
  serial.write(0xFFE8000C, 'z', 1);
  serial.write(0xFFE8000C, 'z', 1);
  EXPECT_EQ(serial.text.size(), SerialCapture::kMaxText);
  EXPECT_EQ(serial.text.back(), 'y');
  EXPECT_EQ(serial.dropped, 2u);
}

TEST(Rtc, UnlockWriteLowThenHighLocksAgain) {
  DcMemory m;
  aica::Rtc rtc;
  m.map_region(0x00710000, 0x00710100, &rtc);
  rtc.seconds = 0x12345678;
  EXPECT_EQ(m.read32(0xA0710000), 0x1234u);
  EXPECT_EQ(m.read32(0xA0710004), 0x5678u);
  EXPECT_EQ(m.read32(0xA071000C), 0u);
  // Locked: the halves ignore writes.
  m.write32(0xA0710004, 0x1111);
  m.write32(0xA0710000, 0x2222);
  EXPECT_EQ(rtc.seconds, 0x12345678u);
  m.write32(0xA0710008, 3);
  EXPECT_EQ(m.read32(0xA0710008), 1u);
  // Only the low 16 bits are taken, and the lock stays open for the high half.
  m.write32(0xA0710004, 0xFFFFAAAA);
  EXPECT_EQ(rtc.seconds, 0x1234AAAAu);
  EXPECT_EQ(rtc.write_enable, 1u);
  // The high half closes the lock, so the low half has to be written first.
  m.write32(0xA0710000, 0xBBBB);
  EXPECT_EQ(rtc.seconds, 0xBBBBAAAAu);
  EXPECT_EQ(rtc.write_enable, 0u);
  m.write32(0xA0710004, 0);
  EXPECT_EQ(rtc.seconds, 0xBBBBAAAAu);
}

}  // namespace
}  // namespace vexil::mem
