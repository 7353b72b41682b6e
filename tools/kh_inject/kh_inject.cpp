// kh_inject: sends accesses to the kernel hook's injection socket and prints
// the answers, one line per path: "PATH action=N" or "PATH error=TEXT".
//
//   kh_inject [-s SOCK] [-k open|exec|close_write] PATH...
//   kh_inject --probe [DIR]
//
// SOCK defaults to "kernel_hook.sock" in the current directory. Exit status
// 0 when every path got an answer, 1 when the socket refused or closed, 2
// for a usage error.
//
// --probe tells whether the kernel hook can work on fanotify here: it makes
// a content-class group and puts a permission mark on a temporary directory
// of its own (made in DIR, default /tmp, and removed again), as the hook does
// on its paths, and prints "fanotify available" (status 0) or "fanotify
// unavailable: STEP: REASON" (status 1).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

void usage() {
  fprintf(stderr, "usage: kh_inject [-s SOCK] [-k open|exec|close_write] PATH...\n"
                  "       kh_inject --probe [DIR]\n");
}

int probe(const char *parent) {
  const char *step = "fanotify_init";
  int saved = 0;
  int group = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
  if (group < 0) {
    saved = errno;
  } else {
    std::string dir = std::string(parent) + "/kh_probe_XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) {
      step = "mkdtemp";
      saved = errno;
    } else {
      if (fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, dir.c_str()) != 0) {
        step = "fanotify_mark";
        saved = errno;
      }
      rmdir(dir.c_str());
    }
    close(group);
  }
  if (saved == 0) {
    printf("fanotify available\n");
    return 0;
  }
  printf("fanotify unavailable: %s: %s\n", step, strerror(saved));
  return 1;
}

bool read_line(int fd, std::string *line) {
  line->clear();
  char c;
  while (true) {
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "--probe") == 0) {
    if (argc > 3) {
      usage();
      return 2;
    }
    return probe(argc == 3 ? argv[2] : "/tmp");
  }
  std::string socket_path = "kernel_hook.sock";
  std::string kind = "open";
  int option;
  while ((option = getopt(argc, argv, "s:k:h")) != -1) {
    if (option == 's') socket_path = optarg;
    else if (option == 'k') kind = optarg;
    else {
      usage();
      return 2;
    }
  }
  if (optind >= argc || (kind != "open" && kind != "exec" && kind != "close_write")) {
    usage();
    return 2;
  }
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) {
    fprintf(stderr, "kh_inject: socket path too long\n");
    return 2;
  }
  memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
    perror("kh_inject: connect");
    return 1;
  }
  for (int i = optind; i < argc; ++i) {
    std::string request = kind + " " + argv[i] + "\n";
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size() ||
        !read_line(fd, &answer)) {
      fprintf(stderr, "kh_inject: the socket closed\n");
      close(fd);
      return 1;
    }
    if (answer.rfind("action ", 0) == 0) {
      printf("%s action=%s\n", argv[i], answer.c_str() + 7);
    } else if (answer.rfind("error ", 0) == 0) {
      printf("%s error=%s\n", argv[i], answer.c_str() + 6);
      if (answer == "error refused") {
        close(fd);
        return 1;
      }
    } else {
      printf("%s error=%s\n", argv[i], answer.c_str());
    }
  }
  close(fd);
  return 0;
}
