#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#define NODELEAF_EXPORT __attribute__((visibility("default")))

struct _xmlAttr;
struct _xmlDoc;
struct _xmlNode;
struct _xmlXPathObject;

// Raised only for failures of the XML layer itself; ordinary misses are
// answered with 0 or an empty string.
class NODELEAF_EXPORT DomError : public std::exception {
 public:
  static constexpr std::uint32_t kInvalidPointer = 0x80004003;
  static constexpr std::uint32_t kOutOfMemory = 0x8007000E;
  // A value that cannot be read as text (the node has no value).
  static constexpr std::uint32_t kTypeMismatch = 0x80020005;

  explicit DomError(std::uint32_t status);
  ~DomError() override;
  const char* what() const noexcept override;
  std::uint32_t Status() const noexcept { return status_; }

 private:
  std::uint32_t status_;
  char text_[32];
};

// A handle on an XML document; copies share one document. Every text that
// crosses this interface is zero-terminated Shift_JIS (CP932). Paths are
// XPath expressions evaluated afresh from the document node on every call,
// and an index counts across the whole selection in document order.
class NODELEAF_EXPORT Dom {
 public:
  Dom();
  // Loads the file; a missing or broken file leaves the document empty.
  explicit Dom(const char* filePath);
  Dom(const Dom& other);
  Dom& operator=(const Dom& other);
  ~Dom();

  // -1 when the file was read and parsed, 0 otherwise. The previous content
  // is gone either way.
  std::int32_t Load(const char* filePath);
  // 1 when the file was replaced as a whole; a document without a root
  // element is never written.
  std::int32_t Save(const char* filePath);

  std::int32_t GetCount(const char* path) const;
  // The value of the first child of the selected node; empty on a miss.
  std::string GetText(const char* path, std::int32_t index) const;
  std::int32_t SetText(const char* value, const char* path, std::int32_t index);
  // Appends an empty element as the last child of the selected parent.
  std::int32_t AddNode(const char* path, const char* name, std::int32_t index);
  // Removes the selected element with all it holds; 1 when removed, 0 on a
  // miss. The root element stays: a document keeps its root.
  std::int32_t RemoveElement(const char* path, std::int32_t index);
  std::string GetAttribute(const char* path, const char* name, std::int32_t index) const;
  std::int32_t SetAttribute(const char* value, const char* path, const char* name,
                            std::int32_t index);

 private:
  struct Document;
  struct NodeListRelease {
    void operator()(_xmlXPathObject* list) const;
  };
  using NodeList = std::unique_ptr<_xmlXPathObject, NodeListRelease>;

  _xmlDoc* RequireDocument() const;
  NodeList GetNodeList(const char* path) const;
  _xmlNode* GetNode(const char* path, std::int32_t index) const;
  static _xmlNode* GetFirstChild(_xmlNode* node);
  static _xmlAttr** GetAttributeNodeMap(_xmlNode* node);
  static _xmlAttr* GetAttributeNode(_xmlNode* node, const char* name);
  _xmlAttr* SetAttributeNode(_xmlNode* node, const char* name);
  _xmlNode* CreateNode(const char* name, std::int32_t type);
  static std::string GetValue(_xmlNode* node);
  std::int32_t SetValue(_xmlNode* node, const char* text);

  std::shared_ptr<Document> document_;
};
