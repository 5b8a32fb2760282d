// tdiff-web: the web service commands of tdiff (started by tdiff, which see).
#include <iterator>

#include "tools/tdiff.hpp"

namespace {
constexpr tdiff::Command kCommands[] = {{"serve", tdiff::cmd_serve}, {"compare", tdiff::cmd_compare}};
}  // namespace

int main(int argc, char** argv) { return tdiff::run_command(argc, argv, kCommands, std::size(kCommands)); }
