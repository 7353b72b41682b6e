/* The product platform the daemon runs on (-P); 0 when none was given. */
#ifndef ORVD_PLATFORM_H
#define ORVD_PLATFORM_H

#include <stdint.h>

typedef int32_t KXA_RUNNING_PLATFORM;

#define KXA_RUNNING_PLATFORM_NONE 0
#define KXA_RUNNING_PLATFORM_LINUX 1
#define KXA_RUNNING_PLATFORM_KXVA 2

#endif
