// Everything of the agent core library that the agent bridge uses.
#ifndef KXA_CORE_KXA_CORE_H
#define KXA_CORE_KXA_CORE_H

#include "kxa_core/crypt.h"
#include "kxa_core/id_objects.h"
#include "kxa_core/ready_made.h"
#include "kxa_core/utf8.h"
#include "kxa_core/xml_object.h"

#endif
