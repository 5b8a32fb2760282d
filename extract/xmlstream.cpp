#include "extract/detail/xmlstream.hpp"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace talmir::xmlstream {

namespace {

constexpr std::string_view kXmlUri = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsUri = "http://www.w3.org/2000/xmlns/";

// Expat takes lengths as int: larger documents go in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// Whether s is exactly want. Names are short: a loop here costs less than a call to the library.
bool is(const char* s, std::string_view want) {
  for (const char c : want)
    if (*s++ != c) return false;
  return *s == '\0';
}

// The first colon of s, or nullptr.
const char* colon_in(const char* s) {
  for (; *s; ++s)
    if (*s == ':') return s;
  return nullptr;
}

// A namespace error, as Expat words it when it resolves names itself.
struct NamespaceFault {
  XML_Error code;
};

class Reader {
 public:
  Reader(const Vocabulary& vocabulary, Handler& handler, const ExtractLimits& limits)
      : vocabulary_(vocabulary),
        handler_(handler),
        max_elements_(std::min<std::uint64_t>(limits.max_xml_elements, 0xFFFFFFFEu)),
        max_chars_(std::min<std::uint64_t>(limits.max_xml_text, 0xFFFFFFFEu)) {}

  template <class Feed>
  void run(Feed&& feed) {
    // Expat's own namespace processing builds every name afresh and costs as much again as the
    // rest of the parse; names are resolved here instead, against bindings matched to the
    // vocabulary once, when they are declared.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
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
    if (status != XML_STATUS_OK) fault(XML_GetErrorCode(parser_));
  }

