#include "extract/zipread.hpp"

#include <zip.h>

#include <algorithm>
#include <cstring>

namespace talmir::zipread {

namespace {

constexpr std::string_view kEndRecord{"PK\x05\x06", 4};
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxComment = 65535;

std::string zip_message(zip_error_t* err) {
  std::string msg = zip_error_strerror(err);
  zip_error_fini(err);
  return msg;
}

}  // namespace

bool is_zipfile(std::string_view bytes) {
  if (bytes.size() < kEndRecordSize) return false;
  const std::size_t from = bytes.size() > kEndRecordSize + kMaxComment ? bytes.size() - kEndRecordSize - kMaxComment : 0;
  const std::string_view tail = bytes.substr(from);
  // The record without a comment sits exactly at the end; otherwise the last signature counts.
  if (tail.substr(tail.size() - kEndRecordSize, 4) == kEndRecord && tail[tail.size() - 2] == 0 &&
      tail[tail.size() - 1] == 0)
    return true;
  const auto at = tail.rfind(kEndRecord);
  return at != std::string_view::npos && tail.size() - at >= kEndRecordSize;
}

Archive::Archive(std::string_view bytes, const ExtractLimits& limits) : limits_(limits) {
  // libzip takes no bytes at all for an empty archive; an empty upload is no archive.
  if (bytes.empty()) throw ExtractError("not a ZIP archive: no bytes");
  zip_error_t err;
  zip_error_init(&err);
  // The buffer is not copied: the bytes outlive the archive by contract.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) throw ExtractError("cannot read the ZIP archive: " + zip_message(&err));
  za_ = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za_) {
    zip_source_free(src);
    throw ExtractError("cannot open the ZIP archive: " + zip_message(&err));
  }
  zip_error_fini(&err);
  try {
    const zip_int64_t n = zip_get_num_entries(za_, 0);
    if (n < 0) throw ExtractError("cannot read the ZIP archive's directory");
    if (static_cast<std::uint64_t>(n) > limits_.max_members)
      throw LimitError("ZIP archive has " + std::to_string(n) + " members, more than the limit of " +
                       std::to_string(limits_.max_members));
    entries_.reserve(static_cast<std::size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      Entry e;
      if (zip_stat_index(za_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) == 0) {
        if (st.valid & ZIP_STAT_NAME) e.name = st.name;
        if (st.valid & ZIP_STAT_SIZE) e.size = st.size;
        if (st.valid & ZIP_STAT_COMP_SIZE) e.comp_size = st.comp_size;
      }
      index_.insert_or_assign(e.name, static_cast<std::uint64_t>(i));
      entries_.push_back(std::move(e));
    }
  } catch (...) {
    zip_discard(za_);
    throw;
  }
}

Archive::~Archive() {
  // Read-only: nothing to write back, so closing cannot fail.
  zip_discard(za_);
}

bool Archive::contains(std::string_view name) const { return index_.find(name) != index_.end(); }

std::string Archive::read(std::string_view name) const {
  const auto it = index_.find(name);
  if (it == index_.end()) throw ExtractError("there is no item named '" + std::string(name) + "' in the archive");
  return read_index(it->second);
}

std::string Archive::read_index(std::uint64_t index) const {
  const Entry& e = entries_[static_cast<std::size_t>(index)];
  const std::uint64_t limit = limits_.max_member_size;
  if (e.size > limit)
    throw LimitError("ZIP member '" + e.name + "' inflates to " + std::to_string(e.size) +
                     " bytes, more than the limit of " + std::to_string(limit));
  zip_file_t* f = zip_fopen_index(za_, index, 0);
  if (!f) throw ExtractError("cannot read ZIP member '" + e.name + "': " + zip_strerror(za_));
  std::string out;
  try {
    // The stated size may lie; DEFLATE cannot inflate more than about 1032:1, so do not reserve
    // beyond what the compressed data could give.
    const std::uint64_t plausible = e.comp_size > limit / 1032 ? limit : e.comp_size * 1032 + 64;
    out.reserve(static_cast<std::size_t>(std::min({e.size, limit, plausible})));
    char buf[1 << 16];
    for (;;) {
      const zip_int64_t got = zip_fread(f, buf, sizeof buf);
      if (got < 0) throw ExtractError("damaged ZIP member '" + e.name + "': " + zip_file_strerror(f));
      if (got == 0) break;
      if (out.size() + static_cast<std::uint64_t>(got) > limit)
        throw LimitError("ZIP member '" + e.name + "' inflates beyond the limit of " + std::to_string(limit) +
                         " bytes");
      out.append(buf, static_cast<std::size_t>(got));
    }
  } catch (...) {
    zip_fclose(f);
    throw;
  }
  zip_fclose(f);
  return out;
}

}  // namespace talmir::zipread
