// What every class of the agent object model shares: its element name in a
// static ElementName and the framework's virtual GetElementName, and the list
// form that makes and names its items.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_AM_ELEMENT_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_AM_ELEMENT_H

#include "kxa_core/kxa_core.h"

// Declares the default constructor, the destructor and the element name of
// |Class|.
#define KXA_AM_ELEMENT(Class, element)                           \
 public:                                                         \
  Class();                                                       \
  ~Class() override;                                             \
  static wxString ElementName() { return element; }              \
  wxString GetElementName() const override { return ElementName(); }

namespace KxaPluginAm {

// A list of |Item| elements; configuration lists are built with (true, false),
// event and metrics lists with (false, false).
template <class Item>
using CAmListOf = KxaCore::XMLObjectListOf<Item>;

}  // namespace KxaPluginAm

#endif
