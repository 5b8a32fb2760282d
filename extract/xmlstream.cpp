#include "extract/detail/xmlstream.hpp"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "extract/watch.hpp"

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
        max_chars_(std::min<std::uint64_t>(limits.max_xml_text, 0xFFFFFFFEu)),
        xml_{index_of(kXmlUri), kXmlUri, kXmlBinding} {}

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

  // What a prefix is bound to, and by which binding: two names of one prefix, and no others, have
  // the same binding.
  static constexpr std::size_t kXmlBinding = kNone - 1;  // the prefix "xml", bound without a declaration
  struct Bound {
    std::uint16_t ns;
    std::string_view uri;
    std::size_t binding = kNone;
  };

  std::string_view prefix_of(const Binding& b) const {
    return std::string_view(names_).substr(b.at, b.prefix_size);
  }
  Bound bound(std::size_t i) const {
    const Binding& b = bindings_[i];
    return {b.ns, std::string_view(names_).substr(b.at + b.prefix_size, b.uri_size), i};
  }

  // The vocabulary's index of a namespace, or kOther.
  std::uint16_t index_of(std::string_view uri) const {
    for (std::size_t i = 0; i < vocabulary_.namespaces.size(); ++i)
      if (vocabulary_.namespaces[i] == uri) return static_cast<std::uint16_t>(i);
    return kOther;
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
    const std::size_t at = names_.size();
    names_.append(prefix).append(u);
    bindings_.push_back({at, prefix.size(), u.size(), index_of(u), open_.size(), kNone});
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

  // What a prefix (empty: the default namespace) is bound to; false when it has no binding. A part
  // uses a handful of prefixes over and over: their answers are kept while the bindings stay as
  // they are.
  bool lookup(std::string_view prefix, Bound& out) {
    const std::size_t n = prefix.size();
    const auto* p = reinterpret_cast<const unsigned char*>(prefix.data());
    Memo& m = memos_[(n == 0 ? 0 : n * 5 + p[0] + p[n - 1]) % kMemos];
    if (m.generation == generation_ && m.size == n) {
      std::size_t i = 0;
      while (i < n && m.prefix[i] == prefix[i]) ++i;
      if (i == n) {
        last_ = &m;
        out = m.bound;
        return m.found;
      }
    }
    const bool found = find(prefix, out);
    if (n <= kMemoPrefix) {
      m.generation = generation_;
      m.size = static_cast<std::uint8_t>(n);
      std::copy(prefix.begin(), prefix.end(), m.prefix);
      m.found = found;
      if (found) m.bound = out;
      last_ = &m;
    }
    return found;
  }

  bool find(std::string_view prefix, Bound& out) const {
    if (indexed_) {
      if (const auto it = scope_.find(prefix); it != scope_.end()) return out = bound(it->second), true;
    } else {
      for (std::size_t i = bindings_.size(); i-- > 0;) {
        const Binding& b = bindings_[i];
        if (b.prefix_size == prefix.size() && (prefix.empty() || names_[b.at] == prefix[0]) &&
            prefix_of(b) == prefix)
          return out = bound(i), true;
      }
    }
    return false;
  }

  // What a prefixed name's prefix is bound to (false for a name without one); local is set to the
  // part after the colon.
  bool resolve(const char* name, const char*& local, Bound& out) {
    // "xml" is bound for good (a declaration may only repeat its namespace): it needs no look-up.
    if (name[0] == 'x' && name[1] == 'm' && name[2] == 'l' && name[3] == ':') {
      local = checked_local(name + 4);
      out = xml_;
      return true;
    }
    // Most names carry the prefix resolved last: a name that starts with it and a colon needs no
    // look-up while the bindings stay as they were.
    if (const Memo& m = *last_; m.generation == generation_ && m.size != 0) {
      std::size_t i = 0;
      while (i < m.size && name[i] == m.prefix[i]) ++i;
      if (i == m.size && name[i] == ':') {
        local = checked_local(name + i + 1);
        if (!m.found) throw NamespaceFault{XML_ERROR_UNBOUND_PREFIX};
        out = m.bound;
        return true;
      }
    }
    const char* colon = name;
    while (*colon != '\0' && *colon != ':') ++colon;
    if (*colon == '\0') {
      local = name;
      return false;
    }
    if (colon == name) throw NamespaceFault{XML_ERROR_INVALID_TOKEN};
    local = checked_local(colon + 1);
    if (!lookup(std::string_view(name, static_cast<std::size_t>(colon - name)), out))
      throw NamespaceFault{XML_ERROR_UNBOUND_PREFIX};
    return true;
  }

  // A qualified name has one colon, with a name on either side.
  static const char* checked_local(const char* local) {
    if (*local == '\0' || colon_in(local)) throw NamespaceFault{XML_ERROR_INVALID_TOKEN};
    return local;
  }

  void start(const char* name, const char** atts) {
    if (elements_ >= max_elements_) throw LimitError("XML part has more elements than the limit allows");
    if ((++elements_ & 4095) == 0) [[unlikely]]
      extract_check();
    open_.emplace_back();
    try {
      for (const char** a = atts; *a; a += 2)
        if (is_declaration(a[0])) bind(a[0], a[1]);
      check_attributes(atts);
      const char* local = nullptr;
      Bound b{kOther, {}};
      if (!resolve(name, local, b) && !lookup({}, b)) b = {kOther, {}};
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
    // Two attributes of one prefix and local name are one name, which Expat refuses itself: while
    // every prefix is the first one, no pair needs comparing.
    prefixed_.clear();
    std::size_t first = kNone;
    bool mixed = false;
    for (const char** a = atts; *a; a += 2) {
      const char* local = nullptr;
      Bound b;
      if (is_declaration(a[0]) || !resolve(a[0], local, b)) continue;
      prefixed_.push_back({local, b.uri});
      if (first == kNone)
        first = b.binding;
      else
        mixed = mixed || b.binding != first;
    }
    if (mixed) check_pairs();
  }

  [[gnu::noinline]] void check_pairs() {
    pairs_.clear();
    for (const auto& [local, uri] : prefixed_) pairs_.emplace_back(local, uri);
    constexpr std::size_t kPairwise = 8;
    if (pairs_.size() <= kPairwise) {
      for (std::size_t i = 0; i < pairs_.size(); ++i)
        for (std::size_t j = i + 1; j < pairs_.size(); ++j)
          if (pairs_[i] == pairs_[j]) throw NamespaceFault{XML_ERROR_DUPLICATE_ATTRIBUTE};
      return;
    }
    std::sort(pairs_.begin(), pairs_.end());
    if (std::adjacent_find(pairs_.begin(), pairs_.end()) != pairs_.end())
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
  // The local names and namespaces of the start tag's prefixed attributes; the same as views, to
  // be compared when they have more than one prefix.
  struct Prefixed {
    const char* local;
    std::string_view uri;
  };
  std::vector<Prefixed> prefixed_;
  std::vector<std::pair<std::string_view, std::string_view>> pairs_;
  std::uint64_t generation_ = 0;  // counts changes of the bindings
  // What find() answered for a prefix while the bindings were as generation says, in a slot chosen
  // by the prefix's length and letters. Longer prefixes are looked up each time.
  static constexpr std::size_t kMemos = 8, kMemoPrefix = 15;
  struct Memo {
    std::uint64_t generation = ~std::uint64_t{0};
    std::uint8_t size = 0;
    char prefix[kMemoPrefix] = {};
    bool found = false;
    Bound bound{kOther, {}};
  };
  std::array<Memo, kMemos> memos_;
  const Memo* last_ = &memos_[0];  // the slot of the prefix looked up last
  const Bound xml_;                // what "xml" is bound to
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
    // Expat hands out no buffer for nothing (and says nothing went wrong): an empty part is parsed
    // as the empty document it is, which is not well-formed.
    if (size == 0) return XML_Parse(p, "", 0, XML_TRUE);
    void* buf = XML_GetBuffer(p, static_cast<int>(size));
    // Without a buffer Expat has recorded why, which run() reports: only a failed allocation is
    // std::bad_alloc.
    if (!buf) return XML_STATUS_ERROR;
    const std::size_t n = fill(static_cast<char*>(buf), size);
    return XML_ParseBuffer(p, static_cast<int>(std::min(n, size)), XML_TRUE);
  });
}

}  // namespace talmir::xmlstream