 private:
  [[noreturn]] void fault(XML_Error code) const {
    std::string msg = XML_ErrorString(code);
    msg += ": line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser_));
    if (code == XML_ERROR_AMPLIFICATION_LIMIT_BREACH) throw LimitError(msg);
    if (code == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
    throw XmlError(msg);
  }

  static constexpr std::size_t kNone = ~std::size_t{0};

  struct Binding {
    std::size_t at;           // where its prefix and then its URI lie in names_
    std::size_t prefix_size;  // 0 for the default namespace
    std::size_t uri_size;     // 0 where the default namespace is undeclared
    std::uint16_t ns;         // its index in the vocabulary, or kOther
    std::size_t depth;        // of the element that declares it
    std::size_t shadows;      // the binding of the same prefix it hides, or kNone (while indexed)
  };

  // What a prefix is bound to.
  struct Bound {
    std::uint16_t ns;
    std::string_view uri;
  };

  std::string_view prefix_of(const Binding& b) const {
    return std::string_view(names_).substr(b.at, b.prefix_size);
  }
  Bound bound(const Binding& b) const {
    return {b.ns, std::string_view(names_).substr(b.at + b.prefix_size, b.uri_size)};
  }

  static bool is_declaration(const char* a) {
    return a[0] == 'x' && a[1] == 'm' && a[2] == 'l' && a[3] == 'n' && a[4] == 's' &&
           (a[5] == '\0' || a[5] == ':');
  }

  // Binds what the declaration (an attribute "xmlns" or "xmlns:prefix") declares.
  void bind(const char* attribute, const char* uri) {
    const bool named = attribute[5] == ':';
    const std::string_view prefix = named ? std::string_view(attribute + 6) : std::string_view();
    const std::string_view u(uri);
    if (prefix.find(':') != std::string_view::npos || (named && prefix.empty()))
      throw NamespaceFault{XML_ERROR_INVALID_TOKEN};
    if (prefix == "xmlns") throw NamespaceFault{XML_ERROR_RESERVED_PREFIX_XMLNS};
    if (prefix == "xml") {
      if (u != kXmlUri) throw NamespaceFault{XML_ERROR_RESERVED_PREFIX_XML};
    } else if (u == kXmlUri || u == kXmlnsUri) {
      throw NamespaceFault{XML_ERROR_RESERVED_NAMESPACE_URI};
    }
    if (u.empty() && named) throw NamespaceFault{XML_ERROR_UNDECLARING_PREFIX};
    std::uint16_t ns = kOther;
    for (std::size_t i = 0; i < vocabulary_.namespaces.size(); ++i)
      if (vocabulary_.namespaces[i] == u) {
        ns = static_cast<std::uint16_t>(i);
        break;
      }
    const std::size_t at = names_.size();
    names_.append(prefix).append(u);
    bindings_.push_back({at, prefix.size(), u.size(), ns, open_.size(), kNone});
    if (indexed_)
      index(bindings_.size() - 1);
    else if (bindings_.size() > kScanned)
      for (std::size_t i = 0; i < bindings_.size(); ++i) index(i), indexed_ = true;
    ++generation_;
  }

  // Enters a binding into scope_.
  void index(std::size_t i) {
    const auto [it, fresh] = scope_.try_emplace(std::string(prefix_of(bindings_[i])), i);
    bindings_[i].shadows = fresh ? kNone : it->second;
    it->second = i;
  }

  // Ends the bindings the element closing now declared.
  void unbind() {
    while (!bindings_.empty() && bindings_.back().depth == open_.size()) {
      const Binding& b = bindings_.back();
      if (indexed_) {
        if (b.shadows == kNone)
          scope_.erase(scope_.find(prefix_of(b)));
        else
          scope_.find(prefix_of(b))->second = b.shadows;
      }
      names_.resize(b.at);
      bindings_.pop_back();
      ++generation_;
    }
  }

  // What a prefix (empty: the default namespace) is bound to; false when it has no binding. Most
  // names of a part share one prefix: the last answer is kept while the bindings stay as they are.
  bool lookup(std::string_view prefix, Bound& out) {
    if (generation_ != memo_generation_ || prefix != memo_prefix_) {
      memo_found_ = find(prefix, memo_);
      memo_prefix_.assign(prefix);
      memo_generation_ = generation_;
    }
    out = memo_;
    return memo_found_;
  }

  bool find(std::string_view prefix, Bound& out) const {
    if (indexed_) {
      if (const auto it = scope_.find(prefix); it != scope_.end())
        return out = bound(bindings_[it->second]), true;
    } else {
      for (std::size_t i = bindings_.size(); i-- > 0;) {
        const Binding& b = bindings_[i];
        if (b.prefix_size == prefix.size() && (prefix.empty() || names_[b.at] == prefix[0]) &&
            prefix_of(b) == prefix)
          return out = bound(b), true;
      }
    }
    if (prefix == "xml") return out = {kOther, kXmlUri}, true;
    return false;
  }

  // What a prefixed name's prefix is bound to (false for a name without one); local is set to the
  // part after the colon, prefix to the part before it.
  bool resolve(const char* name, const char*& local, std::string_view& prefix, Bound& out) {
    // Most names carry the prefix resolved last (never empty, never with a colon): while the
    // bindings stay as they were, a name that starts with it and a colon needs no look-up.
    if (const std::size_t n = memo_prefix_.size(); n != 0 && generation_ == memo_generation_) {
      std::size_t i = 0;
      while (i < n && name[i] == memo_prefix_[i]) ++i;
      if (i == n && name[n] == ':') {
        local = name + n + 1;
        if (*local == '\0' || colon_in(local)) throw NamespaceFault{XML_ERROR_INVALID_TOKEN};
        if (!memo_found_) throw NamespaceFault{XML_ERROR_UNBOUND_PREFIX};
        prefix = std::string_view(name, n);
        out = memo_;
        return true;
      }
    }
    const char* colon = colon_in(name);
    if (!colon) {
      local = name;
      return false;
    }
    local = colon + 1;
    // A qualified name has one colon, with a name on either side.
    if (colon == name || *local == '\0' || colon_in(local)) throw NamespaceFault{XML_ERROR_INVALID_TOKEN};
    prefix = std::string_view(name, static_cast<std::size_t>(colon - name));
    if (!lookup(prefix, out)) throw NamespaceFault{XML_ERROR_UNBOUND_PREFIX};
    return true;
  }

  void start(const char* name, const char** atts) {
    if (elements_ >= max_elements_) throw LimitError("XML part has more elements than the limit allows");
    ++elements_;
    open_.emplace_back();
    try {
      for (const char** a = atts; *a; a += 2)
        if (is_declaration(a[0])) bind(a[0], a[1]);
      check_attributes(atts);
      const char* local = nullptr;
      std::string_view prefix;
      Bound b{kOther, {}};
      if (!resolve(name, local, prefix, b) && !lookup({}, b)) b = {kOther, {}};
      Tag tag;
      if (b.ns != kOther) {
        tag.ns = b.ns;
        for (std::size_t k = 0; k < vocabulary_.names.size(); ++k) {
          const Name& n = vocabulary_.names[k];
          if (n.ns == b.ns && is(local, n.local)) {
            tag.name = static_cast<std::uint16_t>(k);
            break;
          }
        }
      }
      open_.back() = tag;
      place_ = Place::Text;
      handler_.start(tag, b.uri, local);
    } catch (const NamespaceFault& f) {
      fault(f.code);
    }
  }

  // Every prefix of an attribute is bound, and no two attributes have the same namespace and
  // local name. Many attributes are sorted rather than compared pair by pair: an element may carry
  // a million.
  void check_attributes(const char** atts) {
    prefixed_.clear();
    // Two attributes of one prefix and local name are one name, which Expat refuses itself: while
    // every prefix is the first one, no pair needs comparing.
    std::string_view first;
    bool mixed = false;
    for (const char** a = atts; *a; a += 2) {
      const char* local = nullptr;
      std::string_view prefix;
      Bound b;
      if (is_declaration(a[0])) continue;
      if (resolve(a[0], local, prefix, b)) {
        if (prefixed_.empty())
          first = prefix;
        else
          mixed = mixed || prefix != first;
        prefixed_.emplace_back(local, b.uri);
      }
    }
    if (prefixed_.size() < 2 || !mixed) return;
    constexpr std::size_t kPairwise = 8;
    if (prefixed_.size() <= kPairwise) {
      for (std::size_t i = 0; i < prefixed_.size(); ++i)
        for (std::size_t j = i + 1; j < prefixed_.size(); ++j)
          if (prefixed_[i] == prefixed_[j]) throw NamespaceFault{XML_ERROR_DUPLICATE_ATTRIBUTE};
      return;
    }
    std::sort(prefixed_.begin(), prefixed_.end());
    if (std::adjacent_find(prefixed_.begin(), prefixed_.end()) != prefixed_.end())
      throw NamespaceFault{XML_ERROR_DUPLICATE_ATTRIBUTE};
  }

  void end() {
    const Tag tag = open_.back();
    unbind();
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

  static void on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
    auto* r = static_cast<Reader*>(ud);
    r->guarded([&] { r->start(name, atts); });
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
  std::vector<Tag> open_;          // the elements whose end tag is still to come
  std::vector<Binding> bindings_;  // in scope, innermost last
  std::string names_;              // their prefixes and URIs, in their order
  // A few bindings are searched from the innermost out; past kScanned (an upload may declare a
  // million) each bound prefix and its innermost binding are indexed, for the rest of the part.
  // Ordered, not hashed: an upload could choose prefixes that collide in an unsalted hash.
  static constexpr std::size_t kScanned = 64;
  bool indexed_ = false;
  std::map<std::string, std::size_t, std::less<>> scope_;
  // The local names and namespaces of the start tag's prefixed attributes.
  std::vector<std::pair<std::string_view, std::string_view>> prefixed_;
  std::uint64_t generation_ = 0;                       // counts changes of the bindings
  std::string memo_prefix_;                            // the prefix looked up last, and what it gave while the
  std::uint64_t memo_generation_ = ~std::uint64_t{0};  // bindings were as generation_ says
  bool memo_found_ = false;
  Bound memo_{kOther, {}};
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
