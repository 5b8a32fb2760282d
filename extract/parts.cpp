#include "extract/parts.hpp"

namespace talmir::parts {

void parse_member(const zipread::Archive& archive, std::string_view name,
                  const xmlstream::Vocabulary& vocabulary, xmlstream::Handler& handler,
                  const ExtractLimits& limits) {
  xmlstream::parse_into(
      static_cast<std::size_t>(archive.size_of(name)),
      [&](char* buf, std::size_t size) { return archive.read_into(name, buf, size); }, vocabulary, handler,
      limits);
}

namespace {

class FirstTextReader final : public xmlstream::Handler {
 public:
  FirstTextReader(std::size_t names, bool children_only) : found_(names), children_only_(children_only) {}

  void start(xmlstream::Tag tag, const char*) override {
    const std::size_t parent_depth = depth_++;
    taking_ = nullptr;
    if (parent_depth == 0 || (children_only_ && parent_depth != 1) || tag.name == xmlstream::kOther) return;
    FirstText& f = found_[tag.name];
    if (f.found) return;
    f.found = true;
    taking_ = &f.text;
  }
  void end(xmlstream::Tag) override {
    --depth_;
    taking_ = nullptr;
  }
  void chars(std::string_view piece, xmlstream::Place place) override {
    if (taking_ && place == xmlstream::Place::Text) taking_->append(piece);
  }

  std::vector<FirstText> found_;

 private:
  const bool children_only_;
  std::size_t depth_ = 0;
  std::string* taking_ = nullptr;  // the text of the element opened last, when it is wanted
};

}  // namespace

std::vector<FirstText> first_texts(std::string_view xml, const xmlstream::Vocabulary& vocabulary,
                                   bool children_only, const ExtractLimits& limits) {
  FirstTextReader reader(vocabulary.names.size(), children_only);
  xmlstream::parse(xml, vocabulary, reader, limits);
  return std::move(reader.found_);
}

}  // namespace talmir::parts
