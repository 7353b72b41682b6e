/*
 * Sets the starting values: tracing off, decryption on, guest mode off.
 */
#include "kxc_switches.h"

int kxx_debug = 0;
int kxc_use_bio = 1;
int kxc_is_guest = 0;
