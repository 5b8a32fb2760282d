#include "extract/xmlstream.hpp"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace talmir::xmlstream {

namespace {

// Expat reports a namespaced name as "uri" SEP "local"; a character that cannot occur in a URI
// reference keeps the split unambiguous.
constexpr char kSep = '}';

// Expat takes lengths as int: larger documents go in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// Whether s starts with want and goes on with end (the terminating NUL included).
bool starts(const char* s, std::string_view want, char end) {
  return std::strncmp(s, want.data(), want.size()) == 0 && s[want.size()] == end;
}

class Reader {
 public:
  Reader(const Vocabulary& vocabulary, Handler& handler, const ExtractLimits& limits)
      : vocabulary_(vocabulary),
        handler_(handler),
        max_elements_(std::min<std::uint64_t>(limits.max_xml_elements, 0xFFFFFFFEu)),
        max_chars_(std::min<std::uint64_t>(limits.max_xml_text, 0xFFFFFFFEu)) {}

  template <class Feed>
  void run(Feed&& feed) {
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, kSep));
    if (!parser) throw std::bad_alloc();
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &on_start, &on_end);
    XML_SetCharacterDataHandler(parser_, &on_chars);
    // No external entity handler is installed and parameter entities are never parsed, so nothing
    // outside the given bytes is ever read.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

    const XML_Status status = feed(parser_);

    if (failure_) std::rethrow_exception(failure_);
    if (status != XML_STATUS_OK) {
      const XML_Error code = XML_GetErrorCode(parser_);
      std::string msg = XML_ErrorString(code);
      msg += ": line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
             std::to_string(XML_GetCurrentColumnNumber(parser_));
      if (code == XML_ERROR_AMPLIFICATION_LIMIT_BREACH) throw LimitError(msg);
      if (code == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
      throw XmlError(msg);
    }
  }

 private:
  Tag match(const char* name) const {
    Tag tag;
    const auto& namespaces = vocabulary_.namespaces;
    for (std::size_t i = 0; i < namespaces.size(); ++i) {
      if (!starts(name, namespaces[i], kSep)) continue;
      tag.ns = static_cast<std::uint16_t>(i);
      const char* local = name + namespaces[i].size() + 1;
      for (std::size_t k = 0; k < vocabulary_.names.size(); ++k) {
        const Name& n = vocabulary_.names[k];
        if (n.ns == i && starts(local, n.local, '\0')) {
          tag.name = static_cast<std::uint16_t>(k);
          break;
        }
      }
      break;
    }
    return tag;
  }

  void start(const char* name) {
    if (elements_ >= max_elements_) throw LimitError("XML part has more elements than the limit allows");
    ++elements_;
    const Tag tag = match(name);
    open_.push_back(tag);
    place_ = Place::Text;
    handler_.start(tag, name);
  }

  void end() {
    const Tag tag = open_.back();
    open_.pop_back();
    place_ = Place::Tail;
    handler_.end(tag);
  }

  void chars(const char* s, int len) {
    if (len <= 0) return;
    chars_ += static_cast<std::uint64_t>(len);
    if (chars_ > max_chars_) throw LimitError("XML part holds more character data than the limit allows");
    handler_.chars(std::string_view(s, static_cast<std::size_t>(len)), place_);
  }

  // The handlers run inside Expat, which is C: an exception stops the parser and is thrown again
  // once Expat has returned.
  template <class F>
  void guarded(F&& f) {
    if (failure_) return;
    try {
      f();
    } catch (...) {
      failure_ = std::current_exception();
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  static void on_start(void* ud, const XML_Char* name, const XML_Char**) {
    auto* r = static_cast<Reader*>(ud);
    r->guarded([&] { r->start(name); });
  }
  static void on_end(void* ud, const XML_Char*) {
    auto* r = static_cast<Reader*>(ud);
    r->guarded([&] { r->end(); });
  }
  static void on_chars(void* ud, const XML_Char* s, int len) {
    auto* r = static_cast<Reader*>(ud);
    r->guarded([&] { r->chars(s, len); });
  }

  const Vocabulary& vocabulary_;
  Handler& handler_;
  const std::uint64_t max_elements_;
  const std::uint64_t max_chars_;
  XML_Parser parser_ = nullptr;
  std::vector<Tag> open_;  // the elements whose end tag is still to come
  Place place_ = Place::Text;
  std::uint64_t elements_ = 0;
  std::uint64_t chars_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

void parse(std::string_view xml, const Vocabulary& vocabulary, Handler& handler, const ExtractLimits& limits) {
  Reader(vocabulary, handler, limits).run([&](XML_Parser p) {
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

void parse_into(std::size_t size, const Fill& fill, const Vocabulary& vocabulary, Handler& handler,
                const ExtractLimits& limits) {
  if (size >= kChunk) {
    std::string bytes(size, '\0');
    bytes.resize(fill(bytes.data(), size));
    parse(bytes, vocabulary, handler, limits);
    return;
  }
  Reader(vocabulary, handler, limits).run([&](XML_Parser p) {
    void* buf = XML_GetBuffer(p, static_cast<int>(size));
    if (!buf) throw std::bad_alloc();
    const std::size_t n = fill(static_cast<char*>(buf), size);
    return XML_ParseBuffer(p, static_cast<int>(std::min(n, size)), XML_TRUE);
  });
}

}  // namespace talmir::xmlstream
