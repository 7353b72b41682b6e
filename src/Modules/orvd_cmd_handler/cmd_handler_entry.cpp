// The library's entry point; the operations live in the core library.
#include "cmd_handler.h"
#include "orvd_module.h"

extern "C" _orvd_operations *get_orvd_operations(void) { return cmd_handler_operations(); }
