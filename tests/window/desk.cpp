/*
 * Runs a Tk interpreter of its own against a given X display and turns a rectangle of that screen
 * into PNG bytes. The constructor sets DISPLAY and XAUTHORITY before Tk starts, and eval and split
 * pass scripts and lists through that one interpreter. png_of_screen reads pixels over the
 * interpreter's X connection, so it needs a constructed Driver. The PNG is built by hand from
 * unfiltered RGB rows, compressed with zlib and framed as IHDR, IDAT and IEND chunks.
 */
#include "tests/window/desk.hpp"

#include <X11/Xutil.h>
#include <tcl.h>
#include <tk.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace talmir::window_test {
namespace {

// Writes big-endian, as PNG lengths and sizes are: 0x01020304 gives the bytes 01 02 03 04.
void append_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void append_chunk(std::string& png, const char* type, const std::string& data) {
  append_be32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  // The CRC covers the type and the data but not the length, which is why body is built apart.
  append_be32(png, static_cast<uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A colour channel scaled to 0..255, whatever the visual's masks.
unsigned channel(unsigned long pixel, unsigned long mask) {
  // Without this a zero mask would make the loop below run forever.
  if (mask == 0) return 0;
  // Shifts until the mask's lowest bit is set, then scales: mask 0xF800 with pixel 0xF800 shifts
  // 11 times to 0x1F, and 31*255/31 gives 255.
  while ((mask & 1) == 0) {
    mask >>= 1;
    pixel >>= 1;
  }
  return static_cast<unsigned>((pixel & mask) * 255 / mask);
}

}  // namespace

std::string tcl_list(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  // Tcl_Merge quotes each word so splitting gives the same words back; its buffer is Tcl's, so it
  // is copied and then freed with Tcl_Free.
  char* merged = Tcl_Merge(static_cast<int>(argv.size()), argv.data());
  std::string list(merged);
  Tcl_Free(merged);
  return list;
}

Driver::Driver(const std::string& display, const std::string& xauthority) {
  // Tk_Init opens the display named by DISPLAY, so both variables must be set before it.
  setenv("DISPLAY", display.c_str(), 1);
  setenv("XAUTHORITY", xauthority.c_str(), 1);
  Tcl_FindExecutable(nullptr);
  interp_ = Tcl_CreateInterp();
  Tcl_SetVar(interp_, "argv0", "window_tests", TCL_GLOBAL_ONLY);
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    std::string reason = Tcl_GetStringResult(interp_);
    // A throwing constructor skips the destructor, so the interpreter is deleted here.
    Tcl_DeleteInterp(interp_);
    throw std::runtime_error("Tk: " + reason);
  }
  eval("wm withdraw .");
}

Driver::~Driver() { Tcl_DeleteInterp(interp_); }

std::string Driver::eval(const std::string& script) {
  int rc = Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
  std::string result = Tcl_GetStringResult(interp_);
  if (rc != TCL_OK) throw std::runtime_error(script + ": " + result);
  return result;
}

std::vector<std::string> Driver::split(const std::string& list) {
  int n = 0;
  const char** items = nullptr;
  if (Tcl_SplitList(interp_, list.c_str(), &n, &items) != TCL_OK)
    throw std::runtime_error("not a list: " + list);
  std::vector<std::string> out(items, items + n);
  // One Tcl_Free releases the array and its strings together, after they are copied.
  Tcl_Free(reinterpret_cast<char*>(items));
  return out;
}

std::string Driver::png_of_screen(int x, int y, int width, int height) {
  Display* display = Tk_Display(Tk_MainWindow(interp_));
  // Flushes pending requests so earlier drawing has reached the server before the image is read.
  XSync(display, False);
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) throw std::runtime_error("cannot read the screen");
  std::string raw;
  // Each row is one filter byte plus three per pixel: a 2x2 area takes 14 bytes.
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
  for (int row = 0; row < height; ++row) {
    raw.push_back(0);  // no filter
    for (int col = 0; col < width; ++col) {
      unsigned long p = XGetPixel(image, col, row);
      raw.push_back(static_cast<char>(channel(p, image->red_mask)));
      raw.push_back(static_cast<char>(channel(p, image->green_mask)));
      raw.push_back(static_cast<char>(channel(p, image->blue_mask)));
    }
  }
  XDestroyImage(image);

  // compressBound is the worst case; compress lowers packed_size to the real length, trimmed
  // below.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK)
    throw std::runtime_error("cannot compress the screenshot");
  packed.resize(packed_size);

  std::string header;
  append_be32(header, static_cast<uint32_t>(width));
  append_be32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits per channel, RGB, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", packed);
  // An empty chunk: length 0 and the CRC of the type alone.
  append_chunk(png, "IEND", "");
  return png;
}

}  // namespace talmir::window_test
