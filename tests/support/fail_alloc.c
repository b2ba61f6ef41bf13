/* Preloaded into a program to count its malloc, calloc and realloc calls
 * and to fail one of them.
 *
 *   QV_FAIL_ALLOC=N     the Nth call (from 1) returns null with ENOMEM
 *   QV_ALLOC_COUNT=F    the number of calls so far is kept in file F, as
 *                       eight bytes, even when the program dies
 *
 * Calls made inside ext2fs_create_inode_cache are counted but never
 * failed: libext2fs 1.47.0 frees its half-built cache wrongly there and
 * crashes, and nothing outside the library can keep it from doing so. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);

static long fail_at = -1;
static long local_count;
static long *count = &local_count;
static int in_setup;
static uintptr_t spared_start, spared_end;

static void read_settings(void)
{
    const char *v = getenv("QV_FAIL_ALLOC");
    fail_at = v ? atol(v) : 0;
    const char *path = getenv("QV_ALLOC_COUNT");
    if (!path)
        return;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    if (ftruncate(fd, sizeof(long)) == 0) {
        void *p = mmap(NULL, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            *(long *)p = local_count;
            count = p;
        }
    }
    close(fd);
}

__attribute__((constructor)) static void find_spared_function(void)
{
    in_setup = 1;  /* the loader's own allocations are not the program's */
    void *f = dlsym(RTLD_DEFAULT, "ext2fs_create_inode_cache");
    Dl_info info;
    ElfW(Sym) *sym = NULL;
    if (f && dladdr1(f, &info, (void **)&sym, RTLD_DL_SYMENT) && sym) {
        spared_start = (uintptr_t)f;
        spared_end = spared_start + sym->st_size;
    }
    in_setup = 0;
}

static int should_fail(void *caller)
{
    if (in_setup)
        return 0;
    if (fail_at < 0)
        read_settings();
    ++*count;
    if (*count != fail_at)
        return 0;
    uintptr_t at = (uintptr_t)caller;
    if (at >= spared_start && at < spared_end)
        return 0;
    errno = ENOMEM;
    return 1;
}

void *malloc(size_t n)
{
    return should_fail(__builtin_return_address(0)) ? NULL : __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    return should_fail(__builtin_return_address(0)) ? NULL : __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    return should_fail(__builtin_return_address(0)) ? NULL : __libc_realloc(p, n);
}
