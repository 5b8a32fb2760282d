#pragma once
// What the package readers (.docx, .odt) share: a member parsed straight out of the archive, and
// the guard around the parts a document may lack or carry damaged. Internal to extract/.
#include <new>
#include <string_view>

#include "extract/errors.hpp"
#include "extract/limits.hpp"
#include "extract/xmltree.hpp"
#include "extract/zipread.hpp"

namespace talmir::parts {

// Inflates a member straight into the parser's buffer.
xmltree::Tree member_tree(const zipread::Archive& archive, std::string_view name, const ExtractLimits& limits);

// Runs an optional step; a limit (or memory) failure is the whole document's failure and goes on,
// anything else abandons just this step.
template <class F>
bool guarded(F&& f) {
  try {
    f();
    return true;
  } catch (const LimitError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

}  // namespace talmir::parts
