// Path lookup for the file programs: ext2fs_namei's walk, step for step,
// with each symbolic link checked before its target is parsed.
#include "programs/path_lookup.h"

#include <ext2fs/ext2_fs.h>

#include <cstdlib>
#include <cstring>

namespace {

// The library's limit on links followed within one lookup.
constexpr int MAX_NESTED_LINKS = 8;

errcode_t walk(ext2_filsys fs, ext2_ino_t root, ext2_ino_t base, const char *path, size_t pathlen,
               bool follow, int link_count, char *buf, ext2_ino_t *result);

// The target of the link inode, in a buffer of its own (*owned, freed by
// the caller) or in link->i_block; its length is the link's i_size.
errcode_t link_target(ext2_filsys fs, ext2_ino_t ino, struct ext2_inode *link, char **owned,
                      const char **target)
{
    *owned = nullptr;
    if (ext2fs_is_fast_symlink(link)) {
        *target = reinterpret_cast<const char *>(link->i_block);
        return 0;
    }
    // The library parses i_size bytes of a buffer of one block, or of
    // i_size bytes it allocates for inline data; no link is longer than a
    // block.
    if (link->i_size > fs->blocksize)
        return EXT2_ET_INODE_CORRUPTED;
    if (link->i_flags & EXT4_INLINE_DATA_FL) {
        // All of the inline data is copied into those i_size bytes.
        size_t size = 0;
        if (errcode_t err = ext2fs_inline_data_size(fs, ino, &size))
            return err;
        if (size > link->i_size)
            return EXT2_ET_INODE_CORRUPTED;
        char *text = static_cast<char *>(calloc(1, link->i_size ? link->i_size : 1));
        if (!text)
            return EXT2_ET_NO_MEMORY;
        if (errcode_t err = ext2fs_inline_data_get(fs, ino, link, text, nullptr)) {
            free(text);
            return err;
        }
        *owned = text;
        *target = text;
        return 0;
    }
    blk64_t block = 0;
    if (errcode_t err = ext2fs_bmap2(fs, ino, link, nullptr, 0, 0, nullptr, &block))
        return err;
    char *text = static_cast<char *>(malloc(fs->blocksize));
    if (!text)
        return EXT2_ET_NO_MEMORY;
    if (errcode_t err = io_channel_read_blk64(fs->io, block, 1, text)) {
        free(text);
        return err;
    }
    *owned = text;
    *target = text;
    return 0;
}

// ino itself unless it is a symbolic link; then what its target names,
// from dir, the directory that holds the link.
errcode_t follow_link(ext2_filsys fs, ext2_ino_t root, ext2_ino_t dir, ext2_ino_t ino,
                      int link_count, char *buf, ext2_ino_t *result)
{
    struct ext2_inode link;
    if (errcode_t err = ext2fs_read_inode(fs, ino, &link))
        return err;
    if (!LINUX_S_ISLNK(link.i_mode)) {
        *result = ino;
        return 0;
    }
    if (link_count++ >= MAX_NESTED_LINKS)
        return EXT2_ET_SYMLINK_LOOP;
    char *owned;
    const char *target;
    if (errcode_t err = link_target(fs, ino, &link, &owned, &target))
        return err;
    errcode_t err = walk(fs, root, dir, target, link.i_size, true, link_count, buf, result);
    free(owned);
    return err;
}

// The directory that holds the last component of path, and that component.
// The length counts as the library's int does.
errcode_t walk_dirs(ext2_filsys fs, ext2_ino_t root, ext2_ino_t dir, const char *path,
                    int pathlen, int link_count, char *buf, const char **last, int *last_len,
                    ext2_ino_t *result)
{
    // Read whatever the length: a link of size 0 still holds a first byte.
    if (*path == '/') {
        dir = root;
        path++;
        pathlen--;
    }
    for (;;) {
        const char *component = path;
        int len = 0;
        while (--pathlen >= 0) {
            if (*path++ == '/')
                break;
            len++;
        }
        if (pathlen < 0) {
            *last = component;
            *last_len = len;
            *result = dir;
            return 0;
        }
        ext2_ino_t ino;
        if (errcode_t err = ext2fs_lookup(fs, dir, component, len, buf, &ino))
            return err;
        if (errcode_t err = follow_link(fs, root, dir, ino, link_count, buf, &dir))
            return err;
    }
}

errcode_t walk(ext2_filsys fs, ext2_ino_t root, ext2_ino_t base, const char *path, size_t pathlen,
               bool follow, int link_count, char *buf, ext2_ino_t *result)
{
    const char *last;
    int last_len;
    ext2_ino_t dir;
    if (errcode_t err = walk_dirs(fs, root, base, path, static_cast<int>(pathlen), link_count, buf,
                                  &last, &last_len, &dir))
        return err;
    if (last_len == 0) {  // "/usr/" and the like name the directory itself
        *result = dir;
        return 0;
    }
    ext2_ino_t ino;
    if (errcode_t err = ext2fs_lookup(fs, dir, last, last_len, buf, &ino))
        return err;
    if (follow) {
        if (errcode_t err = follow_link(fs, root, dir, ino, link_count, buf, &ino))
            return err;
    }
    *result = ino;
    return 0;
}

}  // namespace

errcode_t path_lookup(ext2_filsys fs, ext2_ino_t root, ext2_ino_t cwd, const char *name,
                      ext2_ino_t *ino)
{
    if (fs->magic != EXT2_ET_MAGIC_EXT2FS_FILSYS)
        return EXT2_ET_MAGIC_EXT2FS_FILSYS;
    char *buf = static_cast<char *>(malloc(fs->blocksize));
    if (!buf)
        return EXT2_ET_NO_MEMORY;
    errcode_t err = walk(fs, root, cwd, name, strlen(name), false, 0, buf, ino);
    free(buf);
    return err;
}
