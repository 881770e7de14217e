/*
 * Fills a fresh fault table with hand-made accesses and checks its counters, sorted rows and
 * printed report. Faults with the same address, size and direction share one row with a count.
 * Once the table holds its maximum of keys, new ones raise only the counters, while held ones keep
 * counting.
 */
#include "mem/fault_table.h"

#include <gtest/gtest.h>

#include <string>

namespace vexil::mem {
namespace {

TEST(FaultTable, CountsSortsAndPrints) {
  FaultTable t;
  t.record(0x00400000, 4, true);
  t.record(0x00400000, 4, false);
  t.record(0x00400000, 4, true);
  t.record(0xFF000020, 2, false);
  t.record(0x00000008, 8, false);  // key collisions of address and size bits
  t.record(0x00000010, 1, false);
  EXPECT_EQ(t.total, 6u);
  EXPECT_EQ(t.dropped, 0u);
  EXPECT_EQ(t.report(),
            "0x00000008 r8 x1\n"
            "0x00000010 r1 x1\n"
            "0x00400000 r4 x1\n"
            "0x00400000 w4 x2\n"
            "0xff000020 r2 x1\n");
}

TEST(FaultTable, BoundedAtMaxKeys) {
  FaultTable t;
  // Stepping the address by 4 makes every record a new key, so the table ends exactly full.
  for (u32 i = 0; i < FaultTable::kMaxKeys; ++i) t.record(0x10000000 + 4 * i, 4, false);
  EXPECT_EQ(t.size(), FaultTable::kMaxKeys);
  EXPECT_EQ(t.dropped, 0u);
  t.record(0x20000000, 4, false);  // new key: dropped
  EXPECT_EQ(t.dropped, 1u);
  t.record(0x20000000, 4, false);  // the same absent key again
  EXPECT_EQ(t.dropped, 2u);
  t.record(0x10000000, 4, false);  // a held key still counts
  EXPECT_EQ(t.sorted()[0].count, 2u);
  // Dropped faults count here too: the fill, two refused records and one repeat.
  EXPECT_EQ(t.total, FaultTable::kMaxKeys + 3);
  EXPECT_EQ(t.size(), FaultTable::kMaxKeys);
  const std::string r = t.report();
  const std::string last = "(2 more unique faults not recorded)\n";
  ASSERT_GE(r.size(), last.size());
  EXPECT_EQ(r.substr(r.size() - last.size()), last);
  EXPECT_EQ(r.find("0x20000000"), std::string::npos);
}

}  // namespace
}  // namespace vexil::mem
