/* Scan control's quarantine operations: an encoded copy of a detected file
 * in its machine's "quarantined" directory (or, in backup mode, a copy kept
 * for submission and deduplicated by the suspicious-object cache), the
 * quarantine-full announcement, and the restore and delete the agent asks
 * for.
 *
 * Every quarantine directory is walked once per operation ("../guests", the
 * machine, "quarantined") by the private-directory rule, and every file in
 * it is created, examined and removed relative to that descriptor; the
 * engine is handed "/proc/self/fd/<dir>/<name>" paths, so a directory
 * swapped for a link after the walk changes nothing. Texts from outside (a
 * quarantine id, the parts of a delete path, a result's machine id) must be
 * one plain path component. */
#ifndef SCTRL_QTN_OPS_H
#define SCTRL_QTN_OPS_H

#include <stddef.h>
#include <stdint.h>

#include <unistd.h>

#include <string>

#include "keld_ioplugin.h"
#include "orvd_scan_records.h"

#define SCTRL_HOST_UUID "0000-0000-0000"
#define SCTRL_QTN_NAME_MAX 63 /* a quarantine id or a file name of a delete path */
#define SCTRL_QTN_UUID_MAX 47 /* a machine id */
#define SCTRL_QTN_INF_MAX 4096 /* the longest ".inf" a restore reads */
#define SCTRL_QTN_LONG_PATH 1024 /* a path this long with its NUL gets an ".inf" */

/* Codes of quarantine_file besides the plug-in's, the hash's and the encoder's. */
#define SCTRL_QTN_LIMIT (-77)
#define SCTRL_QTN_CREATE_FAILED (-95)
#define SCTRL_QTN_COPY_FAILED (-96)
#define SCTRL_QTN_INF_WRITE_FAILED (-97)
#define SCTRL_QTN_ENCODER_FAILED (-72)
#define SCTRL_QTN_NOT_FOUND 404

struct _sctrl_manager;

/* Closes a descriptor when it goes out of scope. */
class SctrlFd {
 public:
  explicit SctrlFd(int fd = -1) : fd_(fd) {}
  ~SctrlFd() { reset(); }
  SctrlFd(const SctrlFd &) = delete;
  SctrlFd &operator=(const SctrlFd &) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

/* The name the engine opens for an entry of a directory this process holds
 * open, and for an open file. */
inline std::string sctrl_fd_path(int dir, const std::string &name) {
  return "/proc/self/fd/" + std::to_string(dir) + "/" + name;
}
inline std::string sctrl_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

/* Writes all of size bytes (a short write goes on with the rest): false
 * when a write fails. */
bool sctrl_write_all(int fd, const void *data, size_t size);

/* Creates prefix plus six random characters (as the unique-name template
 * makes them) in dir: O_CREAT|O_EXCL|O_NOFOLLOW, 0600, read-write; the name
 * is chosen so that its ".qtn" and ".inf" are free too. A descriptor, or -1. */
int sctrl_create_unique(int dir, const char *prefix, std::string *name);

extern "C" {

/* Milliseconds of one wait for another machine's encoder between two
 * keep-alive reads; 10000, tests shorten it. */
extern int sctrl_qtn_encoder_wait_ms;
/* The encoder; EZEncBackupFile, tests put a slower one in. */
extern int (*sctrl_qtn_encoder)(const char *source, const char *qtn);

/* 1 when text is one plain path component of at most max characters: not
 * empty, no '/', not "." or "..". */
int sctrl_qtn_plain_component(const char *text, size_t max);
/* The machine's quarantine directory by the private-directory rule; with
 * create, a missing "quarantined" is made (0700) inside an existing machine
 * directory. A descriptor or -1 (errno ENOENT when a part is missing). */
int sctrl_qtn_open_dir(const char *uuid, int create);
/* "./ezapi/tmp" by the same rule; a descriptor or -1. */
int sctrl_open_work_tmp(void);
/* At module init: "./ezapi/tmp" when missing, and the host's "quarantined"
 * inside an existing "../guests" (0700); "../guests" itself is never made. */
void sctrl_qtn_prepare_dirs(void);

/* 0 (also a backup skipped or answered by the cache), -77 a limit reached
 * (id cleared), -95 no copy file, -96 the copy failed, -97 the ".inf" write
 * failed, -72 the encoder failed, -1 a backup without detection; or the
 * plug-in's, the hash's, the attribute's or the encoder's code. id needs 64
 * bytes; size receives the ".qtn"'s size. */
int quarantine_file(EZIOPlugIn *plugin, orvd_scan_result *result, char *id, uint64_t *size,
                    int backup);
/* Copies size bytes from the plug-in's start to fd: 0, the seek's code or
 * -96. */
int copy_file(EZIOPlugIn *plugin, int fd, int32_t size);
/* A host quarantine back to its path: 0, 404 without its ".qtn", -1
 * refused, or the failing step's code. */
int restore_file(const char *id);
/* path is "../guests/<machine>/quarantined/<id>": 0, 404 without its
 * ".qtn", -1 refused, or the unlink's code. */
int delete_file(const char *path);

/* The agent's restore (payload the id text) and delete (payload the path)
 * requests: the answer is a 4-byte int in a new block through the
 * out-values (size 0 when it cannot be allocated); -1 without a machine
 * manager or a payload. The payload's text must end within payload_size
 * (or, with size 0, within SCTRL_QTN_INF_MAX bytes). Returns 0. */
int sctrl_handle_restore_request(struct _sctrl_manager *manager, const void *payload,
                                 uint64_t payload_size, void **result, uint64_t *result_size);
int sctrl_handle_delete_request(struct _sctrl_manager *manager, const void *payload,
                                uint64_t payload_size, void **result, uint64_t *result_size);

}  // extern "C"

#endif
