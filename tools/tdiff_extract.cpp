// tdiff-extract: the document reading command of tdiff (started by tdiff, which see).
#include <iterator>

#include "tools/tdiff.hpp"

namespace {
constexpr tdiff::Command kCommands[] = {{"extract", tdiff::cmd_extract}};
}  // namespace

int main(int argc, char** argv) { return tdiff::run_command(argc, argv, kCommands, std::size(kCommands)); }
