// Everything a user of the document model needs: the plug-in loader, the implementation record,
// documents and every node class.
#pragma once

#include "xml/DOMImplementation.h"
#include "xml/Document.h"
#include "xml/DomException.h"
#include "xml/Element.h"
#include "xml/NodeList.h"
#include "xml/OtherNodes.h"
#include "xml/XmlPlugin.h"
#include "xml/XmlTextElement.h"
