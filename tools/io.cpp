// tdiff's files: reading its inputs and writing to standard output.
#include "tools/tdiff.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace tdiff {

std::string read_file_or_exit(const std::string& path) {
  auto fail = [&](const char* why) {
    std::fprintf(stderr, "tdiff: %s: %s\n", path.c_str(), why);
    std::exit(kBadInput);
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    fail(std::strerror(EISDIR));  // opens, but has no size
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(std::strerror(errno));
  if (::fstat(fd, &st) != 0) st = {};
  // Read straight into a buffer sized to the file; a pipe or a growing file is read on in chunks.
  auto read_some = [&](char* to, std::size_t room) {
    for (;;) {
      const ssize_t n = ::read(fd, to, room);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) {
        ::close(fd);
        fail("read error");
      }
    }
  };
  std::string bytes(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0, '\0');
  std::size_t size = 0;
  for (std::size_t n; size < bytes.size() && (n = read_some(bytes.data() + size, bytes.size() - size)) > 0;)
    size += n;
  if (size == bytes.size()) {
    char chunk[1 << 16];
    for (std::size_t n; (n = read_some(chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
    size = bytes.size();
  }
  ::close(fd);
  bytes.resize(size);
  return bytes;
}

const std::vector<std::u32string>& read_lines_or_exit(const std::string& path) {
  static auto* const kept = new std::deque<std::vector<std::u32string>>;
  // Decoded straight into the lines: no text of the whole file in between.
  auto lines = talmir::list_of_lines_utf8(read_file_or_exit(path));
  if (!lines) {
    std::fprintf(stderr, "tdiff: %s: not valid UTF-8\n", path.c_str());
    std::exit(kBadInput);
  }
  return kept->emplace_back(std::move(*lines));
}

void write_out_bytes(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void write_out(const std::u32string& text) { write_out_bytes(talmir::utf8_encode(text)); }

void Utf8Out::put(std::u32string_view text) {
  talmir::utf8_append(buffer_, text);
  if (buffer_.size() >= (1u << 16)) flush();
}

void Utf8Out::flush() {
  write_out_bytes(buffer_);
  buffer_.clear();
}

}  // namespace tdiff
