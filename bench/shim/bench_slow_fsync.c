/* A slow disk for the benchmarks, loaded with LD_PRELOAD into a program (the server, a raw commit
 * loop): every fsync and fdatasync of the process waits BENCH_FSYNC_DELAY_US microseconds more
 * (default 3000; 0 only counts), and is counted.
 *
 * BENCH_FSYNC_COUNT_FILE names a file that holds the count while the process runs: its first 8
 * bytes are a 64-bit counter in the machine's byte order, mapped shared and raised with an atomic
 * add at each call, so another process reads the count at any moment (pread of 8 bytes) without
 * waiting for the process to end. Processes started by the program inherit the variables and add
 * to the same counter. Bytes 8-15 hold the microseconds the calls took, delay included. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

typedef int (*sync_fn)(int);

static sync_fn real_fsync;
static sync_fn real_fdatasync;
static long delay_us = 3000;
static uint64_t local_counter[2];
static uint64_t *counter = local_counter; /* [0] calls, [1] microseconds spent in the calls */

__attribute__((constructor)) static void slow_fsync_init(void)
{
    real_fsync = (sync_fn)dlsym(RTLD_NEXT, "fsync");
    real_fdatasync = (sync_fn)dlsym(RTLD_NEXT, "fdatasync");
    const char *d = getenv("BENCH_FSYNC_DELAY_US");
    if (d && *d) {
        char *end = NULL;
        const long v = strtol(d, &end, 10);
        if (end && *end == '\0' && v >= 0 && v <= 10L * 1000 * 1000)
            delay_us = v;
    }
    const char *path = getenv("BENCH_FSYNC_COUNT_FILE");
    if (!path || !*path)
        return;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (lseek(fd, 0, SEEK_END) < 16 && ftruncate(fd, 16) != 0) {
        close(fd);
        return;
    }
    void *m = mmap(NULL, 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (m != MAP_FAILED)
        counter = (uint64_t *)m;
}

static uint64_t now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}

static int slowed(sync_fn fn, int fd)
{
    const uint64_t start = now_us();
    if (delay_us > 0) {
        struct timespec t = {delay_us / 1000000, (delay_us % 1000000) * 1000};
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }
    const int rc = fn ? fn(fd) : (errno = ENOSYS, -1);
    const int err = errno;
    __atomic_add_fetch(&counter[0], 1, __ATOMIC_RELAXED);
    __atomic_add_fetch(&counter[1], now_us() - start, __ATOMIC_RELAXED);
    errno = err;
    return rc;
}

int fsync(int fd)
{
    if (!real_fsync) /* a call before the constructor ran */
        real_fsync = (sync_fn)dlsym(RTLD_NEXT, "fsync");
    return slowed(real_fsync, fd);
}

int fdatasync(int fd)
{
    if (!real_fdatasync)
        real_fdatasync = (sync_fn)dlsym(RTLD_NEXT, "fdatasync");
    return slowed(real_fdatasync, fd);
}
