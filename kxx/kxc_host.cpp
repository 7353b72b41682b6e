/*
 * Connects the filter runtime to the process: warnings and produced data go to standard output,
 * debug lines and the panic message to standard error, and a panic exits with status 1.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "kxc.h"

void nq_panic(void)
{
    fprintf(stderr, "internal error...exiting");
    exit(1);
}

void nq_warn(const char *format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void NQ_Fingerprint_Debug(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

void produce_output(void *, const void *data, size_t length, const int *enabled)
{
    // A null switch counts as off.
    if (!enabled || !*enabled)
        return;
    fwrite(data, 1, length, stdout);
    fflush(stdout);
}
