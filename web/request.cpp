#include "web/request.hpp"

#include "web/ascii.hpp"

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
  if (ascii::iequals(name, "content-type")) return &content_type;
  for (const auto& [k, v] : headers)
    if (ascii::iequals(k, name)) return &v;
  return nullptr;
}

}  // namespace talmir::wsgitest
