#include <stdexcept>

#include "tools/tdiff.hpp"

namespace tdiff {
int cmd_serve(const Args&) { throw std::logic_error("not built yet"); }
int cmd_compare(const Args&) { throw std::logic_error("not built yet"); }
}  // namespace tdiff
