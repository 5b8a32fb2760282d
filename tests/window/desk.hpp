#pragma once
// A Tk application of the tests' own, on the display the program under test uses.
#include <string>
#include <vector>

struct Tcl_Interp;

namespace talmir::window_test {

// The words as one properly quoted Tcl list, safe to hand over as a script.
std::string tcl_list(const std::vector<std::string>& words);

class Driver {
 public:
  // Connects to `display`, authorised by the cookie file `xauthority`.
  Driver(const std::string& display, const std::string& xauthority);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Runs a script here; throws std::runtime_error with Tcl's message when it fails.
  std::string eval(const std::string& script);
  std::vector<std::string> split(const std::string& list);
  // The screen area as a PNG file's bytes (8-bit RGB).
  std::string png_of_screen(int x, int y, int width, int height);

 private:
  Tcl_Interp* interp_ = nullptr;
};

}  // namespace talmir::window_test
