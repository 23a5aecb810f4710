/* A fault at the system calls, for a host run under LD_PRELOAD: on the
 * card image named by SHIM_IMAGE (every descriptor of that file: the
 * unbuffered one and its buffered twin alike), the SHIM_NTH-th write of a
 * snapshot data block is refused with EIO, writing nothing, and the next
 * fsync or fdatasync of the card after it syncs for real and still reports
 * EIO, once. A snapshot data-block write is one of a whole block (256 KiB)
 * at a block place of the data area (from 0xC0000 on) of a record file:
 * record file n lies at SHIM_FIRST + n * SHIM_FILE_LEN (absolute offsets in
 * the image). The host only stores snapshots, so no other stream writes
 * whole blocks there. SHIM_FROM moves the first place in a file that
 * counts (0x40000: the index and block-info sections' whole-section writes
 * count too). With SHIM_SYNC_SKIP=k the failure goes to the
 * (k+1)-th sync after the refused write instead (other writers' flushes),
 * and with SHIM_TRACE set the failing sync's call stack goes to stderr.
 * SHIM_SLOW_US=u makes the card slow: each data-block write that counts
 * takes u µs more (the writer falls behind a camera's snapshots). At
 * exit the shim prints the data-block writes it counted and what it
 * refused to stderr as "shim data-blocks N refused-write W refused-sync S". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static const uint64_t kBlock = 0x40000, kDataOffset = 0xC0000;

static int g_ready;
static dev_t g_dev;
static ino_t g_ino;
static uint64_t g_first, g_fileLen, g_from = 0xC0000;
static unsigned long g_nth;
static unsigned long g_blocks;
static int g_refusedWrite, g_refusedSync, g_syncArmed, g_syncSkip;
static useconds_t g_slowUs;
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

static void report(void) {
    if (g_ready > 0)
        fprintf(stderr, "shim data-blocks %lu refused-write %d refused-sync %d\n", g_blocks, g_refusedWrite,
                g_refusedSync);
}

/* 1 when the shim is set up (and the image found), 0 when it does nothing. */
static int ready(void) {
    if (g_ready) return g_ready > 0;
    pthread_mutex_lock(&g_lock);
    if (!g_ready) {
        const char* image = getenv("SHIM_IMAGE");
        struct stat st;
        g_ready = -1;
        if (image && getenv("SHIM_FIRST") && getenv("SHIM_FILE_LEN") && getenv("SHIM_NTH") && stat(image, &st) == 0) {
            g_dev = st.st_dev;
            g_ino = st.st_ino;
            g_first = strtoull(getenv("SHIM_FIRST"), NULL, 0);
            g_fileLen = strtoull(getenv("SHIM_FILE_LEN"), NULL, 0);
            g_nth = strtoul(getenv("SHIM_NTH"), NULL, 0);
            g_syncSkip = getenv("SHIM_SYNC_SKIP") ? atoi(getenv("SHIM_SYNC_SKIP")) : 0;
            if (getenv("SHIM_SLOW_US")) g_slowUs = (useconds_t)strtoul(getenv("SHIM_SLOW_US"), NULL, 0);
            if (getenv("SHIM_FROM")) g_from = strtoull(getenv("SHIM_FROM"), NULL, 0);
            g_ready = g_fileLen ? 1 : -1;
            if (g_ready > 0) atexit(report);
        }
    }
    pthread_mutex_unlock(&g_lock);
    return g_ready > 0;
}

static int onCard(int fd) {
    struct stat st;
    return ready() && fstat(fd, &st) == 0 && st.st_dev == g_dev && st.st_ino == g_ino;
}

/* Whether this write of `bytes` at `offset` on `fd` is refused. */
static int refuse(int fd, uint64_t offset, uint64_t bytes) {
    if (bytes != kBlock || !onCard(fd) || offset < g_first) return 0;
    const uint64_t inFile = (offset - g_first) % g_fileLen;
    if (inFile < g_from || (inFile - kDataOffset) % kBlock != 0) return 0;
    int refused = 0;
    pthread_mutex_lock(&g_lock);
    if (++g_blocks == g_nth) {
        refused = 1;
        g_refusedWrite = 1;
        g_syncArmed = 1;
    }
    pthread_mutex_unlock(&g_lock);
    if (g_slowUs) usleep(g_slowUs);
    return refused;
}

static uint64_t total(const struct iovec* iov, int count) {
    uint64_t n = 0;
    for (int i = 0; i < count; ++i) n += iov[i].iov_len;
    return n;
}

/* The next definition of `fn` (libc's, or a sanitizer's in front of it). */
#define REAL(fn) \
    static __typeof__(&fn) real; \
    if (!real) real = (__typeof__(&fn))dlsym(RTLD_NEXT, #fn)

static ssize_t refused(void) {
    errno = EIO;
    return -1;
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t offset) {
    REAL(pwrite);
    return refuse(fd, (uint64_t)offset, n) ? refused() : real(fd, data, n, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t n, off_t offset) {
    REAL(pwrite64);
    return refuse(fd, (uint64_t)offset, n) ? refused() : real(fd, data, n, offset);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    REAL(pwritev);
    return refuse(fd, (uint64_t)offset, total(iov, count)) ? refused() : real(fd, iov, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off_t offset) {
    REAL(pwritev64);
    return refuse(fd, (uint64_t)offset, total(iov, count)) ? refused() : real(fd, iov, count, offset);
}

ssize_t write(int fd, const void* data, size_t n) {
    REAL(write);
    if (n == kBlock && onCard(fd)) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && refuse(fd, (uint64_t)at, n)) return refused();
    }
    return real(fd, data, n);
}

/* The sync goes through; the first one after the refused write still
 * reports EIO. */
static int syncResult(int fd, int result) {
    if (result != 0 || !onCard(fd)) return result;
    int fail = 0;
    pthread_mutex_lock(&g_lock);
    if (g_syncArmed && g_syncSkip-- <= 0) {
        g_syncArmed = 0;
        g_refusedSync = 1;
        fail = 1;
    }
    pthread_mutex_unlock(&g_lock);
    if (!fail) return result;
    if (getenv("SHIM_TRACE")) {
        void* frames[32];
        backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
    }
    errno = EIO;
    return -1;
}

int fsync(int fd) {
    REAL(fsync);
    return syncResult(fd, real(fd));
}

int fdatasync(int fd) {
    REAL(fdatasync);
    return syncResult(fd, real(fd));
}
