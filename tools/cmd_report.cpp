#include <stdexcept>

#include "tools/tdiff.hpp"

namespace tdiff {
int cmd_report(const Args&) { throw std::logic_error("not built yet"); }
int cmd_table(const Args&) { throw std::logic_error("not built yet"); }
}  // namespace tdiff
