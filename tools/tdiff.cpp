// tdiff: the engine's commands run here; the others are handed to the companion programs.
#include <cstring>
#include <iterator>

#include "tools/tdiff.hpp"

namespace {

constexpr tdiff::Command kCommands[] = {
    {"ndiff", tdiff::cmd_ndiff},
    {"report", tdiff::cmd_report},
    {"table", tdiff::cmd_table},
    {"unified", tdiff::cmd_unified},
    {"context", tdiff::cmd_context},
    {"restore", tdiff::cmd_restore},
    {"extract", nullptr},
    {"serve", nullptr},
    {"compare", nullptr},
};

const char* companion(const char* name) {
  return std::strcmp(name, "extract") == 0 ? "tdiff-extract" : "tdiff-web";
}

}  // namespace

int main(int argc, char** argv) {
  return tdiff::run_command(argc, argv, kCommands, std::size(kCommands), companion);
}
