#pragma once
// The control window `serv_settings` and the server thread it starts.
#include <filesystem>
#include <stdexcept>

#include <tcl.h>

namespace talmir::window {

// The window cannot open; what() says why in the operator's words (window/operator.hpp).
class CannotOpen : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Builds the window in the root of `interp` (Tk already initialised) and registers the
// start, support and browser commands. `iconpath` is the window icon; `workdir_ready` says the
// program has moved into the directory the server works in (when not, starting says it could not
// prepare the server). Throws CannotOpen when the icon is missing or unusable, std::runtime_error
// (with Tcl's words) when a widget cannot be made.
void build(Tcl_Interp* interp, const std::filesystem::path& iconpath, bool workdir_ready);

// Ends the process at once with `code`, after flushing the standard streams. The server's
// threads may still be using the application object, so nothing static is torn down.
[[noreturn]] void finish(int code);

}  // namespace talmir::window
