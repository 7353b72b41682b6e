// Fresh objects of the agent object model by element name, for tools and tests
// that handle any document.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_ELEMENT_FACTORY_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_ELEMENT_FACTORY_H

#include <memory>
#include <vector>

#include "kxa_core/xml_object.h"

namespace KxaPluginAm {

// A default-constructed object whose element is |name|, or NULL when no class
// is known by that name.
std::unique_ptr<KxaCore::XMLObject> CreateElementByName(const wxString &name);
// Every known element name, in a fixed order.
std::vector<wxString> KnownElementNames();

}  // namespace KxaPluginAm

#endif
