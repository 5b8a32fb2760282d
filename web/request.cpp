#include "web/request.hpp"

namespace talmir::wsgitest {

const FilePart* Request::first_file(std::string_view field) const {
  for (const auto& f : files)
    if (f.name == field) return &f;
  return nullptr;
}

std::vector<const FilePart*> Request::all_files(std::string_view field) const {
  std::vector<const FilePart*> out;
  for (const auto& f : files)
    if (f.name == field) out.push_back(&f);
  return out;
}

const std::string* Response::header(std::string_view name) const {
  auto lower = [](std::string_view s) {
    std::string r(s);
    for (auto& c : r)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return r;
  };
  const std::string want = lower(name);
  if (want == "content-type") return &content_type;
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return &v;
  return nullptr;
}

}  // namespace talmir::wsgitest
