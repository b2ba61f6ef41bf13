// Disk images made at test time with the real tools (sfdisk, mke2fs -d,
// debugfs -w, mkfs.fat, mkswap), in the build tree.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fixture {

// This test binary's own folder for images, made on first use.
std::string dir();

// A path in dir().
std::string path(const std::string &name);

// Quotes s for the shell.
std::string quote(const std::string &s);

// Runs a shell command; throws std::runtime_error with its output when it fails.
std::string sh(const std::string &command);

// A folder of files for mke2fs -d: path within the folder -> content.
std::string make_tree(const std::string &name, const std::map<std::string, std::string> &files);

struct ext2_recipe {
    uint64_t kib = 4096;                // size of the file system
    int block_size = 1024;
    std::string tree;                   // folder copied in with mke2fs -d, or empty
    std::vector<std::string> debugfs;   // debugfs -w requests run afterwards, in order
    std::string options;                // further mke2fs options
};

// An ext2 file system in a file of its own.
std::string make_ext2(const std::string &name, const ext2_recipe &recipe);
std::string make_fat(const std::string &name, uint64_t kib);
std::string make_swap(const std::string &name, uint64_t kib);

struct partition {
    std::string type;        // sfdisk's hexadecimal type code: "83", "6", "82", "5", ...
    uint64_t sectors = 0;    // 0: the rest (for an extended partition, say)
    std::string content;     // a file copied to the partition's start, or empty
    uint64_t start = 0;      // 0: sfdisk's choice
};

struct placed {
    uint64_t start;
    uint64_t sectors;
    std::string type;
};

// A whole-disk image with an MBR made by sfdisk.  The lines after an
// extended partition ("5") become logical partitions, numbered from 5.
std::string make_disk(const std::string &name, uint64_t total_sectors,
                      const std::vector<partition> &parts);

// The partitions of an image by number, as sfdisk reads them.
std::map<int, placed> partitions(const std::string &image);

// debugfs's "IMAGE?offset=BYTES" name for partition n of an image.
std::string partition_device(const std::string &image, int n);

// What debugfs -R request prints for a device (stdout only).
std::string debugfs(const std::string &device, const std::string &request);

// Writes bytes into a file at offset, in place.
void poke(const std::string &file, uint64_t offset, const std::string &bytes);

std::string read_file(const std::string &file);
void write_file(const std::string &file, const std::string &content);
std::string sha256(const std::string &file);

}  // namespace fixture
