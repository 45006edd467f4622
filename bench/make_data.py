"""Makes the benchmark's data: the source folders of the packages, the
release files that twpublish builds them from, and the stand-in files of
the drives. Run with Debian's /usr/bin/python3.

Contents are pseudo-random bytes (incompressible, so that neither side
gains from compression or from sparse pages) except for a third of the
many-files package, which is text, so that unpacking also inflates.
The same seed gives the same bytes."""

import argparse
import hashlib
import os
import random

MIB = 1024 * 1024


def random_bytes(rng, size):
    return rng.randbytes(size)


def text_bytes(rng, size):
    # Log-like lines: deflate shrinks them about four times.
    words = ["launcher", "drive", "repair", "package", "update", "folder", "byte", "entry"]
    lines = []
    length = 0
    while length < size:
        line = "%08d %s %s %d\n" % (rng.randrange(10 ** 8), rng.choice(words), rng.choice(words), rng.randrange(65536))
        lines.append(line)
        length += len(line)
    return "".join(lines).encode()[:size]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_random_file(rng, path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            piece = min(left, 16 * MIB)
            f.write(random_bytes(rng, piece))
            left -= piece


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def section(name, source, directory, installed):
    return "\n[%s]\nsource = %s\ndirectory = %s\ninstalled = %s\n" % (name, source, directory, installed)


def make_hash_file(args, rng):
    write_random_file(rng, os.path.join(args.out, "hash", "one.bin"), args.scale * 1024 * MIB // 1024)


def make_check_drive(args, rng):
    """A drive whose 16 installed files match their catalogue lines, and
    the catalogue: nothing to do. No package is ever fetched for it."""
    drive = os.path.join(args.out, "check", "drive")
    lines = []
    size = args.scale * 64 * MIB // 1024
    for i in range(16):
        relative = "part%02d/file.bin" % i
        path = os.path.join(drive, relative)
        write_random_file(rng, path, size)
        lines.append("part%02d.zip:%s:file.bin:%s:part%02d:%d::false\n" % (i, "0" * 32, md5_of(path), i, size))
    write(os.path.join(args.out, "site", "check", "00-updates", "twupdate.info"), "".join(lines).encode())


def make_big_release(args, rng, folder, name, total):
    """One package of four equal random files."""
    source = os.path.join(args.out, "release", folder)
    for i in range(4):
        write_random_file(rng, os.path.join(source, "files", "data%d.bin" % i), total // 4)
    write(os.path.join(source, "release.txt"), section(name, "files", "runtime", "data0.bin").encode())


def make_many_files_release(args, rng):
    """2000 files in 20 folders, 300 MiB in all: two thirds random, a
    third text, sizes spread around the mean."""
    source = os.path.join(args.out, "release", "many")
    total = args.scale * 300 * MIB // 1024
    count = 2000
    weights = [rng.uniform(0.05, 1.95) for _ in range(count)]
    scale = total / sum(weights)
    for i in range(count):
        size = max(1, int(weights[i] * scale))
        path = os.path.join(source, "files", "dir%02d" % (i % 20), "file%04d.dat" % i)
        write(path, text_bytes(rng, size) if i % 3 == 2 else random_bytes(rng, size))
    write(os.path.join(source, "release.txt"),
          section("many.zip", "files", "content", "dir00/file0000.dat").encode())


def make_repair_release(args, rng):
    """20 packages of 25 MiB (five random files each), and a drive holding
    cut-off copies of every file: all 20 are needed, and every file of
    them is backed up before it is replaced."""
    source = os.path.join(args.out, "release", "repair")
    drive = os.path.join(args.out, "repair", "drive-template")
    file_size = args.scale * 5 * MIB // 1024
    release = []
    for p in range(20):
        for f in range(5):
            data = random_bytes(rng, file_size)
            write(os.path.join(source, "p%02d" % p, "lib%d.bin" % f), data)
            write(os.path.join(drive, "app", "module%02d" % p, "lib%d.bin" % f), data[: max(1, len(data) // 5)])
        release.append(section("module%02d.zip" % p, "p%02d" % p, "app/module%02d" % p, "lib0.bin"))
    write(os.path.join(source, "release.txt"), "".join(release).encode())


def make_partial_release(args, rng):
    """One package of fifty 4 MiB random files, and a drive holding all of
    them with one byte of one changed: the repair needs 4 MiB of 200."""
    source = os.path.join(args.out, "release", "partial")
    drive = os.path.join(args.out, "partial", "drive-template")
    size = args.scale * 4 * MIB // 1024
    for i in range(50):
        data = random_bytes(rng, size)
        name = "piece%02d.bin" % i
        write(os.path.join(source, "files", name), data)
        if i == 17:
            data = data[: size // 2] + bytes([data[size // 2] ^ 0x5A]) + data[size // 2 + 1 :]
        write(os.path.join(drive, "app", "pieces", name), data)
    write(os.path.join(source, "release.txt"), section("pieces.zip", "files", "app/pieces", "piece00.bin").encode())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--scale", type=int, default=1024, help="size in 1/1024 of the full data")
    args = parser.parse_args()
    rng = random.Random(20261217)
    make_hash_file(args, rng)
    make_check_drive(args, rng)
    make_big_release(args, rng, "big", "runtime.zip", args.scale * 1024 * MIB // 1024)
    make_big_release(args, rng, "medium", "runtime.zip", args.scale * 100 * MIB // 1024)
    make_many_files_release(args, rng)
    make_repair_release(args, rng)
    make_partial_release(args, rng)


if __name__ == "__main__":
    main()
