#pragma once
// A small, namespace-aware XML element tree built with Expat.
//
// Element names are qualified as "{namespace-uri}local" ("local" alone outside any namespace); the
// prefix used in the document does not matter. Each element has a text (the character data before
// its first child element) and a tail (the character data after its end tag, up to the next
// sibling or the parent's end). Empty character data counts as absent. Comments and processing
// instructions are dropped; attributes are not kept. Character data is well-formed UTF-8, whatever
// the document's own encoding (decode it with text/utf8.hpp).
//
// Elements are stored in document order (an element before its descendants), and the descendants
// of an element occupy the indices right after it, so every walk is a loop over indices: a
// document nested a million levels deep costs no stack.
//
// Safety: no external entity or DTD is ever loaded; Expat's protection against entity expansion
// attacks stays on, and a breach of it raises LimitError, as do the element and text limits.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "extract/errors.hpp"
#include "extract/limits.hpp"

namespace talmir::xmltree {

// XML that is not well-formed. The message is Expat's, with line and column.
struct XmlError : ExtractError {
  using ExtractError::ExtractError;
};

using Id = std::uint32_t;
inline constexpr Id npos = 0xFFFFFFFFu;

class Tree {
 public:
  // Parses a whole document. Throws XmlError when it is not well-formed, LimitError past a limit.
  static Tree parse(std::string_view xml, const ExtractLimits& limits = {});
  // Parses a document of at most size bytes that fill(buf, size) writes straight into the
  // parser's own buffer, returning how many it wrote: the bytes are then held once, not twice.
  // Whatever fill throws passes through.
  using Fill = std::function<std::size_t(char* buf, std::size_t size)>;
  static Tree parse_into(std::size_t size, const Fill& fill, const ExtractLimits& limits = {});

  Id root() const { return 0; }
  std::size_t size() const { return nodes_.size(); }

  std::string_view tag(Id e) const { return names_[nodes_[e].name]; }
  // Character data before the first child; empty when absent.
  std::string_view text(Id e) const { return span(nodes_[e].text_off, nodes_[e].text_len); }
  // Character data after the end tag; empty when absent.
  std::string_view tail(Id e) const { return span(nodes_[e].tail_off, nodes_[e].tail_len); }

  Id parent(Id e) const { return nodes_[e].parent; }
  // One past the last descendant of e: the descendants of e are exactly (e, end(e)).
  Id end(Id e) const { return nodes_[e].end; }
  Id first_child(Id e) const { return e + 1 < nodes_[e].end ? e + 1 : npos; }
  Id next_sibling(Id e) const {
    const Id p = nodes_[e].parent;
    return p != npos && nodes_[e].end < nodes_[p].end ? nodes_[e].end : npos;
  }

  // The number that stands for a qualified name in this tree, or npos when no element has it.
  Id name_id(std::string_view qname) const;
  bool is(Id e, Id name) const { return nodes_[e].name == name; }

  // The first direct child of e named qname, or npos.
  Id find_child(Id e, std::string_view qname) const;
  // The first element named qname below e at any depth, in document order, or npos.
  Id find_descendant(Id e, std::string_view qname) const;

  // Calls f(id) for e and every element below it, in document order.
  template <class F>
  void visit(Id e, F&& f) const {
    for (Id i = e, stop = nodes_[e].end; i < stop; ++i) f(i);
  }

 private:
  struct Node {
    std::uint32_t name;
    Id parent;
    Id end;
    std::uint32_t text_off, text_len;
    std::uint32_t tail_off, tail_len;
  };
  // Ordered maps, not hash tables: an upload could be made of names chosen to collide in an
  // unsalted hash, turning every lookup into a walk of one long chain.
  using NameMap = std::map<std::string, std::uint32_t, std::less<>>;

  std::string_view span(std::uint32_t off, std::uint32_t len) const {
    return std::string_view(chars_.data() + off, len);
  }

  std::vector<Node> nodes_;
  std::string chars_;               // all character data, each text and tail contiguous
  std::vector<std::string> names_;  // qualified names by number
  NameMap by_name_;

  friend struct Builder;
};

}  // namespace talmir::xmltree
