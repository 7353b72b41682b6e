/* Switches of the compiler beside the shared ones of kxc_globals.h. */
#ifndef KXC_SWITCHES_H
#define KXC_SWITCHES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Trace of the file readers; always off. */
extern int kxx_debug;
/* 1: the input is decrypted; 0 (option -r): it is read as it is. */
extern int kxc_use_bio;
/* Guest mode (option -g): packet filters that name a context are dropped. */
extern int kxc_is_guest;

#ifdef __cplusplus
}
#endif

#endif
