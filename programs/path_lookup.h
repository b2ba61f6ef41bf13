// Path lookup for the file programs: ext2fs_namei's answers, without its
// reads past the buffer of a corrupt symbolic link.
#pragma once

#include <ext2fs/ext2fs.h>

// Resolves name as ext2fs_namei(fs, root, cwd, name, ino) does: a name that
// begins with '/' from root, any other from cwd; links in the directory
// part are followed, a link named by the last component is not.  A link
// met on the way whose target the library would read past its buffer (a
// link longer than one block; inline data longer than the link's size)
// fails with EXT2_ET_INODE_CORRUPTED.
errcode_t path_lookup(ext2_filsys fs, ext2_ino_t root, ext2_ino_t cwd, const char *name,
                      ext2_ino_t *ino);
