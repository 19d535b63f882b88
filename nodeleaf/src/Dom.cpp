/*
 * Reads and changes an XML tree by XPath expression and zero-based index, with CP932 text at the
 * interface and UTF-8 inside the tree. Calls that take a path resolve it through GetNodeList,
 * mostly by way of GetNode. The value of an element or attribute sits in a child node, so reading
 * goes through GetFirstChild and GetValue, and writing through SetValue. Copies of a handle share
 * one tree, so a change or a Load through one shows in the others. A handle without a document
 * raises DomError.
 */
#include "nodeleaf/Dom.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <new>

#include "DocumentReader.h"
#include "DocumentWriter.h"
#include "QuietErrors.h"
#include "TextConversion.h"

namespace {

constexpr std::int32_t kElementNode = 1;
constexpr std::int32_t kTextNode = 3;

// The pointer is good only while the string lives unchanged, so callers keep the converted text in
// a local variable.
const xmlChar* Xml(const std::string& utf8) {
  return reinterpret_cast<const xmlChar*>(utf8.c_str());
}

std::string FromXml(const xmlChar* utf8) {
  return utf8 == nullptr ? std::string() : nodeleaf::ToSjis(reinterpret_cast<const char*>(utf8));
}

// Nodes whose value is their own text.
bool HasTextValue(xmlNodePtr node) {
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return true;
    default:
      return false;
  }
}

// XML 1.0 has no way to write the other control characters, and a file
// holding one would no longer load.
bool IsWritableText(const std::string& utf8) {
  // The bytes are taken as unsigned because a signed char would make the bytes of multi-byte
  // characters negative, and they would then fail the test against 0x20.
  for (unsigned char c : utf8) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// A node of the same kind as `node` holding `utf8`; none when that kind
// cannot hold this text.
xmlNodePtr NewValueNode(xmlNodePtr node, const std::string& utf8) {
  const int length = static_cast<int>(utf8.size());
  switch (node->type) {
    case XML_TEXT_NODE:
      return xmlNewDocTextLen(node->doc, Xml(utf8), length);
    case XML_CDATA_SECTION_NODE:
      return xmlNewCDataBlock(node->doc, Xml(utf8), length);
    case XML_COMMENT_NODE:
      // XML forbids "--" inside a comment and a "-" right before the closing "-->", so "a--b" and
      // "a-" are both refused.
      if (utf8.find("--") != std::string::npos || (!utf8.empty() && utf8.back() == '-')) {
        return nullptr;
      }
      return xmlNewDocComment(node->doc, Xml(utf8));
    case XML_PI_NODE:
      // "?>" would end the processing instruction early and turn the rest into markup.
      if (utf8.find("?>") != std::string::npos) return nullptr;
      return xmlNewDocPI(node->doc, node->name, Xml(utf8));
    default:
      return nullptr;
  }
}

// The name an attribute map knows the attribute by: with its prefix, if any.
bool HasQualifiedName(xmlAttrPtr attribute, const std::string& utf8Name) {
  const char* local = reinterpret_cast<const char*>(attribute->name);
  if (attribute->ns == nullptr || attribute->ns->prefix == nullptr) return utf8Name == local;
  const char* prefix = reinterpret_cast<const char*>(attribute->ns->prefix);
  // An attribute "href" whose namespace has the prefix "xlink" matches "xlink:href", not "href"
  // alone.
  return utf8Name == std::string(prefix) + ':' + local;
}

// The DOM allows one document element and no text directly under the document.
bool AcceptsElementChild(xmlNodePtr parent) {
  if (parent->type == XML_ELEMENT_NODE) return true;
  // libxml2 gives documents and nodes the same leading fields, which is why one can be cast to the
  // other here.
  return parent->type == XML_DOCUMENT_NODE &&
         xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent)) == nullptr;
}

