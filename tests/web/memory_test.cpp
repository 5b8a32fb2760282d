// The memory the process may use, read from control-group trees the test lays out, and the
// budgets' share of it.
#include "web/memory.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/tool_run.hpp"

namespace talmir::wsgitest {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The expected limits show the layout the reader relies on: a v2 path is looked up under the root
// itself, a v1 memory path under memory/, and in the hybrid case the v2 path under unified/. Where
// both apply, the smaller limit wins: 512 MiB against 300 MiB gives 300.
TEST(Memory, CgroupLimitsTheTightestOfAGroupAndItsAncestors) {
  test::ScratchDir root("cgroups");
  const auto put = [&](const std::string& file, const std::string& value) { root.write(file, value + "\n"); };
  put("app/web/memory.max", "max");
  put("app/memory.max", std::to_string(512 * kMiB));
  put("memory/box/memory.limit_in_bytes", std::to_string(300 * kMiB));
  put("memory/memory.limit_in_bytes", "9223372036854771712");  // v1's "unlimited"
  put("unified/hybrid/memory.max", std::to_string(200 * kMiB));
  struct Case {
    const char* what;
    const char* proc_self_cgroup;
    // std::nullopt means no limit was found anywhere along the path.
    std::optional<std::uint64_t> limit;
  } cases[] = {
      {"v2: the parent's limit binds the unlimited child", "0::/app/web\n", 512 * kMiB},
      {"v2, unlimited all the way", "0::/elsewhere\n", std::nullopt},
      {"v1: the memory controller's group", "4:memory:/box\n1:cpu:/app\n", 300 * kMiB},
      {"v1: memory among several controllers", "3:cpu,memory:/box\n", 300 * kMiB},
      {"v1 unlimited", "4:memory:/\n", std::nullopt},
      {"hybrid: v2 under unified", "0::/hybrid\n4:memory:/\n", 200 * kMiB},
      {"both: the tighter", "0::/app/web\n4:memory:/box\n", 300 * kMiB},
      {"no cgroup file", "", std::nullopt},
      {"garbage", "not a cgroup line\n::\n", std::nullopt},
  };
  // The text of /proc/self/cgroup is passed in as a string, so each case reads only the scratch
  // tree.
  for (const auto& c : cases) EXPECT_EQ(cgroup_memory_limit(root.path(), c.proc_self_cgroup), c.limit) << c.what;
}

// A quarter of the memory, capped at 1 GiB: 2048 MiB gives 512, 4096 MiB reaches the cap exactly,
// and 64 GiB stays at 1024 MiB.
TEST(Memory, BudgetsTakeAQuarterAtMostOneGiB) {
  EXPECT_EQ(budget_share(2048 * kMiB), 512 * kMiB);
  EXPECT_EQ(budget_share(4096 * kMiB), 1024 * kMiB);
  EXPECT_EQ(budget_share(64 * 1024 * kMiB), 1024 * kMiB);
  EXPECT_GT(process_memory(), 0u);
  EXPECT_EQ(default_budget(), budget_share(process_memory()));
}

}  // namespace
}  // namespace talmir::wsgitest
