#pragma once
// Helpers shared by the web tests: reading archives with libzip, corpus files, raw HTTP.
#include <zip.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace talmir::webtest {

struct ZipMember {
  std::string name;
  std::string data;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;  // general-purpose flags from the central directory
};

// Opens an archive held in memory with libzip (without its consistency check, which refuses the
// duplicate member names the answer may carry) and returns its members in stored order; an empty
// optional when libzip refuses the archive.
inline std::optional<std::vector<ZipMember>> read_zip(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return std::nullopt;
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    zip_source_free(src);
    return std::nullopt;
  }
  std::vector<ZipMember> out;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    ZipMember m;
    m.name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    m.method = static_cast<std::uint16_t>(st.comp_method);
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!f) {
      zip_discard(za);
      return std::nullopt;
    }
    m.data.resize(st.size);
    const zip_int64_t got = zip_fread(f, m.data.data(), st.size);
    zip_fclose(f);
    if (got != static_cast<zip_int64_t>(st.size)) {
      zip_discard(za);
      return std::nullopt;
    }
    out.push_back(std::move(m));
  }
  zip_discard(za);

  // libzip does not show the raw flags; take them from the central directory ourselves.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
  };
  const std::size_t eocd = bytes.size() - 22;
  std::size_t at = u32(eocd + 16);
  for (auto& m : out) {
    m.flags = u16(at + 8);
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  return out;
}

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

inline std::string corpus(const std::string& rel) { return std::string(TALMIR_CORPUS) + "/" + rel; }

}  // namespace talmir::webtest
