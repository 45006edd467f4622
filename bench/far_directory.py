"""Makes a hostile copy of an update folder for the memory line: its
package's end record moved far past the central directory, with random
bytes between them, while the end record still names the directory where
it is. A tool that fetched everything from the directory to the end into
memory would hold all those bytes at once. The catalogue and the file
list are written again for the new package's MD5 and size, as a host that
serves such a package would publish them. Run with Debian's
/usr/bin/python3.

usage: far_directory.py <folder> <hostile-folder> <package> <gap-bytes> <damaged-file>

Prints the bytes an excerpt for <damaged-file> needs to fetch: its record,
its side entry's record, the directory and the package's last 64 KiB."""

import hashlib
import os
import random
import struct
import sys
import zipfile

from make_data import md5_of

MIB = 1024 * 1024
TAIL_BYTES = 64 * 1024
END_RECORD = b"PK\x05\x06"
ZIP64_LOCATOR = b"PK\x06\x07"


def end_record_at(path):
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        f.seek(max(0, size - TAIL_BYTES))
        tail = f.read()
    found = tail.rfind(END_RECORD)
    if found < 0:
        sys.exit("far_directory: %s has no end record" % path)
    if tail.rfind(ZIP64_LOCATOR, 0, found) >= 0:
        # Its locator holds the zip64 record's offset, which the gap would move.
        sys.exit("far_directory: %s has zip64 records" % path)
    return size - len(tail) + found


def spread(source, target, gap):
    at = end_record_at(source)
    rng = random.Random(20270103)
    with open(source, "rb") as f, open(target, "wb") as out:
        left = at
        while left > 0:
            block = f.read(min(left, 16 * MIB))
            out.write(block)
            left -= len(block)
        left = gap
        while left > 0:
            piece = min(left, 16 * MIB)
            out.write(rng.randbytes(piece))
            left -= piece
        out.write(f.read())


def needed_bytes(package, damaged):
    archive = zipfile.ZipFile(package)
    records = sorted(archive.infolist(), key=lambda info: info.header_offset)
    ends = [info.header_offset for info in records[1:]] + [archive.start_dir]
    names = (damaged, damaged + ".MD5")
    records_size = sum(end - info.header_offset for info, end in zip(records, ends) if info.filename in names)
    with open(package, "rb") as f:
        f.seek(end_record_at(package) + 12)
        directory_size = struct.unpack("<I", f.read(4))[0]
    return records_size + directory_size + TAIL_BYTES


def rewrite_catalogue(folder, target, package, old_md5, new_md5, new_size):
    lines = []
    with open(os.path.join(folder, "twupdate.info"), "rb") as f:
        for line in f.read().decode().splitlines(keepends=True):
            fields = line.split(":")
            if fields[0] == package and fields[1] == old_md5:
                fields[1] = new_md5
                fields[5] = str(new_size)
            lines.append(":".join(fields))
    catalogue = "".join(lines).encode()
    with open(os.path.join(target, "twupdate.info"), "wb") as f:
        f.write(catalogue)
    return catalogue


def rewrite_file_list(folder, target, package, old_md5, new_md5, catalogue):
    lines = []
    with open(os.path.join(folder, "twupdate.files"), "rb") as f:
        for line in f.read().decode().splitlines(keepends=True):
            if line.startswith("catalogue "):
                line = "catalogue %s %d\n" % (hashlib.md5(catalogue).hexdigest(), len(catalogue))
            elif line == "package %s %s\n" % (old_md5, package):
                line = "package %s %s\n" % (new_md5, package)
            lines.append(line)
    with open(os.path.join(target, "twupdate.files"), "wb") as f:
        f.write("".join(lines).encode())


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__.split("\n\n")[1])
    folder, target, package, gap, damaged = sys.argv[1:]
    os.makedirs(target, exist_ok=True)
    source = os.path.join(folder, package)
    spread(source, os.path.join(target, package), int(gap))
    old_md5 = md5_of(source)
    new_md5 = md5_of(os.path.join(target, package))
    new_size = os.path.getsize(os.path.join(target, package))
    catalogue = rewrite_catalogue(folder, target, package, old_md5, new_md5, new_size)
    # The signature and the list of SHA-256s vouch for the honest package:
    # the hostile folder is an unsigned one.
    rewrite_file_list(folder, target, package, old_md5, new_md5, catalogue)
    print(needed_bytes(source, damaged))


if __name__ == "__main__":
    main()
