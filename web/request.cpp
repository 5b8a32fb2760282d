/*
 * Looks up file parts by field and headers by name, and builds in-process POST requests whose file
 * parts all view one shared body.
 */
#include "web/request.hpp"

#include "web/detail/ascii.hpp"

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

Request form_post(std::vector<UploadedFile> files) {
  Request r;
  r.method = "POST";
  std::size_t size = 0;
  for (const auto& f : files) size += f.content.size();
  auto body = std::make_shared<std::string>();
  body->reserve(size);
  for (const auto& f : files) *body += f.content;
  // The body is complete before any view is taken, so no later append can move the bytes a view
  // points at. For example, files of 3 and 5 bytes view 0..3 and 3..8.
  std::size_t at = 0;
  for (auto& f : files) {
    r.files.emplace_back(std::move(f.name), std::move(f.filename),
                         std::string_view(*body).substr(at, f.content.size()));
    at += f.content.size();
  }
  r.body = std::move(body);
  return r;
}

const std::string* Response::header(std::string_view name) const {
  // Content-Type is kept in its own field rather than in headers, so it is matched first and
  // case-insensitively.
  if (ascii::iequals(name, "content-type")) return &content_type;
  for (const auto& [k, v] : headers)
    if (ascii::iequals(k, name)) return &v;
  return nullptr;
}

}  // namespace talmir::wsgitest
