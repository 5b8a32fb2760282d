#pragma once
// The memory this process may use, and the share of it the server's two memory budgets take by
// default: the text budget (WorkLimits::text_budget) and the bodies budget
// (ServerSettings::max_bodies_held). A server on a small machine or in a container with a memory
// limit then refuses work (503) before the kernel's OOM killer ends it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace talmir::wsgitest {

// The smaller of the physical memory and the memory limit of the process's control group (cgroup
// v2's memory.max or v1's memory.limit_in_bytes, the group's own and its ancestors'); read once.
std::uint64_t process_memory();

// The tightest memory limit of the control group `proc_self_cgroup` names (the text of
// /proc/self/cgroup) under `cgroup_root` (/sys/fs/cgroup), counting its ancestors; nullopt when none
// is set. Separate for the tests.
std::optional<std::uint64_t> cgroup_memory_limit(const std::filesystem::path& cgroup_root,
                                                 std::string_view proc_self_cgroup);

// What each budget takes by default of `memory`: a quarter, at most 1 GiB. Both full at once hold
// half the memory; the rest covers what neither counts: the connections' buffers (at most some
// 48 MiB at the connection cap), the answers being written, the free memory the allocator keeps
// (KEEP_FREE_PER_ARENA a pool, web/allocator.hpp) and the program itself. 1 GiB each is what the
// server was measured and tuned with (memory attack tests, bench/load/attack.py); on this machine
// (24 GiB, no cgroup limit) the quarter is larger and 1 GiB holds.
std::uint64_t budget_share(std::uint64_t memory);

// budget_share of process_memory().
std::uint64_t default_budget();

}  // namespace talmir::wsgitest
