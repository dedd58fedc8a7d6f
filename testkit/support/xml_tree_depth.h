// How deep the elements of a parsed TinyXML tree nest, counted without recursion, for tests of texts that a
// recursive walk of the tree might not survive.
#pragma once

#include <tinyxml.h>

#include <algorithm>

namespace testing_support {

// Returns the deepest level of an element below `top`: 0 when there is none, 1 for elements directly below it.
inline int xml_tree_depth(const TiXmlNode& top) {
  int deepest = 0;
  int level = 1;
  const TiXmlNode* node = top.FirstChild();
  while (node != nullptr) {
    if (node->ToElement() != nullptr) deepest = std::max(deepest, level);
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
  return deepest;
}

}  // namespace testing_support
