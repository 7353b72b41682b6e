/* Files the daemon writes as root and files it reads from its operator. */
#ifndef ORVD_FILE_H
#define ORVD_FILE_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a file the daemon creates or rewrites (logs, dumps) for writing,
 * never through a link planted in its place; a new file gets mode 0644
 * (less what the umask takes away). Appends when append is non-zero, else
 * truncates. -1 (NULL) with errno set on failure. */
int orvd_open_daemon_file(const char *path, int append);
FILE *orvd_fopen_daemon_file(const char *path, int append);

/* The most of an ini file its readers take: far above what a real one holds
 * (a few module lines of at most some kilobytes each), low enough that a
 * device or a huge file given as the ini file costs little. */
#define ORVD_INI_FILE_LIMIT (1024 * 1024)

/* Reads at most limit bytes of the file into a new NUL-terminated buffer
 * (free with g_free); *length gets the bytes read, *cut 1 when the file
 * holds more. A FIFO or device is read without waiting for a writer.
 * NULL with errno set when the file cannot be opened or read. */
char *orvd_read_bounded_file(const char *path, size_t limit, size_t *length, int *cut);

#ifdef __cplusplus
}
#endif

#endif