bool AcceptsTextChild(xmlNodePtr parent) {
  return parent->type == XML_ELEMENT_NODE || parent->type == XML_ATTRIBUTE_NODE;
}

void RemoveNode(xmlNodePtr node) {
  // Unlinking comes first because xmlFreeNode does not repair the pointers that the parent and
  // siblings hold to the node.
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

}  // namespace

// The document every copy of a handle shares; Load swaps what it holds.
struct Dom::Document {
  explicit Document(xmlDocPtr tree) : doc(tree) {}
  ~Document() { xmlFreeDoc(doc); }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Owned here. Node pointers taken from this tree dangle once Load replaces it.
  xmlDocPtr doc;
};

// Frees the result and its node set; the selected nodes still belong to the tree.
void Dom::NodeListRelease::operator()(_xmlXPathObject* list) const { xmlXPathFreeObject(list); }

Dom::Dom() {
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (doc == nullptr) return;
  try {
    // Until make_shared succeeds nobody owns the tree, hence the release in the handler. The
    // handle then stays empty, and later calls raise kInvalidPointer.
    document_ = std::make_shared<Document>(doc);
  } catch (const std::bad_alloc&) {
    xmlFreeDoc(doc);
  }
}

Dom::Dom(const char* filePath) : Dom() {
  // Load would throw on an empty handle, so a constructor that ran out of memory skips it.
  if (document_ != nullptr) Load(filePath);
}

Dom::Dom(const Dom& other) = default;
Dom& Dom::operator=(const Dom& other) = default;
Dom::~Dom() = default;

xmlDocPtr Dom::RequireDocument() const {
  if (document_ == nullptr) throw DomError(DomError::kInvalidPointer);
  return document_->doc;
}

std::int32_t Dom::Load(const char* filePath) {
  RequireDocument();
  // The new tree is complete before the old one is freed, so the old one is still in place if the
  // throw below happens.
  xmlDocPtr loaded =
      filePath != nullptr ? nodeleaf::ReadDocument(nodeleaf::ToUtf8(filePath)) : nullptr;
  // After a failed read the handle holds an empty document, not its earlier contents.
  xmlDocPtr replacement =
      loaded != nullptr ? loaded : xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (replacement == nullptr) throw DomError(DomError::kOutOfMemory);
  xmlFreeDoc(document_->doc);
  document_->doc = replacement;
  // Success is -1 here but 1 in Save and the editing methods; failure is 0 in both cases.
  return loaded != nullptr ? -1 : 0;
}

std::int32_t Dom::Save(const char* filePath) {
  xmlDocPtr doc = RequireDocument();
  // A document that failed to load must never replace the file it came from.
  if (xmlDocGetRootElement(doc) == nullptr || filePath == nullptr) return 0;
  return nodeleaf::WriteDocument(doc, nodeleaf::ToUtf8(filePath)) ? 1 : 0;
}

std::int32_t Dom::GetCount(const char* path) const {
  RequireDocument();
  NodeList list = GetNodeList(path);
  // The length macro gives 0 for a null node set, which libxml2 may return when nothing matches.
  return list == nullptr ? 0 : xmlXPathNodeSetGetLength(list->nodesetval);
}

std::string Dom::GetText(const char* path, std::int32_t index) const {
  RequireDocument();
  // Only the first child is read: <a>x<b/>y</a> gives "x". A missing node or an empty element
  // gives an empty string, while an element as first child raises kTypeMismatch.
  return GetValue(GetFirstChild(GetNode(path, index)));
}

std::int32_t Dom::SetText(const char* value, const char* path, std::int32_t index) {
  RequireDocument();
  xmlNodePtr node = GetNode(path, index);
  if (node == nullptr) return 0;
  xmlNodePtr child = GetFirstChild(node);
  // Only the first child is replaced, later siblings stay; if it is an element, SetValue returns
  // 0.
  if (child != nullptr) return SetValue(child, value);
  if (!AcceptsTextChild(node)) return 0;
  // SetValue works by replacing a node that has a parent, so an empty text node is attached first
  // as a placeholder.
  child = CreateNode(nullptr, kTextNode);
  if (child == nullptr) return 0;
  xmlAddChild(node, child);
  // A refused value leaves the element as it was.
  std::int32_t result = SetValue(child, value);
  if (result == 0) RemoveNode(GetFirstChild(node));
  return result;
}

