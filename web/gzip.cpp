#include "web/gzip.hpp"

#include <zlib.h>

#include <climits>
#include <new>
#include <optional>

#include "web/ascii.hpp"

namespace talmir::wsgitest {
namespace {

using ascii::iequals;
using ascii::trim;

// A q-value is "0" or "1", optionally followed by a point and at most three decimals (only zeros
// after a 1); anything that is not one counts as q=0, so a garbled preference never turns
// compression on. Only zero matters here.
bool positive_q(std::string_view q) {
  if (q.empty() || (q[0] != '0' && q[0] != '1')) return false;
  const bool one = q[0] == '1';
  bool nonzero = one;
  if (q.size() > 1) {
    if (q[1] != '.' || q.size() > 5) return false;
    for (char c : q.substr(2)) {
      if (c < '0' || c > '9' || (one && c != '0')) return false;
      if (c != '0') nonzero = true;
    }
  }
  return nonzero;
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
  std::optional<bool> gzip_named, star;
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding.remove_prefix(comma == std::string_view::npos ? accept_encoding.size() : comma + 1);
    const std::size_t semi = item.find(';');
    const std::string_view coding = trim(item.substr(0, semi));
    bool wanted = true;
    if (semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      while (!params.empty()) {
        const std::size_t next = params.find(';');
        const std::string_view param = trim(params.substr(0, next));
        params.remove_prefix(next == std::string_view::npos ? params.size() : next + 1);
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && iequals(trim(param.substr(0, eq)), "q"))
          wanted = positive_q(trim(param.substr(eq + 1)));
      }
    }
    if (iequals(coding, "gzip") || iequals(coding, "x-gzip"))
      gzip_named = gzip_named.value_or(false) || wanted;
    else if (coding == "*")
      star = star.value_or(false) || wanted;
  }
  if (gzip_named) return *gzip_named;
  return star.value_or(false);
}

std::string gzip(std::string_view bytes, int level) {
  z_stream z{};
  // windowBits 15 + 16: a gzip header and trailer around the DEFLATE stream.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  std::string out;
  try {
    out.resize(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32);
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = 0;
  std::size_t out_left = out.size();
  int rc = Z_OK;
  // zlib counts in 32 bits: feed and drain in pieces so bodies past 4 GiB would work too.
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && !bytes.empty()) {
      const std::size_t piece = std::min<std::size_t>(bytes.size(), UINT_MAX);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
      z.avail_in = static_cast<uInt>(piece);
      bytes.remove_prefix(piece);
    }
    if (z.avail_out == 0) {
      const std::size_t piece = std::min<std::size_t>(out_left, UINT_MAX);
      z.avail_out = static_cast<uInt>(piece);
      out_left -= piece;
    }
    rc = deflate(&z, bytes.empty() ? Z_FINISH : Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && out_left == 0 && z.avail_out == 0) break;
  }
  const std::size_t written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::bad_alloc();  // the bound was too small: cannot happen
  out.resize(written);
  return out;
}

}  // namespace talmir::wsgitest
