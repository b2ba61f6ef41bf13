#!/usr/bin/env python3
# Writes the starting inputs of the fuzz targets into OUT/<target>/: small
# disks made by hand, and ext2 file systems of 64 KiB made by mke2fs and
# debugfs.  Usage: make_seeds.py OUT
import os
import struct
import subprocess
import sys
import tempfile

SECTOR = 512


def entry(type_code, first, count, chs=(0, 0, 1)):
    c, h, s = chs
    return struct.pack('<BBBBBBBBII', 0, h, (s & 0x3F) | ((c >> 2) & 0xC0), c & 0xFF,
                       type_code, 0, 0, 0, first, count)


def table(entries, signed=True):
    sector = bytearray(SECTOR)
    for i, e in enumerate(entries):
        sector[446 + 16 * i:446 + 16 * (i + 1)] = e
    if signed:
        sector[510:512] = b'\x55\xaa'
    return bytes(sector)


def disk(sectors):
    """sectors: {number: 512 bytes}."""
    size = (max(sectors) + 1) * SECTOR
    out = bytearray(size)
    for n, data in sectors.items():
        out[n * SECTOR:n * SECTOR + len(data)] = data
    return bytes(out)


def ext2_image(tmp, name, block_size, requests, size_kib=64, tree=True):
    img = os.path.join(tmp, name)
    root = os.path.join(tmp, name + '.d')
    os.makedirs(os.path.join(root, 'd'), exist_ok=True)
    with open(os.path.join(root, 'a'), 'w') as f:
        f.write('a\nb\n')
    with open(os.path.join(root, 'd', 'f'), 'w') as f:
        f.write('file in d\n')
    with open(os.path.join(root, 'big'), 'wb') as f:
        f.write(bytes(range(256)) * 56)  # past the direct blocks at 1 KiB
    with open(os.path.join(root, 'hole'), 'wb') as f:
        f.seek(5000)
        f.write(b'end')
    cmd = ['mke2fs', '-q', '-F', '-t', 'ext2', '-b', str(block_size), '-N', '32', '-m', '0']
    if tree:
        cmd += ['-d', root]
    subprocess.run(cmd + [img, '%dk' % size_kib], check=True, stdout=subprocess.DEVNULL)
    if requests:
        subprocess.run(['debugfs', '-w', '-f', '-', img], input='\n'.join(requests) + '\n',
                       text=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(img, 'rb') as f:
        data = f.read()
    # mke2fs leaves the zeros at the end unwritten.
    return data + b'\0' * (size_kib * 1024 - len(data))


def mbr_with(image, start=1):
    """A disk whose second primary entry (0x83) holds image from sector start."""
    mbr = table([b'\0' * 16, entry(0x83, start, len(image) // SECTOR, (0, 0, start + 1))])
    return mbr + b'\0' * ((start - 1) * SECTOR) + image


def main():
    out = sys.argv[1]
    seeds = {t: {} for t in ('partition_walk', 'dos_open', 'parse_cwd', 'file_programs')}
    geometry = bytes([63, 254])

    # Partition tables: a FAT and an ext2 primary, and an extended partition
    # at sector 20 with a chain of three EBRs (starts 21, 31, 41).
    chain = {
        0: table([entry(0x06, 2, 8), entry(0x83, 10, 8), entry(0x05, 20, 40)]),
        20: table([entry(0x83, 1, 5), entry(0x05, 10, 10)]),
        30: table([entry(0x83, 1, 5), entry(0x05, 20, 10)]),
        40: table([entry(0x82, 1, 5)]),
    }
    chain_disk = disk(chain)
    seeds['partition_walk']['chain'] = geometry + chain_disk
    loop = dict(chain)
    loop[20] = table([entry(0x83, 1, 5), entry(0x05, 0, 10)])
    seeds['partition_walk']['self_link'] = geometry + disk(loop)
    seeds['partition_walk']['unsigned'] = geometry + table([entry(0x83, 1, 5)], signed=False)

    with tempfile.TemporaryDirectory() as tmp:
        # 150 names for one inode: the entry array grows past 100.
        many = ['mkdir many', 'expand many', 'expand many', 'expand many'] + [
            'ln a many/name%03d' % i for i in range(150)]
        plain = ext2_image(tmp, 'plain', 1024, many + [
            'symlink l d',
            'symlink s d/./././././././././././././././././././././././././././././.',
            'mknod dev c 4 1',
            'mknod fifo p',
        ])
        long_link = ext2_image(tmp, 'long_link', 1024, [
            'symlink s d/./././././././././././././././././././././././././././././.',
            'sif s size 5000',
        ])
        bare = ext2_image(tmp, 'bare', 1024, ['symlink l d'], tree=False)
        # The detection reads the superblock magic of the ext2 primary.
        chain_ext2 = bytearray(chain_disk + b'\0' * (64 * SECTOR - len(chain_disk)))
        chain_ext2[10 * SECTOR:10 * SECTOR + 4 * SECTOR] = plain[:4 * SECTOR]
        seeds['partition_walk']['ext2'] = geometry + bytes(chain_ext2)

    seeds['file_programs']['plain'] = plain
    seeds['file_programs']['long_link'] = long_link
    seeds['file_programs']['bare'] = bare

    read_hdr = bytes([63, 254, 0, 1]) + struct.pack('<I', 2)
    for name, dev in (('sdb2', b'/dev/sdb2'), ('hda', b'/dev/hda'), ('sdb1', b'/dev/sdb1'),
                      ('fd0', b'/dev/fd0')):
        seeds['dos_open'][name] = read_hdr + dev + b'\0' + mbr_with(plain)
    seeds['dos_open']['big_read'] = bytes([63, 254, 2, 3, 1, 0, 0, 0]) + b'/dev/sdb2\0' + mbr_with(bare)

    hd = mbr_with(plain)
    seeds['parse_cwd']['primary'] = b'\0' + geometry + b'128:2\0' + hd
    seeds['parse_cwd']['inode'] = b'\0' + geometry + b'128:2:12\0' + hd
    seeds['parse_cwd']['logical'] = b'\0' + geometry + b'128:5\0' + bytes(chain_ext2)
    seeds['parse_cwd']['floppy'] = b'\0' + geometry + b'0:1\0' + plain
    seeds['parse_cwd']['unset'] = b'\1' + geometry + b'\0' + hd

    for target, files in seeds.items():
        os.makedirs(os.path.join(out, target), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(out, target, 'seed_' + name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
