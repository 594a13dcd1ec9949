// A read-only DOM view over pugixml, shaped like the platform DOM that CA
// chain documents are read with: the document's last child is its root
// element, children are taken by position, a node has a name and a text.
//
// Documents are parsed without whitespace-only text nodes, so indentation
// between elements makes no nodes; comments are kept and count as children
// (named "#comment", as text nodes are "#text").
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::xml {

class XmlNode {
 public:
  XmlNode() = default;
  explicit XmlNode(pugi::xml_node node) : node_(node) {}

  bool IsNull() const { return !node_; }
  // The element's tag; "#comment", "#text", "#cdata-section" or
  // "#processing-instruction" for the other kinds; empty for a null node.
  std::u16string Name() const;
  // The text of every text and CDATA node below this one, in document
  // order; a text or comment node's own text.
  std::u16string Text() const;
  // The child nodes in document order.
  std::vector<XmlNode> Children() const;
  XmlNode LastChild() const { return XmlNode(node_.last_child()); }

 private:
  pugi::xml_node node_;
};

class XmlDocument {
 public:
  // Parses TEXT; false when it is not a well-formed document (the document
  // is then empty).
  bool LoadXml(std::u16string_view text);
  XmlNode LastChild() const { return XmlNode(document_.last_child()); }

 private:
  pugi::xml_document document_;
};

}  // namespace tessaline::xml
