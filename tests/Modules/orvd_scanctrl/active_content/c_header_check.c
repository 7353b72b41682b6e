/* The scanner's header must compile as C. */
#include "bt_text.h"

int bt_c_header_check_encodings(void) { return BT_ENC_8BIT + BT_ENC_UTF16LE + BT_ENC_UTF16BE; }
