#pragma once
// Namespace-aware XML read as a stream of events, with Expat: for readers that want the text of a
// few elements and nothing else, without holding the document as a tree.
//
// A reader names, once, the elements it tells apart: a list of namespace URIs and a list of local
// names in them (the Vocabulary). A namespace declaration is matched to the vocabulary once, when
// it is read; an element then costs the look-up of its prefix (the last one is remembered) and a
// comparison of its local name with the vocabulary's names of that namespace. The handler is told
// a Tag, the indices of the name's namespace and of the name in those lists (or kOther), so the
// prefix a document uses does not matter and no string is compared after that.
//
// The handler hears, in document order, every element's start and end and all character data.
// Character data comes in pieces (one text may arrive in several) and each piece says its place:
// Text when it lies before the first child of the element opened last, Tail when it follows the
// end tag of the element closed last (up to the next start or the parent's end). Character data is
// well-formed UTF-8 whatever the document's own encoding; empty pieces are not reported. Comments
// and processing instructions are dropped; attributes are not reported.
//
// Namespaces are resolved as XML's namespace rules say, and broken rules (an unbound prefix, a
// name with more than one colon, a reserved prefix or namespace misused, two attributes of the
// same expanded name) make the document not well-formed, with Expat's words for them.
//
// Memory: the parser keeps the tags of the open elements (four bytes a level) and the namespace
// declarations in scope, nothing of what was read, so a document nested a million levels deep
// costs a few megabytes and no call stack.
//
// Safety: no external entity or DTD is ever loaded; Expat's protection against entity expansion
// attacks stays on, and a breach of it raises LimitError, as do the element and character data
// limits of ExtractLimits (counted over the whole part, entities expanded).
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "extract/errors.hpp"
#include "extract/limits.hpp"

namespace talmir::xmlstream {

// XML that is not well-formed. The message is Expat's, with line and column.
struct XmlError : ExtractError {
  using ExtractError::ExtractError;
};

inline constexpr std::uint16_t kOther = 0xFFFF;

// An element's name as the reader's vocabulary knows it: the index of its namespace and of its
// name, each kOther when the vocabulary lists none such (ns is set even when name is not).
struct Tag {
  std::uint16_t ns = kOther;
  std::uint16_t name = kOther;
};

// A name the reader tells apart: a local name in one of the vocabulary's namespaces.
struct Name {
  std::uint16_t ns;
  std::string_view local;
};

struct Vocabulary {
  std::span<const std::string_view> namespaces;  // URIs
  std::span<const Name> names;
};

enum class Place { Text, Tail };

class Handler {
 public:
  virtual ~Handler() = default;
  // uri: the element's namespace (empty outside any); local: its local name.
  virtual void start(Tag tag, std::string_view uri, const char* local) = 0;
  virtual void end(Tag tag) = 0;
  virtual void chars(std::string_view piece, Place place) = 0;
};

// Reads a whole document. Whatever the handler throws passes through and ends the reading. Throws
// XmlError when the document is not well-formed (after the handler heard everything before the
// fault), LimitError past a limit.
void parse(std::string_view xml, const Vocabulary& vocabulary, Handler& handler,
           const ExtractLimits& limits = {});

// Reads a document of at most size bytes that fill(buf, size) writes straight into the parser's
// own buffer, returning how many it wrote: the bytes are then held once, not twice. Whatever fill
// throws passes through.
using Fill = std::function<std::size_t(char* buf, std::size_t size)>;
void parse_into(std::size_t size, const Fill& fill, const Vocabulary& vocabulary, Handler& handler,
                const ExtractLimits& limits = {});

}  // namespace talmir::xmlstream