std::int32_t Dom::AddNode(const char* path, const char* name, std::int32_t index) {
  RequireDocument();
  xmlNodePtr parent = GetNode(path, index);
  if (parent == nullptr || !AcceptsElementChild(parent)) return 0;
  xmlNodePtr element = CreateNode(name, kElementNode);
  if (element == nullptr) return 0;
  if (xmlAddChild(parent, element) == nullptr) {
    // The element was not attached, so it is still owned here.
    xmlFreeNode(element);
    return 0;
  }
  return 1;
}

std::int32_t Dom::RemoveElement(const char* path, std::int32_t index) {
  RequireDocument();
  xmlNodePtr node = GetNode(path, index);
  // The document element cannot be removed, nor can anything that is not an element, such as an
  // attribute or text the path selects.
  if (node == nullptr || node->type != XML_ELEMENT_NODE ||
      node == xmlDocGetRootElement(node->doc)) {
    return 0;
  }
  RemoveNode(node);
  return 1;
}

std::string Dom::GetAttribute(const char* path, const char* name, std::int32_t index) const {
  RequireDocument();
  xmlAttrPtr attribute = GetAttributeNode(GetNode(path, index), name);
  return GetValue(GetFirstChild(reinterpret_cast<xmlNodePtr>(attribute)));
}

std::int32_t Dom::SetAttribute(const char* value, const char* path, const char* name,
                               std::int32_t index) {
  RequireDocument();
  xmlNodePtr node = GetNode(path, index);
  if (node == nullptr) return 0;
  xmlAttrPtr attribute = GetAttributeNode(node, name);
  // created and appended record what this call added, so that a refused value undoes just that.
  const bool created = attribute == nullptr;
  if (created) attribute = SetAttributeNode(node, name);
  if (attribute == nullptr) return 0;
  auto* attributeNode = reinterpret_cast<xmlNodePtr>(attribute);
  xmlNodePtr child = GetFirstChild(attributeNode);
  const bool appended = child == nullptr;
  if (appended) {
    child = CreateNode(nullptr, kTextNode);
    if (child == nullptr) throw DomError(DomError::kInvalidPointer);
    xmlAddChild(attributeNode, child);
  }
  std::int32_t result = SetValue(GetFirstChild(attributeNode), value);
  // A refused value leaves the element as it was.
  if (result == 0 && created) {
    // xmlRemoveProp frees the attribute with its children, so the placeholder text goes too.
    xmlRemoveProp(attribute);
  } else if (result == 0 && appended) {
    RemoveNode(GetFirstChild(attributeNode));
  }
  return result;
}

Dom::NodeList Dom::GetNodeList(const char* path) const {
  xmlDocPtr doc = RequireDocument();
  std::string expression = nodeleaf::ToUtf8(path);
  nodeleaf::QuietErrors quiet;
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  if (context == nullptr) return nullptr;
  // Without a context node "address/my" would find nothing.
  context->node = reinterpret_cast<xmlNodePtr>(doc);
  NodeList list(xmlXPathEvalExpression(Xml(expression), context));
  xmlXPathFreeContext(context);
  // An expression such as "count(a)" gives a number, not nodes, and is treated like a failed one.
  if (list != nullptr && list->type != XPATH_NODESET) list.reset();
  return list;
}

