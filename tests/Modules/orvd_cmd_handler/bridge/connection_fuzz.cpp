// Any bytes as what the host agent sends on one command connection: the
// connection loop reads them over a socket pair and dispatches every whole
// request to the command operations as they stand. The answers must be whole
// response headers, one per request served, a body only after a success.
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <wx/init.h>
#include <wx/log.h>

#include "cmd_handler.h"
#include "orvd_log.h"

namespace {

// Codes 8, 33 and 39 hand events to the daemon's core, which a bare process
// does not have, codes 1 and 2 write the configuration store beside the
// working directory and code 9 rewrites the working directory's pattern
// links; every other code reaches its operation, whose neighbours are not
// loaded here.
int dispatch(const KxAmRqHdr &hdr, const char *body, uint32_t data_len, std::string &text,
             char **bin, int *bin_len) {
  switch (hdr.code) {
    case 1: case 2: case 8: case 9: case 33: case 39: return -1;
    default: break;
  }
  return do_rq(hdr, body, data_len, text, bin, bin_len);
}

bool write_all(int fd, const uint8_t *data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static wxInitializer initializer;
  // The operations read and write beside the working directory.
  static char scratch[] = "/tmp/kx_cmd_fuzz.XXXXXX";
  if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0 || mkdir("am", 0700) != 0 ||
      chdir("am") != 0)
    abort();
  // Left behind only when an operation wrote something there.
  atexit([] {
    if (chdir(scratch) == 0 && rmdir("am") == 0 && chdir("/") == 0) rmdir(scratch);
  });
  wxLog::EnableLogging(false);
  orvd_log_mask = 0;
  // Large claimed bodies are refused without the default's allocation.
  cmd_handler_parse_options("ipc_max_body=65536");
  cmd_handler_dispatch = dispatch;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  am_cmd_handler_stop.store(0);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
  const int agent = fds[0];
  std::string answers;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = recv(agent, buf, sizeof buf, 0)) > 0) answers.append(buf, static_cast<size_t>(n));
  });
  std::thread writer([&] {
    // The server may close first (a refused body); the rest is not read.
    write_all(agent, data, size);
    shutdown(agent, SHUT_WR);
  });
  // Closes its end when the stream ends or breaks.
  cmd_handler_serve_connection(fds[1]);
  writer.join();
  reader.join();
  close(agent);
  if (cmd_handler_active_connections() != 0) abort();

  // Whole headers and bodies, one answer per request at the most, a body only
  // after rc 0.
  size_t requests = size / sizeof(KxAmRqHdr);
  size_t served = 0;
  for (size_t at = 0; at < answers.size(); ++served) {
    if (answers.size() - at < sizeof(KxAmRspHdr)) abort();
    KxAmRspHdr rsp;
    if (answers.size() - at < sizeof rsp) abort();
    memcpy(&rsp, answers.data() + at, sizeof rsp);
    if (rsp.rc != 0 && rsp.len != 0) abort();
    at += sizeof rsp;
    if (answers.size() - at < rsp.len) abort();
    at += rsp.len;
  }
  if (served > requests) abort();
  return 0;
}
