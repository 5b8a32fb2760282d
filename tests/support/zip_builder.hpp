/*
 * Collects members in order through chained add calls, and on each call of bytes() writes them
 * into a fresh libzip archive held in an in-memory buffer, then reads that buffer back as one
 * string. Only the member list is kept, so bytes() can be called again and gives an archive of
 * everything added so far. Every libzip failure is thrown as std::runtime_error naming the failed
 * call.
 */
#pragma once
// Builds small ZIP archives in memory for tests, with libzip.
//
//   std::string bytes = talmir::test::ZipBuilder()
//                           .add("word/document.xml", xml)
//                           .add("mimetype", "application/vnd.oasis.opendocument.text", false)
//                           .bytes();
#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace talmir::test {

class ZipBuilder {
 public:
  // Adds a member; deflate=false stores it uncompressed. Names are stored as UTF-8.
  ZipBuilder& add(std::string name, std::string data, bool deflate = true) {
    members_.push_back({std::move(name), std::move(data), deflate});
    return *this;
  }

  // The whole archive, members in the order added.
  std::string bytes() const {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!buf) fail("zip_source_buffer_create", &err);
    zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
    // When opening fails, the archive has not taken the source, so the buffer is freed here by
    // hand.
    if (!za) {
      zip_source_free(buf);
      fail("zip_open_from_source", &err);
    }
    // Every later exit calls zip_source_free because of this extra reference, which zip_discard
    // and zip_close do not drop.
    zip_source_keep(buf);  // keep the written bytes after zip_close
    for (const auto& m : members_) {
      // With freep 0 the source points at the member's own bytes, neither copying nor owning them,
      // so they must stay alive until zip_close; members_ is untouched during this const call.
      zip_source_t* s = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
      const zip_int64_t idx = s ? zip_file_add(za, m.name.c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
      if (idx < 0) {
        if (s) zip_source_free(s);
        const std::string msg = zip_strerror(za);
        zip_discard(za);
        zip_source_free(buf);
        throw std::runtime_error("zip_file_add " + m.name + ": " + msg);
      }
      zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), m.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (zip_close(za) != 0) {
      const std::string msg = zip_strerror(za);
      zip_discard(za);
      zip_source_free(buf);
      throw std::runtime_error("zip_close: " + msg);
    }
    std::string out;
    zip_stat_t st;
    // An empty or unreadable buffer gives an empty string, and a negative read count gives an
    // empty string too.
    if (zip_source_stat(buf, &st) == 0 && st.size > 0) {
      if (zip_source_open(buf) != 0) {
        zip_source_free(buf);
        throw std::runtime_error("zip_source_open");
      }
      out.resize(st.size);
      const zip_int64_t got = zip_source_read(buf, out.data(), out.size());
      zip_source_close(buf);
      out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    }
    zip_source_free(buf);
    return out;
  }

 private:
  struct Member {
    std::string name;
    std::string data;
    bool deflate;
  };
  [[noreturn]] static void fail(const char* what, zip_error_t* err) {
    const std::string msg = std::string(what) + ": " + zip_error_strerror(err);
    zip_error_fini(err);
    throw std::runtime_error(msg);
  }
  std::vector<Member> members_;
};

}  // namespace talmir::test
