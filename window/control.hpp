#pragma once
// The control window `serv_settings` and the server thread it starts.
#include <filesystem>

#include <tcl.h>

namespace talmir::window {

// Builds the window in the root of `interp` (Tk already initialised) and registers the
// start, support and browser commands. `iconpath` is the window icon; `workdir_ready` says the
// program has moved into the directory the server works in (when not, starting says it could not
// prepare the server). Throws std::runtime_error when the icon cannot be read or a widget cannot
// be made.
void build(Tcl_Interp* interp, const std::filesystem::path& iconpath, bool workdir_ready);

// Ends the process at once with `code`, after flushing the standard streams. The server's
// threads may still be using the application object, so nothing static is torn down.
[[noreturn]] void finish(int code);

}  // namespace talmir::window
