#pragma once
// Reading ZIP packages held in memory (the upload's bytes), with libzip.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/errors.hpp"
#include "extract/limits.hpp"

struct zip;

namespace talmir::zipread {

// True when the bytes hold a ZIP archive: a whole end-of-central-directory record is found at the
// end of the bytes, or within the archive comment's reach (the last 65,557 bytes).
bool is_zipfile(std::string_view bytes);

// What the central directory says of one member.
struct Entry {
  std::string name;        // as stored, UTF-8 where the archive says so
  std::uint64_t size = 0;  // uncompressed size
  std::uint64_t comp_size = 0;
};

class Archive {
 public:
  // Opens the archive held in bytes, which must outlive it. Throws ExtractError when the bytes are
  // not a readable ZIP archive, LimitError when it lists more members than the limit allows.
  explicit Archive(std::string_view bytes, const ExtractLimits& limits = {});
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // The members in central-directory order. Their sizes are read on the first call: a reader that
  // wants a few members by name pays for those only.
  const std::vector<Entry>& entries() const;
  // Whether a member has exactly this name (case included).
  bool contains(std::string_view name) const;
  // The whole inflated content of the member with exactly this name. Where a name occurs more
  // than once, the last one listed counts. Throws ExtractError when there is no such member or its
  // data is damaged (a member that holds more data than its directory entry says is damaged),
  // LimitError when it inflates beyond the limit.
  std::string read(std::string_view name) const;

  // The uncompressed size the directory gives for the member; the same errors as read() for a
  // missing member or a size past the limit.
  std::uint64_t size_of(std::string_view name) const;
  // Like read(), but inflates into buf, which holds at least size_of(name) bytes; returns the
  // number of bytes written.
  std::size_t read_into(std::string_view name, char* buf, std::size_t cap) const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::uint64_t checked_index(std::string_view name) const;
  // Fills in the sizes of entries_[index] from the directory, once.
  const Entry& stated(std::uint64_t index) const;

  zip* za_ = nullptr;
  ExtractLimits limits_;
  // Names from the start; sizes as stated() reads them (libzip's record of a member also converts
  // its time stamp, which asks the time zone and costs more than the rest of the record).
  mutable std::vector<Entry> entries_;
  mutable std::vector<bool> stated_;
  mutable bool all_stated_ = false;
  std::unordered_map<std::string, std::uint64_t, NameHash, std::equal_to<>> index_;
};

}  // namespace talmir::zipread