xmlNodePtr Dom::GetNode(const char* path, std::int32_t index) const {
  NodeList list = GetNodeList(path);
  // With three matches the indexes 0 to 2 are valid; others give null.
  if (list == nullptr || index < 0 || index >= xmlXPathNodeSetGetLength(list->nodesetval)) {
    return nullptr;
  }
  xmlNodePtr node = xmlXPathNodeSetItem(list->nodesetval, index);
  // Namespace nodes of a selection are copies that die with it.
  return node->type == XML_NAMESPACE_DECL ? nullptr : node;
}

xmlNodePtr Dom::GetFirstChild(xmlNodePtr node) {
  return node == nullptr ? nullptr : node->children;
}

// Only elements have this field: an attribute or document cast to xmlNodePtr holds other data at
// that place.
xmlAttrPtr* Dom::GetAttributeNodeMap(xmlNodePtr node) {
  return node != nullptr && node->type == XML_ELEMENT_NODE ? &node->properties : nullptr;
}

xmlAttrPtr Dom::GetAttributeNode(xmlNodePtr node, const char* name) {
  xmlAttrPtr* map = GetAttributeNodeMap(node);
  if (map == nullptr) return nullptr;
  std::string utf8Name = nodeleaf::ToUtf8(name);
  for (xmlAttrPtr attribute = *map; attribute != nullptr; attribute = attribute->next) {
    if (HasQualifiedName(attribute, utf8Name)) return attribute;
  }
  return nullptr;
}

xmlAttrPtr Dom::SetAttributeNode(xmlNodePtr node, const char* name) {
  if (GetAttributeNodeMap(node) == nullptr) return nullptr;
  std::string utf8Name = nodeleaf::ToUtf8(name);
  // A zero result means a valid name. An empty name fails, but a colon is allowed: "a:b" is stored
  // whole, without a namespace, and HasQualifiedName finds it again by its plain name.
  if (xmlValidateName(Xml(utf8Name), 0) != 0) return nullptr;
  xmlAttrPtr attribute = xmlNewDocProp(RequireDocument(), Xml(utf8Name), nullptr);
  if (attribute == nullptr) return nullptr;
  // Adding an attribute to an element replaces the one of the same name.
  xmlNodePtr placed = xmlAddChild(node, reinterpret_cast<xmlNodePtr>(attribute));
  if (placed == nullptr) {
    xmlFreeProp(attribute);
    return nullptr;
  }
  return reinterpret_cast<xmlAttrPtr>(placed);
}

// The new node belongs to the document but hangs nowhere yet; the caller must attach or free it.
xmlNodePtr Dom::CreateNode(const char* name, std::int32_t type) {
  xmlDocPtr doc = RequireDocument();
  if (type == kTextNode) return xmlNewDocText(doc, reinterpret_cast<const xmlChar*>(""));
  if (type != kElementNode) return nullptr;
  std::string utf8Name = nodeleaf::ToUtf8(name);
  if (xmlValidateName(Xml(utf8Name), 0) != 0) return nullptr;
  return xmlNewDocNode(doc, nullptr, Xml(utf8Name), nullptr);
}

std::string Dom::GetValue(xmlNodePtr node) {
  if (node == nullptr) return std::string();
  if (!HasTextValue(node)) throw DomError(DomError::kTypeMismatch);
  return FromXml(node->content);
}

std::int32_t Dom::SetValue(xmlNodePtr node, const char* text) {
  // Without a parent there is no place in the tree for the replacement to take over.
  if (node == nullptr || node->parent == nullptr || !HasTextValue(node)) return 0;
  std::string utf8 = nodeleaf::ToUtf8(text);
  if (!IsWritableText(utf8)) return 0;
  // A fresh node takes the text as it is; setting content would parse "&".
  xmlNodePtr replacement = NewValueNode(node, utf8);
  if (replacement == nullptr) return 0;
  // This only unlinks the old node, so it is freed separately. A caller's pointer to it is stale
  // from then on.
  xmlReplaceNode(node, replacement);
  xmlFreeNode(node);
  return 1;
}
