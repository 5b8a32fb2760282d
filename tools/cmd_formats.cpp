#include <stdexcept>

#include "tools/tdiff.hpp"

namespace tdiff {
int cmd_unified(const Args&) { throw std::logic_error("not built yet"); }
int cmd_context(const Args&) { throw std::logic_error("not built yet"); }
int cmd_restore(const Args&) { throw std::logic_error("not built yet"); }
}  // namespace tdiff
