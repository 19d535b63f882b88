#include "DocumentReader.h"

#include <errno.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "QuietErrors.h"

namespace nodeleaf {
namespace {

constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// The whole content of a regular file; false when it cannot be read or does
// not fit the parser's int-sized buffer.
bool ReadRegularFile(const std::string& utf8Path, std::string& content) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status;
  bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size < INT_MAX;
  if (ok) {
    content.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < content.size()) {
      ssize_t got = read(fd, content.data() + done, content.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    content.resize(done);
  }
  close(fd);
  return ok;
}

// Any document type declaration ends the parse: internal subsets are where
// entity bombs and external entities live, and the file format needs none.
void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

bool IsBlankText(xmlNodePtr node) {
  if (node->type != XML_TEXT_NODE || node->content == nullptr) return false;
  for (const xmlChar* c = node->content; *c != 0; ++c) {
    if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') return false;
  }
  return true;
}

// The parser keeps some blank nodes (the only content of an element, or next
// to other text); none of them is kept.
void DropBlankText(xmlNodePtr root) {
  xmlNodePtr node = root->children;
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    xmlNodePtr next = node;
    while (next != root && next->next == nullptr) next = next->parent;
    next = next == root ? nullptr : next->next;
    if (IsBlankText(node)) {
      xmlUnlinkNode(node);
      xmlFreeNode(node);
    }
    node = next;
  }
}

}  // namespace

xmlDocPtr ReadDocument(const std::string& utf8Path) {
  std::string content;
  if (!ReadRegularFile(utf8Path, content)) return nullptr;
  return ParseDocument(content);
}

xmlDocPtr ParseDocument(const std::string& content) {
  if (content.size() >= INT_MAX) return nullptr;
  QuietErrors quiet;
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(),
                                                                      xmlFreeParserCtxt);
  if (parser == nullptr) return nullptr;
  parser->sax->internalSubset = RefuseDoctype;
  xmlDocPtr doc = xmlCtxtReadMemory(parser.get(), content.data(), static_cast<int>(content.size()),
                                    nullptr, nullptr, kParseOptions);
  if (doc == nullptr) return nullptr;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (!parser->wellFormed || parser->errNo == XML_ERR_USER_STOP || root == nullptr ||
      doc->intSubset != nullptr || doc->extSubset != nullptr) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  DropBlankText(root);
  return doc;
}

}  // namespace nodeleaf
