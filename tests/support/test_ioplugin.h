// A file-access plug-in over an ordinary file descriptor, for tests of the
// parts that read, change and free scanned files through EZIOPlugIn.
#ifndef TESTS_SUPPORT_TEST_IOPLUGIN_H
#define TESTS_SUPPORT_TEST_IOPLUGIN_H

#include <stdint.h>

#include "keld_ioplugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the path read-write (read-only when that is refused); NULL when it
 * cannot be opened or memory runs out. */
EZIOPlugIn *test_ioplugin_open(const char *path);
/* Takes over an open descriptor of the file at path (the plug-in closes it). */
EZIOPlugIn *test_ioplugin_from_fd(const char *path, int fd);
/* cf_Replace with a resource rewrites the file from it (EZLseekResource,
 * EZReadResource), recreated with O_CREAT|O_EXCL|O_NOFOLLOW and given the
 * old owner and mode; with NULL it removes the file. */
/* The cf_Free of these plug-ins: closes, frees the handle and the table. */
void test_ioplugin_free(EZIOPlugIn *plugin);

/* A cf_Free that counts its calls and remembers its last argument before
 * freeing like test_ioplugin_free; tests put it into the slot. */
void test_ioplugin_counting_free(EZIOPlugIn *plugin);
int test_ioplugin_counted_frees(void);
EZIOPlugIn *test_ioplugin_last_counted(void);
void test_ioplugin_reset_count(void);

/* Knobs of a plug-in made here (off by default). */
/* At most `bytes` per read (0: as asked). */
void test_ioplugin_set_max_read(EZIOPlugIn *plugin, uint32_t bytes);
/* Every seek fails (-1). */
void test_ioplugin_set_failing_seek(EZIOPlugIn *plugin, int fail);
/* Reads starting at or after `offset` fail (-1); a negative offset: none. */
void test_ioplugin_set_failing_read_at(EZIOPlugIn *plugin, int64_t offset);
/* Records each seek and read as "seek off=%d whence=%d" or
 * "read len=%u got=%u" lines, also on stderr when asked. */
void test_ioplugin_record_calls(EZIOPlugIn *plugin, int echo_to_stderr);
/* The recorded lines ("" when not recording). */
const char *test_ioplugin_calls(EZIOPlugIn *plugin);

/* Runs hook(arg) once, at the start of the `nth` call (1 for the next) of
 * one slot counted from now: how a test changes the file system while the
 * caller is inside an operation. A NULL hook turns it off. */
#define TEST_IOPLUGIN_GETSIZE 1
#define TEST_IOPLUGIN_SEEK 2
#define TEST_IOPLUGIN_READ 3
typedef void (*test_ioplugin_hook_fn)(void *arg);
void test_ioplugin_set_hook(EZIOPlugIn *plugin, int slot, int nth, test_ioplugin_hook_fn hook,
                            void *arg);

#ifdef __cplusplus
}
#endif

#endif
