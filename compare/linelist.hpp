#pragma once
// The list of lines the engine compares: one string per line, its terminator (if any) kept as part
// of the line. A header of its own so that code which only holds or measures lines (the web service's
// jobs and text budget) does not pull in the differencer and the matcher's template.

#include <string>
#include <vector>

namespace talmir::textdiff {

using Lines = std::vector<std::u32string>;

}  // namespace talmir::textdiff
