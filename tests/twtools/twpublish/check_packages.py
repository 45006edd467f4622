"""Checks packages with Python's own zipfile, independently of twpublish.

Usage: check_packages.py PACKAGE...

For every package: the archive passes zipfile's CRC test, its entries are in
ascending byte order of their names with the fixed 1980-01-01 time, every
file has a side entry NAME.MD5 holding its MD5 in lower-case hex and a line
feed, and every side entry belongs to a file. Prints one line per package
and exits 1 at the first problem.
"""
import hashlib
import sys
import zipfile


def check(path):
    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        if bad is not None:
            return "bad CRC in " + bad
        infos = archive.infolist()
        names = [info.filename for info in infos]
        if [name.encode() for name in names] != sorted(name.encode() for name in names):
            return "entries not in byte order: %r" % names
        for info in infos:
            if info.date_time != (1980, 1, 1, 0, 0, 0):
                return "%s has time %r" % (info.filename, info.date_time)
        files = [n for n in names if not n.endswith("/") and not n.endswith(".MD5")]
        for name in files:
            side = name + ".MD5"
            if side not in names:
                return "no side entry for " + name
            want = hashlib.md5(archive.read(name)).hexdigest() + "\n"
            if archive.read(side).decode() != want:
                return "side entry of %s holds %r" % (name, archive.read(side))
        for name in names:
            if name.endswith(".MD5") and name[:-4] not in files:
                return "side entry without a file: " + name
        return "ok %d files" % len(files)


def main(paths):
    for path in paths:
        verdict = check(path)
        print(path + ": " + verdict)
        if not verdict.startswith("ok"):
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
