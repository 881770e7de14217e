#include <gtest/gtest.h>

#include "generated/generated_tables.h"
#include "sh4/dispatch.h"

namespace vexil::sh4 {
namespace {

TEST(GeneratedRegistration, StaticInitialiserOfObjectLibraryRanBeforeMain) {
  // The probe table's object file is referenced by nothing; its entry is
  // present only because the OBJECT library kept it and its initialiser ran.
  const auto& t = function_table();
  ASSERT_FALSE(t.empty());
  bool found = false;
  for (const auto& e : t) found |= e.start == 0x0C7F0000u && e.end == 0x0C7F0002u;
  EXPECT_TRUE(found);
  Context c{};
  EntryFn fn = lookup_translated(0xAC7F0000u, nullptr);
  ASSERT_NE(fn, nullptr);
  fn(&c, nullptr);
  EXPECT_EQ(c.r[0], 0x600Du);
}

TEST(GeneratedRegistration, BuiltInTablesAreEmpty) {
  if (generated::generated_function_table_size != 0) GTEST_SKIP() << "translator output linked";
  EXPECT_EQ(generated::generated_function_table_size, 0u);
  EXPECT_EQ(generated::interrupt_entry_table_size, 0u);
  // Only the probe entry is registered in this program.
  EXPECT_EQ(function_table().size(), 1u);
}

}  // namespace
}  // namespace vexil::sh4
