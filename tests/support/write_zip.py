"""Writes a zip archive with exactly the entries asked for, names kept verbatim.

Usage: write_zip.py [--stored] [--zip64] OUTPUT NAME SOURCE [NAME SOURCE ...]

Each NAME becomes an entry holding the bytes of the file SOURCE; a NAME that
ends in "/" becomes a directory entry and its SOURCE is ignored. Names are
not normalised, so tests can write entries that climb out with "..".
--zip64 writes ZIP64 records wherever a field could take one (local and
directory extra fields, the ZIP64 end record), as an archive past 4 GiB
has them, without writing 4 GiB.
"""
import os
import sys
import zipfile


def main(argv):
    compression = zipfile.ZIP_DEFLATED
    if argv and argv[0] == "--stored":
        compression = zipfile.ZIP_STORED
        argv = argv[1:]
    zip64 = argv and argv[0] == "--zip64"
    if zip64:
        # zipfile writes a ZIP64 record for every value above this limit.
        zipfile.ZIP64_LIMIT = 0
        argv = argv[1:]
    output, pairs = argv[0], argv[1:]
    with zipfile.ZipFile(output, "w", compression) as archive:
        for name, source in zip(pairs[0::2], pairs[1::2]):
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = compression
            if zip64 and (name.endswith("/") or os.path.getsize(source) == 0):
                # Two bytes of an empty deflate stream would pass the limit
                # before zipfile knew to give the entry a ZIP64 record.
                info.compress_type = zipfile.ZIP_STORED
            if name.endswith("/"):
                info.external_attr = 0o40755 << 16 | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = 0o644 << 16
                with open(source, "rb") as data:
                    archive.writestr(info, data.read())


if __name__ == "__main__":
    main(sys.argv[1:])
