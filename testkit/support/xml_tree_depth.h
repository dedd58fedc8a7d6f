// How deep the elements of a parsed TinyXML tree nest and what memory its items take as the loader's bound
// counts it, walked without recursion, for tests of texts that a recursive walk of the tree might not survive.
#pragma once

#include <tinyxml.h>

#include <algorithm>
#include <cstddef>

#include "install/xml_loader.h"

namespace testing_support {

// Calls visit(node, level) for every node below `top` in document order; level 1 is directly below it.
template <class Visit>
void visit_xml_tree(const TiXmlNode& top, Visit visit) {
  int level = 1;
  const TiXmlNode* node = top.FirstChild();
  while (node != nullptr) {
    visit(*node, level);
    if (node->FirstChild() != nullptr) {
      node = node->FirstChild();
      ++level;
      continue;
    }
    while (node != &top && node->NextSibling() == nullptr) {
      node = node->Parent();
      --level;
    }
    if (node == &top) break;
    node = node->NextSibling();
  }
}

// Returns the deepest level of an element below `top`: 0 when there is none, 1 for elements directly below it.
inline int xml_tree_depth(const TiXmlNode& top) {
  int deepest = 0;
  visit_xml_tree(top, [&](const TiXmlNode& node, int level) {
    if (node.ToElement() != nullptr) deepest = std::max(deepest, level);
  });
  return deepest;
}

// Returns the bytes of item objects below `top` (xml_item_bytes of every node).
inline std::size_t xml_tree_item_bytes(const TiXmlNode& top) {
  std::size_t bytes = 0;
  visit_xml_tree(top, [&](const TiXmlNode& node, int) { bytes += xml_item_bytes(node); });
  return bytes;
}

}  // namespace testing_support
