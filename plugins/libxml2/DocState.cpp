#include "DocState.h"

namespace XmlPluginImpl {

DocState::~DocState()
{
    // Only the roots of detached subtrees are freed; their descendants go with them. Collect
    // first: freeing one root frees nodes that are still in the set.
    std::vector<xmlNodePtr> roots;
    for (xmlNodePtr node : floating) {
        if (node->parent == nullptr)
            roots.push_back(node);
    }
    for (xmlNodePtr node : roots)
        xmlFreeNode(node);
    xmlFreeDoc(doc);
    for (xmlNsPtr ns : orphanNamespaces)
        xmlFreeNs(ns);
}

StatePtr NewState()
{
    return std::make_shared<DocState>(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
}

} // namespace XmlPluginImpl
