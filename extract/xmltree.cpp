#include "extract/xmltree.hpp"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>

namespace talmir::xmltree {

namespace {

// Expat reports a namespaced name as "uri" SEP "local"; a character that cannot occur in a URI
// reference keeps the split unambiguous.
constexpr char kSep = '}';

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

struct Builder {
  Tree& tree;
  const ExtractLimits& limits;
  std::uint64_t text_limit;
  XML_Parser parser = nullptr;
  std::vector<Id> open;  // the elements whose end tag is still to come
  Id target = npos;      // the element whose text (or tail) receives character data now
  bool target_is_tail = false;
  std::exception_ptr failure;
  Tree::NameMap raw_names;  // names as Expat reports them ("uri}local")

  Builder(Tree& t, const ExtractLimits& l, std::size_t size)
      : tree(t), limits(l), text_limit(std::min<std::uint64_t>(l.max_xml_text, 0xFFFFFFFEu)) {
    // Office parts run to a few dozen bytes per element; growing from a fair guess saves copying.
    tree.nodes_.reserve(std::min<std::size_t>(size / 32, l.max_xml_elements));
  }

  void fail(std::exception_ptr e) {
    if (!failure) failure = e;
    XML_StopParser(parser, XML_FALSE);
  }

  std::uint32_t intern(const char* raw) {
    const std::string_view key(raw);
    if (auto it = raw_names.find(key); it != raw_names.end()) return it->second;
    std::string qname;
    if (const auto sep = key.find(kSep); sep != std::string_view::npos) {
      qname.reserve(key.size() + 1);
      qname += '{';
      qname += key;  // the separator is already the closing brace
    } else {
      qname = key;
    }
    const auto id = static_cast<std::uint32_t>(tree.names_.size());
    tree.names_.push_back(qname);
    tree.by_name_.emplace(std::move(qname), id);
    raw_names.emplace(std::string(key), id);
    return id;
  }

  void start(const char* name) {
    if (tree.nodes_.size() >= limits.max_xml_elements || tree.nodes_.size() >= npos - 1)
      throw LimitError("XML part has more elements than the limit allows");
    const Id id = static_cast<Id>(tree.nodes_.size());
    const Id parent = open.empty() ? npos : open.back();
    tree.nodes_.push_back(Tree::Node{intern(name), parent, npos, 0, 0, 0, 0});
    open.push_back(id);
    target = id;
    target_is_tail = false;
  }

  void end() {
    const Id id = open.back();
    open.pop_back();
    tree.nodes_[id].end = static_cast<Id>(tree.nodes_.size());
    target = id;
    target_is_tail = true;
  }

  void chars(const char* s, int len) {
    if (target == npos || len <= 0) return;
    if (tree.chars_.size() + static_cast<std::uint64_t>(len) > text_limit)
      throw LimitError("XML part holds more character data than the limit allows");
    Tree::Node& n = tree.nodes_[target];
    std::uint32_t& off = target_is_tail ? n.tail_off : n.text_off;
    std::uint32_t& cnt = target_is_tail ? n.tail_len : n.text_len;
    if (cnt == 0) off = static_cast<std::uint32_t>(tree.chars_.size());
    tree.chars_.append(s, static_cast<std::size_t>(len));
    cnt += static_cast<std::uint32_t>(len);
  }

  static void on_start(void* ud, const XML_Char* name, const XML_Char**) {
    auto* b = static_cast<Builder*>(ud);
    try {
      b->start(name);
    } catch (...) {
      b->fail(std::current_exception());
    }
  }
  static void on_end(void* ud, const XML_Char*) { static_cast<Builder*>(ud)->end(); }
  static void on_chars(void* ud, const XML_Char* s, int len) {
    auto* b = static_cast<Builder*>(ud);
    try {
      b->chars(s, len);
    } catch (...) {
      b->fail(std::current_exception());
    }
  }
};

namespace {

// Expat takes lengths as int: larger documents go in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// Builds a tree from what feed(parser) hands the parser; size is the document's size in bytes.
template <class Feed>
Tree build(std::size_t size, const ExtractLimits& limits, Feed&& feed) {
  Tree tree;
  Builder b(tree, limits, size);
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, kSep));
  if (!parser) throw std::bad_alloc();
  b.parser = parser.get();
  XML_SetUserData(b.parser, &b);
  XML_SetElementHandler(b.parser, &Builder::on_start, &Builder::on_end);
  XML_SetCharacterDataHandler(b.parser, &Builder::on_chars);
  // No external entity handler is installed and parameter entities are never parsed, so nothing
  // outside the given bytes is ever read.
  XML_SetParamEntityParsing(b.parser, XML_PARAM_ENTITY_PARSING_NEVER);

  const XML_Status status = feed(b.parser);

  if (b.failure) std::rethrow_exception(b.failure);
  if (status != XML_STATUS_OK) {
    const XML_Error code = XML_GetErrorCode(b.parser);
    std::string msg = XML_ErrorString(code);
    msg += ": line " + std::to_string(XML_GetCurrentLineNumber(b.parser)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(b.parser));
    if (code == XML_ERROR_AMPLIFICATION_LIMIT_BREACH) throw LimitError(msg);
    if (code == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
    throw XmlError(msg);
  }
  return tree;
}

}  // namespace

Tree Tree::parse(std::string_view xml, const ExtractLimits& limits) {
  return build(xml.size(), limits, [&](XML_Parser p) {
    std::size_t pos = 0;
    XML_Status status = XML_STATUS_OK;
    do {
      const std::size_t n = std::min(kChunk, xml.size() - pos);
      const bool last = pos + n == xml.size();
      status = XML_Parse(p, xml.data() + pos, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
      pos += n;
    } while (status == XML_STATUS_OK && pos < xml.size());
    return status;
  });
}

Tree Tree::parse_into(std::size_t size, const Fill& fill, const ExtractLimits& limits) {
  if (size >= kChunk) {
    std::string bytes(size, '\0');
    bytes.resize(fill(bytes.data(), size));
    return parse(bytes, limits);
  }
  return build(size, limits, [&](XML_Parser p) {
    void* buf = XML_GetBuffer(p, static_cast<int>(size));
    if (!buf) throw std::bad_alloc();
    const std::size_t n = fill(static_cast<char*>(buf), size);
    return XML_ParseBuffer(p, static_cast<int>(std::min(n, size)), XML_TRUE);
  });
}

Id Tree::name_id(std::string_view qname) const {
  const auto it = by_name_.find(qname);
  return it == by_name_.end() ? npos : it->second;
}

Id Tree::find_child(Id e, std::string_view qname) const {
  const Id want = name_id(qname);
  if (want == npos) return npos;
  for (Id c = first_child(e); c != npos; c = next_sibling(c))
    if (nodes_[c].name == want) return c;
  return npos;
}

Id Tree::find_descendant(Id e, std::string_view qname) const {
  const Id want = name_id(qname);
  if (want == npos) return npos;
  for (Id i = e + 1, stop = nodes_[e].end; i < stop; ++i)
    if (nodes_[i].name == want) return i;
  return npos;
}

}  // namespace talmir::xmltree
