/* kxc [-g] [-h] [-r] [-s] [-o outfile] -c infile */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cfg_write.h"
#include "kxc.h"
#include "kxc_globals.h"
#include "kxc_switches.h"
#include "kxc_version.h"

namespace {

const char lock_path[] = "/tmp/kxc.lck";

void version_text(char *out, size_t size)
{
    snprintf(out, size, "%d.%d.%d.%d", KXC_VERSION_MAJOR, KXC_VERSION_MINOR, KXC_VERSION_PATCH, KXC_VERSION_BUILD);
}

void usage(const char *program)
{
    fprintf(stderr, "%s: [-g] [-h] [-r] [-s] [-o <outfile>] -c <infile>\n", program);
}

/* Guest-mode runs take turns; the lock goes with the process. */
void take_guest_lock(void)
{
    int fd = open(lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0)
        return;
    if (lockf(fd, F_LOCK, 0) != 0)
        return;
}

char *input_directory(const char *input)
{
    const char *slash = strrchr(input, '/');
    if (!slash)
        slash = strrchr(input, '\\');
    if (!slash)
        return strdup(".");
    return strndup(input, size_t(slash - input));
}

/* What the output path names before the run writes it. */
struct output_target {
    int exists;
    struct stat status;
};

int same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* A clear refusal, in the form of the failure to open the output. */
int refuse_output(const char *path, const char *reason)
{
    fprintf(stderr, "can't open %s for writing: %s\n", path, reason);
    return 1;
}

/* Only a regular file, never what a symbolic link points to, and never the
 * policy being compiled, is replaced by the output. */
int check_output(const char *path, const struct stat &input, output_target *target)
{
    target->exists = lstat(path, &target->status) == 0;
    if (!target->exists)
        return errno == ENOENT ? 0 : refuse_output(path, strerror(errno));
    if (S_ISLNK(target->status.st_mode))
        return refuse_output(path, "it is a symbolic link");
    if (!S_ISREG(target->status.st_mode))
        return refuse_output(path, "not a regular file");
    if (same_file(target->status, input))
        return refuse_output(path, "it is the input policy");
    return 0;
}

/* A new file beside the output, created by this run and by nobody else. */
int create_beside(const char *output_path, const output_target &target, char *temp, size_t capacity)
{
    const mode_t mode = target.exists ? (target.status.st_mode & 07777) : 0666;
    for (int attempt = 0; attempt < 64; ++attempt) {
        unsigned char noise[4] = {0};
        if (getrandom(noise, sizeof noise, 0) != sizeof noise)
            noise[attempt % 4] = uint8_t(attempt);
        int n = snprintf(temp, capacity, "%s.%02x%02x%02x%02x", output_path, noise[0], noise[1], noise[2], noise[3]);
        if (n < 0 || size_t(n) >= capacity) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (target.exists) {
                /* The replacement keeps the owner and the mode of the file it replaces. */
                (void)!fchown(fd, target.status.st_uid, target.status.st_gid);
                (void)!fchmod(fd, mode);
            }
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

/* Removes the file this run created, found by its descriptor's identity:
 * whatever else has come to stand under its name stays. */
void remove_own(const char *temp, const struct stat &own)
{
    struct stat now;
    if (lstat(temp, &now) == 0 && S_ISREG(now.st_mode) && same_file(now, own))
        unlink(temp);
}

int unchanged(const char *path, const output_target &target)
{
    struct stat now;
    if (lstat(path, &now) != 0)
        return !target.exists && errno == ENOENT;
    return target.exists && S_ISREG(now.st_mode) && same_file(now, target.status);
}

/* The compiled file goes to a new file beside the output and takes the
 * output's name only once it is complete and flushed, so a failed or
 * interrupted run leaves any earlier output as it was. */
int write_output(kxx_config *config, const char *output_arg, const char *input_path, int length,
                 const char *output_path, size_t capacity, const struct stat &input)
{
    if (length < 0 || size_t(length) >= capacity) {
        const char *shown = output_arg ? output_arg : input_path;
        fprintf(stderr, "can't open %s for writing: %s\n", shown, strerror(ENAMETOOLONG));
        return 1;
    }
    output_target target;
    if (check_output(output_path, input, &target) != 0)
        return 1;
    char temp[PATH_MAX];
    int fd = create_beside(output_path, target, temp, sizeof temp);
    if (fd < 0)
        return refuse_output(output_path, strerror(errno));
    struct stat own;
    FILE *output = fstat(fd, &own) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!output) {
        const int error = errno;
        close(fd);
        unlink(temp);
        return refuse_output(output_path, strerror(error));
    }
    int written = kxx_write_filters(config, output);
    /* A failing flush or close loses data as surely as a failing write. */
    if (written == 0 && (fflush(output) != 0 || fsync(fd) != 0))
        written = -1;
    if (fclose(output) != 0)
        written = -1;
    if (written != 0) {
        fprintf(stderr, "kxx_write_filters failed, deleting %s\n", temp);
        remove_own(temp, own);
        return 1;
    }
    if (!unchanged(output_path, target)) {
        remove_own(temp, own);
        return refuse_output(output_path, "it changed while the compiled file was written");
    }
    if (rename(temp, output_path) != 0) {
        const int error = errno;
        remove_own(temp, own);
        return refuse_output(output_path, strerror(error));
    }
    return 0;
}

/* The input must be something that can be read to its end. */
int refuse_input(const char *path, FILE *input, struct stat *status)
{
    const char *reason = nullptr;
    if (fstat(fileno(input), status) != 0)
        reason = strerror(errno);
    else if (S_ISDIR(status->st_mode))
        reason = strerror(EISDIR);
    else if (S_ISCHR(status->st_mode) || S_ISBLK(status->st_mode))
        reason = "it is a device";
    if (!reason)
        return 0;
    fprintf(stderr, "can't open %s: %s\n", path, reason);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const char *program = argv[0];
    const char *input_path = nullptr;
    const char *output_arg = nullptr;
    int i = 1;
    int complete = 1;
    while (i < argc) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            break;
        if (!strcmp(arg, "-h")) {
            char version[64];
            version_text(version, sizeof version);
            usage(program);
            printf("\nOptions:\n  -h               print this help\n  -v               print version\n"
                   "  -r               raw mode, no BIO (compression or encryption)\n"
                   "  -s               dump statistics to kxc.stats\n  -g               guest mode\n"
                   "  -o <outfile>     specify output file\n  -c <infile>      specify input file\n"
                   "\nversion: %s\n",
                   version);
            return 0;
        } else if (!strcmp(arg, "-v")) {
            char version[64];
            version_text(version, sizeof version);
            printf("%s\n", version);
            return 0;
        } else if (!strcmp(arg, "-g")) {
            kxc_is_guest = 1;
            take_guest_lock();
        } else if (!strcmp(arg, "-r")) {
            kxc_use_bio = 0;
        } else if (!strcmp(arg, "-s")) {
            kxc_statsfp = fopen("kxc.stats", "w");
        } else if (!strcmp(arg, "-c") || !strcmp(arg, "-o")) {
            if (i + 1 >= argc) {
                complete = 0;
                break;
            }
            (arg[1] == 'c' ? input_path : output_arg) = argv[++i];
        } else {
            fprintf(stderr, "%s: invalid option '%s'\n\n", program, arg);
            complete = 0;
            break;
        }
        ++i;
    }
    if (!input_path || !complete || i < argc) {
        usage(program);
        return 1;
    }

    static char *input_dir = nullptr; /* kept reachable until the process ends */
    FILE *input = fopen(input_path, "rb");
    if (!input) {
        /* A missing input keeps the plain line; any other failure says why. */
        if (errno == ENOENT)
            fprintf(stderr, "can't open %s\n", input_path);
        else
            fprintf(stderr, "can't open %s: %s\n", input_path, strerror(errno));
        return 1;
    }
    struct stat input_status;
    if (refuse_input(input_path, input, &input_status)) {
        fclose(input);
        return 1;
    }
    input_dir = input_directory(input_path);
    static kxx_config compilation; /* the root record; zero, as the driver expects */
    kxx_config *config = &compilation;
    if (!input_dir) {
        fprintf(stderr, "memory allocation failur\n");
        return 1;
    }
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                            OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    BIO *stream = kxc_crypto_setup(input);
    if (!stream) {
        fprintf(stderr, "%s: error setting up bio\n", program);
        return 1;
    }
    parsefilters(input_dir, stream, config);
    kxc_crypto_cleanup(stream);
    fclose(input);

    /* Never cut a path: an output name that does not fit fails to open. */
    char output_path[1024];
    int length = output_arg ? snprintf(output_path, sizeof output_path, "%s", output_arg) : 0;
    if (!output_arg) {
        const char *dot = strrchr(input_path, '.');
        int stem = dot ? int(dot - input_path) : int(strlen(input_path));
        length = snprintf(output_path, sizeof output_path, "%.*s.nqf", stem, input_path);
    }
    int status = write_output(config, output_arg, input_path, length, output_path, sizeof output_path, input_status);
    kxx_free_compilation(config);
    free(input_dir);
    if (kxc_statsfp)
        fclose(kxc_statsfp);
    OPENSSL_thread_stop();
    return status;
}
