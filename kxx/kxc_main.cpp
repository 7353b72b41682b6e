/* kxc [-g] [-h] [-r] [-s] [-o outfile] -c infile */
#include <errno.h>
#include <fcntl.h>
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

int write_output(kxx_config *config, const char *output_arg, const char *input_path, int length,
                 const char *output_path, size_t capacity)
{
    if (length < 0 || size_t(length) >= capacity) {
        const char *shown = output_arg ? output_arg : input_path;
        fprintf(stderr, "can't open %s for writing: %s\n", shown, strerror(ENAMETOOLONG));
        return 1;
    }
    FILE *output = fopen(output_path, "wb");
    if (!output) {
        fprintf(stderr, "can't open %s for writing: %s\n", output_path, strerror(errno));
        return 1;
    }
    int written = kxx_write_filters(config, output);
    /* A failing close loses data as surely as a failing write. */
    int closed = fclose(output);
    if (written != 0 || closed != 0) {
        fprintf(stderr, "kxx_write_filters failed, deleting %s\n", output_path);
        remove(output_path);
        return 1;
    }
    return 0;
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
        fprintf(stderr, "can't open %s\n", input_path);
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
    int status = write_output(config, output_arg, input_path, length, output_path, sizeof output_path);
    kxx_free_compilation(config);
    free(input_dir);
    if (kxc_statsfp)
        fclose(kxc_statsfp);
    OPENSSL_thread_stop();
    return status;
}
