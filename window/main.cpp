// Талмир: the control window of the comparison server.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <tcl.h>
#include <tk.h>

#include "web/openfiles.hpp"
#include "web/wsgitest.hpp"
#include "window/control.hpp"
#include "window/operator.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// Started without a console or with closed descriptors, the first file or socket opened
// would otherwise become "standard output" and receive whatever a library prints.
void bind_missing_streams() {
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd != -1 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
#endif
}

// The directory holding the program itself, which the server works in.
std::filesystem::path program_directory(const char* argv0, const std::filesystem::path& start_dir) {
  std::error_code ec;
#ifndef _WIN32
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.is_absolute()) return exe.parent_path();
#endif
  std::filesystem::path given = argv0 != nullptr ? argv0 : "";
  return (given.is_absolute() ? given : start_dir / given).lexically_normal().parent_path();
}

// Tells the operator in one line why the window cannot open and ends the program.
[[noreturn]] void cannot_start(std::string reason) {
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "talmir: %s\n", reason.c_str());
  talmir::window::finish(1);
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  bind_missing_streams();
  // Every client is a descriptor: the server's connection cap follows from this limit.
  talmir::wsgitest::raise_open_file_limit();
  // The web service and its application object exist before anything is shown.
  talmir::wsgitest::app();

  std::error_code ec;
  std::filesystem::path start_dir = std::filesystem::current_path(ec);
  if (ec) cannot_start(talmir::window::no_start_directory());
  std::filesystem::path iconpath = start_dir / "icon.png";
  // The server works in the program's own directory; the program moves there before any thread
  // starts (the icon is found from where it was started).
  std::filesystem::current_path(program_directory(argv[0], start_dir), ec);
  const bool workdir_ready = !ec;

  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  // Tk names the application (and its window class) after argv0.
  Tcl_SetVar(interp, "argv0", "talmir", TCL_GLOBAL_ONLY);
  if (Tcl_Init(interp) != TCL_OK) cannot_start(talmir::window::no_window(Tcl_GetStringResult(interp)));
  if (Tk_Init(interp) != TCL_OK) {
#ifdef _WIN32
    cannot_start(talmir::window::no_window(Tcl_GetStringResult(interp)));
#else
    cannot_start(talmir::window::no_display(std::getenv("DISPLAY"), Tcl_GetStringResult(interp)));
#endif
  }
  try {
    talmir::window::build(interp, iconpath, workdir_ready);
  } catch (const talmir::window::CannotOpen& e) {
    cannot_start(e.what());
  } catch (const std::exception& e) {
    cannot_start(talmir::window::no_window(e.what()));
  }
  Tk_MainLoop();
  talmir::window::finish(0);
}
