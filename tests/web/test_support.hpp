#pragma once
// Helpers shared by the web tests: reading archives with libzip, HTTP answers taken apart, form
// requests. The raw client, the loopback server and the file readers are in tests/support/.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/http_client.hpp"
#include "web/wsgitest.hpp"

namespace talmir::webtest {

// A request of the application object, built in process: a file part and a POST of parts.
inline wsgitest::FilePart part(std::string field, std::string filename, std::string content = "text") {
  return wsgitest::FilePart{std::move(field), std::move(filename), std::move(content)};
}

inline wsgitest::Request post(std::vector<wsgitest::FilePart> files) {
  wsgitest::Request r;
  r.method = "POST";
  r.files = std::move(files);
  return r;
}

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
    at += std::size_t{46} + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  return out;
}

// zlib's inflate over the whole of `data`: window_bits 15 + 16 for a gzip member, -15 for a bare
// DEFLATE stream. "(broken)" unless the data is exactly one complete stream.
inline std::string inflate_all(const std::string& data, int window_bits) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return "(broken)";
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : "(broken)";
}

// ---- HTTP answers over 127.0.0.1 --------------------------------------------------------------

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool closed_without_answer = false;
};

inline Answer parse(const std::string& raw, bool head) {
  Answer a;
  const auto end = raw.find("\r\n\r\n");
  if (raw.empty() || end == std::string::npos) {
    a.closed_without_answer = true;
    return a;
  }
  std::istringstream lines(raw.substr(0, end));
  std::string line;
  std::getline(lines, line);
  a.status = std::stoi(line.substr(9, 3));
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.headers[name] = line.substr(colon + 2);
  }
  a.body = raw.substr(end + 4);
  if (!head && a.headers.count("content-length")) {
    EXPECT_EQ(a.body.size(), std::stoull(a.headers["content-length"]));
  }
  return a;
}

// Sends one request on a new connection (the caller adds "Connection: close") and reads the answer.
inline Answer exchange(int port, const std::string& request, bool head = false) {
  const int fd = test::connect_to(port);
  if (fd < 0) return Answer{0, {}, {}, true};
  test::send_all(fd, request);
  const std::string raw = test::read_all(fd);
  ::close(fd);
  return parse(raw, head);
}

inline Answer simple(int port, const std::string& method, const std::string& path) {
  const bool with_body = method == "POST" || method == "PUT" || method == "PATCH";
  return exchange(port,
                  method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                      (with_body ? "Content-Length: 0\r\n" : "") + "\r\n",
                  method == "HEAD");
}

inline std::string multipart_request(const std::vector<wsgitest::FilePart>& parts,
                                     const std::string& path = "/") {
  const std::string boundary = "----talmirTestBoundary7MA4YWxkTrZu0gW";
  std::string body;
  for (const auto& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"; filename=\"" +
            p.filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         "Content-Type: multipart/form-data; boundary=" + boundary +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace talmir::webtest
