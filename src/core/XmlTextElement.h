// The text-element helper builds DOM nodes, so its code lives with the document model; this
// header keeps the core name for its callers.
#pragma once

#include "xml/XmlTextElement.h"
