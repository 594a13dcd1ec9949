/*
 * Parses UTF-16 text into a pugixml document and wraps pugi node handles in DOM-style views.
 * XmlNode names a node by its kind, returns a text or comment node's own value, and gathers the
 * text of every text and CDATA node below any other node through an iterative walk.
 * XmlDocument::LoadXml must succeed before LastChild returns a root element; after a failed parse
 * the document is empty.
 */
#include "platform/xml/XmlDocument.h"

#include "platform/base/Utf.h"

namespace tessaline::xml {
namespace {

// Walks the subtree without recursion: a document may nest deeper than the
// stack would allow.
void AppendText(pugi::xml_node top, std::string* text) {
  pugi::xml_node node = top.first_child();
  while (node && node != top) {
    const pugi::xml_node_type type = node.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) text->append(node.value());
    if (type == pugi::node_element && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != top && !node.next_sibling()) node = node.parent();
    if (node != top) node = node.next_sibling();
  }
}

}  // namespace

std::u16string XmlNode::Name() const {
  switch (node_.type()) {
    case pugi::node_element:
      return Utf8ToUtf16(node_.name());
    case pugi::node_comment:
      return u"#comment";
    case pugi::node_pcdata:
      return u"#text";
    case pugi::node_cdata:
      return u"#cdata-section";
    case pugi::node_pi:
    case pugi::node_declaration:
      return u"#processing-instruction";
    default:
      return {};
  }
}

std::u16string XmlNode::Text() const {
  const pugi::xml_node_type type = node_.type();
  // These kinds hold their text themselves; any other kind has its text gathered from the nodes
  // below it.
  if (type == pugi::node_pcdata || type == pugi::node_cdata || type == pugi::node_comment) {
    return Utf8ToUtf16(node_.value());
  }
  std::string text;
  AppendText(node_, &text);
  return Utf8ToUtf16(text);
}

std::vector<XmlNode> XmlNode::Children() const {
  std::vector<XmlNode> children;
  for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
    children.emplace_back(child);
  }
  return children;
}

bool XmlDocument::LoadXml(std::u16string_view text) {
  // Whitespace-only text is dropped (pugixml's default); comments and the
  // declaration are kept as nodes.
  const unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_declaration;
  // The length is in bytes, so each UTF-16 unit counts twice.
  const pugi::xml_parse_result result = document_.load_buffer(text.data(), text.size() * sizeof(char16_t), options,
                                                              pugi::encoding_utf16);
  if (!result) {
    // Drops whatever a failed parse left behind, so LastChild then returns a null node.
    document_.reset();
    return false;
  }
  return true;
}

}  // namespace tessaline::xml
