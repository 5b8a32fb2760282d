/*
 * Reads members of a ZIP archive held in memory through libzip, with a quick signature test beside
 * it. The Archive constructor opens the bytes, checks the member count against the limit and
 * records each member's name and index. Sizes are fetched per member only when first asked for,
 * then cached. Each read first passes through checked_index, which refuses unknown names and
 * members whose stated size is over the limit, and ends in expect_end, which keeps inflating past
 * the stated size to catch extra data.
 */
#include "extract/detail/zipread.hpp"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>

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
  // A comment of up to 65535 bytes can follow the 22-byte record, so only the last 22 + 65535
  // bytes are searched; for a 100000-byte input the search starts at 100000 - 22 - 65535 = 34443.
  const std::size_t from =
      bytes.size() > kEndRecordSize + kMaxComment ? bytes.size() - kEndRecordSize - kMaxComment : 0;
  const std::string_view tail = bytes.substr(from);
  // The record without a comment sits exactly at the end; otherwise the last signature counts.
  if (tail.substr(tail.size() - kEndRecordSize, 4) == kEndRecord && tail[tail.size() - 2] == 0 &&
      tail[tail.size() - 1] == 0)
    return true;
  // A signature with fewer than 22 bytes after it cannot begin a whole record, so it does not
  // count.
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
    // Every member starts with its sizes unfetched; stated fills them in one at a time.
    stated_.assign(static_cast<std::size_t>(n), false);
    for (zip_int64_t i = 0; i < n; ++i) {
      Entry e;
      if (const char* name = zip_get_name(za_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS)) e.name = name;
      // With duplicate names the later index wins, and members whose name cannot be read all share
      // the empty key.
      index_.insert_or_assign(e.name, static_cast<std::uint64_t>(i));
      entries_.push_back(std::move(e));
    }
  } catch (...) {
    // A throwing constructor runs no destructor, so the archive, which now owns the source, is
    // released here.
    zip_discard(za_);
    throw;
  }
}

Archive::~Archive() {
  // Read-only: nothing to write back, so closing cannot fail.
  zip_discard(za_);
}

bool Archive::contains(std::string_view name) const { return index_.find(name) != index_.end(); }

const Entry& Archive::stated(std::uint64_t index) const {
  const auto i = static_cast<std::size_t>(index);
  // A failed stat leaves the entry's sizes as they were but still marks it done, so it is never
  // retried.
  if (!stated_[i]) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, index, ZIP_FL_ENC_GUESS, &st) == 0) {
      if (st.valid & ZIP_STAT_SIZE) entries_[i].size = st.size;
      if (st.valid & ZIP_STAT_COMP_SIZE) entries_[i].comp_size = st.comp_size;
    }
    stated_[i] = true;
  }
  return entries_[i];
}

const std::vector<Entry>& Archive::entries() const {
  // Stats every member once; later calls return the cached list.
  if (!all_stated_) {
    for (std::size_t i = 0; i < entries_.size(); ++i) stated(i);
    all_stated_ = true;
  }
  return entries_;
}

std::uint64_t Archive::checked_index(std::string_view name) const {
  const auto it = index_.find(name);
  if (it == index_.end())
    throw ExtractError("there is no item named '" + std::string(name) + "' in the archive");
  const Entry& e = stated(it->second);
  // This check trusts the stated size; a member that lies about it is caught later by expect_end.
  if (e.size > limits_.max_member_size)
    throw LimitError("ZIP member '" + e.name + "' inflates to " + std::to_string(e.size) +
                     " bytes, more than the limit of " + std::to_string(limits_.max_member_size));
  return it->second;
}

std::uint64_t Archive::size_of(std::string_view name) const {
  return entries_[static_cast<std::size_t>(checked_index(name))].size;
}

namespace {

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using File = std::unique_ptr<zip_file_t, FileCloser>;

File open_member(zip_t* za, std::uint64_t index, const Entry& e) {
  File f(zip_fopen_index(za, index, 0));
  if (!f) throw ExtractError("cannot read ZIP member '" + e.name + "': " + zip_strerror(za));
  return f;
}

std::size_t read_some(zip_file_t* f, const Entry& e, char* buf, std::size_t n) {
  const zip_int64_t got = zip_fread(f, buf, n);
  if (got < 0) throw ExtractError("damaged ZIP member '" + e.name + "': " + zip_file_strerror(f));
  return static_cast<std::size_t>(got);
}

// After the stated size has been read, any more data makes the entry damaged; a bomb that hides
// behind a small stated size is told apart by inflating (and discarding) up to the limit.
void expect_end(zip_file_t* f, const Entry& e, std::uint64_t have, std::uint64_t limit) {
  // Discarded output goes through a 64 KiB stack buffer, so checking costs no heap memory.
  char buf[1 << 16];
  std::uint64_t total = have;
  for (std::size_t got; (got = read_some(f, e, buf, sizeof buf)) > 0;) {
    total += got;
    if (total > limit)
      throw LimitError("ZIP member '" + e.name + "' inflates beyond the limit of " + std::to_string(limit) +
                       " bytes");
  }
  // A member shorter than its stated size reaches here with total equal to have and passes.
  if (total != have)
    throw ExtractError("damaged ZIP member '" + e.name + "': more data than its directory entry says");
}

}  // namespace

std::size_t Archive::read_into(std::string_view name, char* buf, std::size_t cap) const {
  const std::uint64_t index = checked_index(name);
  const Entry& e = entries_[static_cast<std::size_t>(index)];
  // When cap is below the stated size, the unread rest reaches expect_end as extra data, so the
  // call throws instead of truncating.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(e.size, cap));
  const File f = open_member(za_, index, e);
  std::size_t n = 0;
  for (std::size_t got; n < want && (got = read_some(f.get(), e, buf + n, want - n)) > 0;) n += got;
  expect_end(f.get(), e, n, limits_.max_member_size);
  return n;
}

std::string Archive::read(std::string_view name) const {
  const std::uint64_t index = checked_index(name);
  const Entry& e = entries_[static_cast<std::size_t>(index)];
  const File f = open_member(za_, index, e);
  std::string out;
  // The stated size may lie: reserve no more than DEFLATE could make of the compressed bytes
  // (members of other methods grow as their data comes).
  const std::uint64_t plausible = e.comp_size > e.size / 1032 ? e.size : e.comp_size * 1032 + 64;
  out.reserve(static_cast<std::size_t>(std::min(e.size, plausible)));
  char buf[1 << 16];
  while (out.size() < e.size) {
    const std::size_t got = read_some(
        f.get(), e, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, e.size - out.size())));
    // A member that ends early stops the loop and returns what was read, with no error.
    if (got == 0) break;
    out.append(buf, got);
  }
  expect_end(f.get(), e, out.size(), limits_.max_member_size);
  return out;
}

}  // namespace talmir::zipread
