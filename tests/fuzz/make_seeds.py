"""Writes the seed corpora of the fuzz targets: one folder per target, named
like it, next to this script. Run with /usr/bin/python3 from any folder; the
locale seeds need a Java runtime (java on PATH), as the launcher writes them,
and the signature seeds the openssl command.

Files whose names start with "crash-" are inputs that once broke a target;
they are kept as found and never rewritten here.
"""
import base64
import hashlib
import io
import os
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
WRITE_LOCALE = os.path.join(HERE, "..", "support", "WriteLocale.java")

MD5_A = hashlib.md5(b"a").hexdigest()
MD5_B = hashlib.md5(b"b").hexdigest()


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def catalogue_lines():
    return {
        "plain": f"Tidewell-launcher.zip:{MD5_A}:Tidewell.jar:{MD5_B}:.:262144::false",
        "flagged-blanks": f" Tidewell-runtime.zip : {MD5_A} : lib/rt.jar : {MD5_B} : jre : 1,048,576 : r :  true ",
        "crlf": f"Tidewell.app.zip:{MD5_A}:Contents/Info.plist:{MD5_B}:Tidewell.app:4096::false\r",
        "empty-fields": f"p.zip:{MD5_A}:f:{MD5_B}::0::x",
        "bad-size": f"p.zip:{MD5_A}:f:{MD5_B}:.:12.5::false",
        "too-big": f"p.zip:{MD5_A}:f:{MD5_B}:.:2147483648::false",
        "smallest": f"p.zip:{MD5_A}:f:{MD5_B}:.:-2147483648::false",
        "nine-fields": f"p.zip:{MD5_A}:f:{MD5_B}:.:1::false:",
        "blank-last": f"p.zip:{MD5_A}:f:{MD5_B}:.:1:: \r",
        "byte-order-mark": "\ufeff".encode("utf-8").decode("latin-1") + f"p.zip:{MD5_A}:f:{MD5_B}:.:1::true",
        "climbing": f"../p.zip:{MD5_A}:..\\f:{MD5_B}:sub/../..:1::false",
    }


def write_catalogue_seeds():
    lines = catalogue_lines()
    for name, line in lines.items():
        write("update_entry", name, line.encode("latin-1"))
    release = "\n".join(lines[k] for k in ("plain", "flagged-blanks", "crlf")) + "\n"
    write("update_info", "release", release.encode("latin-1"))
    write("update_info", "release-crlf", release.replace("\n", "\r\n").encode("latin-1"))
    write("update_info", "mixed",
          ("\n".join(lines.values()) + "\n\n\r\n<html>404 Not Found</html>").encode("latin-1"))
    write("update_info", "no-final-line-feed", lines["plain"].encode("latin-1"))
    write("update_info", "empty", b"")


def write_file_list_seeds():
    catalogue = catalogue_lines()["plain"] + "\n"
    listed = (
        "twupdate.files 1\n"
        f"catalogue {hashlib.md5(catalogue.encode('latin-1')).hexdigest()} {len(catalogue)}\n"
        f"package {MD5_A} Tidewell-launcher.zip\n"
        f"file {MD5_B} 262144 Tidewell.jar\n"
        f"file {MD5_A} 0 jre/bin/java dll.dll\n"
        "end 3\n"
    )
    write("file_list", "release", listed.encode("latin-1"))
    write("file_list", "cut-off", listed[:-4].encode("latin-1"))
    write("file_list", "climbing", listed.replace("Tidewell.jar", "../Tidewell.jar").encode("latin-1"))
    write("file_list", "maintenance-page", b"<html><body>Back soon</body></html>\n")
    sha_a = hashlib.sha256(b"a").hexdigest()
    sha_b = hashlib.sha256(b"b").hexdigest()
    with_sha256 = (
        "twupdate.files2 1\n"
        f"catalogue {hashlib.md5(catalogue.encode('latin-1')).hexdigest()} {len(catalogue)}\n"
        f"package {MD5_A} Tidewell-launcher.zip\n"
        f"file {MD5_B} {sha_b} 262144 Tidewell.jar\n"
        f"file {MD5_A} {sha_a} 0 jre/bin/java dll.dll\n"
        "end 3\n"
    )
    write("file_list", "release-with-sha256", with_sha256.encode("latin-1"))
    write("file_list", "with-sha256-cut-off", with_sha256[:-4].encode("latin-1"))
    write("file_list", "with-sha256-md5-only", with_sha256.replace(f"{sha_b} ", "").encode("latin-1"))


def write_locale_seeds():
    locales = {"english": "ENGLISH", "pt-BR": "pt,BR", "de-DE": "de,DE", "no-country": "fr,", "zh-TW": "zh,TW"}
    with tempfile.TemporaryDirectory() as scratch:
        args = []
        for name, locale in locales.items():
            args += [os.path.join(scratch, name), locale]
        subprocess.run(["java", WRITE_LOCALE] + args, check=True)
        for name in locales:
            with open(os.path.join(scratch, name), "rb") as f:
                data = f.read()
            write("locale_file", name, data)
            if name == "pt-BR":
                write("locale_file", "pt-BR-cut", data[: len(data) // 2])
                write("locale_file", "pt-BR-256", data + b"\x00" * (256 - len(data)))


class Unseekable(io.RawIOBase):
    """A pipe, as a streaming server writes to: zipfile then puts each
    entry's CRC and sizes in a data descriptor after its data."""

    def __init__(self):
        super().__init__()
        self.bytes = bytearray()

    def writable(self):
        return True

    def write(self, data):
        self.bytes += data
        return len(data)

    def getvalue(self):
        return bytes(self.bytes)


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED, zip64=False, piped=False):
    """entries: (name, bytes or None for a directory entry)."""
    buffer = Unseekable() if piped else io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for name, content in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = compression
            if content is None:
                info.external_attr = 0o40755 << 16 | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = 0o644 << 16
                with archive.open(info, "w", force_zip64=zip64) as out:
                    out.write(content)
    return buffer.getvalue()


def with_side_entries(files):
    entries = []
    for name, content in files:
        entries.append((name, content))
        if content is not None:
            entries.append((name + ".MD5", (hashlib.md5(content).hexdigest() + "\n").encode()))
    return entries


def write_package_seeds():
    files = [("bin/", None), ("bin/java", b"\x7fELF java"), ("lib/rt.jar", b"PK runtime"), ("release", b"17\n")]
    good = with_side_entries(files)
    write("package", "good.zip", zip_bytes(good))
    write("package", "good-stored.zip", zip_bytes(good, zipfile.ZIP_STORED))
    write("package", "good-zip64.zip", zip_bytes(good, zip64=True))
    write("package", "empty.zip", zip_bytes([]))
    wrong = list(good)
    wrong[2] = ("bin/java.MD5", (hashlib.md5(b"other").hexdigest() + "\n").encode())
    write("package", "wrong-digest.zip", zip_bytes(wrong))
    write("package", "upper-case-digest.zip",
          zip_bytes([("a", b"a"), ("a.MD5", hashlib.md5(b"a").hexdigest().upper().encode())]))
    write("package", "no-side-entry.zip", zip_bytes([("a", b"a")]))
    write("package", "lone-side-entry.zip", zip_bytes([("a.MD5", hashlib.md5(b"a").hexdigest().encode())]))
    write("package", "climbing.zip", zip_bytes(with_side_entries([("../escaped", b"x")])))
    write("package", "climbing-backslash.zip", zip_bytes(with_side_entries([("sub\\..\\..\\escaped", b"x")])))
    write("package", "absolute.zip", zip_bytes(with_side_entries([("/escaped", b"x")])))
    whole = zip_bytes(good)
    write("package", "cut.zip", whole[: len(whole) // 2])


def write_central_directory_seeds():
    files = [("bin/", None), ("bin/java", b"\x7fELF java" * 50), ("lib/rt.jar", b"PK runtime"), ("release", b"17\n")]
    good = zip_bytes(with_side_entries(files))
    write("central_directory", "good.zip", good)
    write("central_directory", "stored.zip", zip_bytes(with_side_entries(files), zipfile.ZIP_STORED))
    limit = zipfile.ZIP64_LIMIT
    zipfile.ZIP64_LIMIT = 0  # every value of the directory that can take a ZIP64 record gets one
    try:
        write("central_directory", "zip64.zip", zip_bytes(with_side_entries(files[1:]), zip64=True))
    finally:
        zipfile.ZIP64_LIMIT = limit
    write("central_directory", "comment.zip", good[:-2] + b"\x07\x00PK\x05\x06xx")
    write("central_directory", "directory-only.zip", good[good.rfind(b"PK\x01\x02", 0, len(good) - 22) - 200:])


def write_zip_stream_seeds():
    files = [("bin/", None), ("bin/java", b"\x7fELF java" * 50), ("lib/rt.jar", b"PK runtime"), ("release", b"17\n")]
    good = zip_bytes(with_side_entries(files))
    write("zip_stream", "good.zip", good)
    write("zip_stream", "stored.zip", zip_bytes(with_side_entries(files), zipfile.ZIP_STORED))
    write("zip_stream", "empty.zip", zip_bytes([]))
    write("zip_stream", "cut.zip", good[: len(good) // 2])
    limit = zipfile.ZIP64_LIMIT
    zipfile.ZIP64_LIMIT = 0
    try:
        write("zip_stream", "zip64.zip", zip_bytes(with_side_entries(files[1:]), zip64=True))
    finally:
        zipfile.ZIP64_LIMIT = limit
    # Written to a pipe, zipfile gives a folder a stored entry with a data
    # descriptor: one that cannot be read as a stream.
    write("zip_stream", "descriptors.zip", zip_bytes(with_side_entries(files[1:]), piped=True))
    write("zip_stream", "descriptors-zip64.zip", zip_bytes(with_side_entries(files[1:]), zip64=True, piped=True))
    write("zip_stream", "stored-descriptor.zip", zip_bytes(with_side_entries(files), piped=True))


def ed25519_signature(message):
    """Signs with a key made for this call and dropped with its folder, so
    that no private key outlives the run."""
    with tempfile.TemporaryDirectory() as scratch:
        key = os.path.join(scratch, "key.pem")
        text = os.path.join(scratch, "message")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key], check=True)
        with open(text, "wb") as out:
            out.write(message)
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", text],
                                   check=True, capture_output=True).stdout
    return base64.b64encode(signature)


def write_signature_seeds():
    sha_a = hashlib.sha256(b"a").hexdigest()
    sha_b = hashlib.sha256(b"b").hexdigest()
    packages = [(sha_a, 262144, "Tidewell runtime (x64).zip"), (sha_b, 1024, "Tidewell-launcher.zip")]

    def statement(release, listed):
        lines = ["twupdate.sig 1", f"release {release}", "signed 2026-12-18T05:30:00Z",
                 f"catalogue {sha_a} 4096", f"files {sha_b} 0"]
        lines += [f"package {sha} {size} {name}" for sha, size, name in listed]
        lines.append(f"end {len(listed)}")
        return ("\n".join(lines) + "\n").encode("utf-8")

    def signed(text):
        return text + b"signature " + ed25519_signature(text) + b"\n"

    release = signed(statement(7, packages))
    write("signature", "release", release)
    write("signature", "no-packages", signed(statement(1, [])))
    write("signature", "cut-off", release[: len(release) // 2])
    write("signature", "crlf", release.replace(b"\n", b"\r\n"))
    write("signature", "out-of-order", signed(statement(9223372036854775807, packages[::-1])))
    write("signature", "maintenance-page", b"<html><body>Back soon</body></html>\n")


def main():
    write_catalogue_seeds()
    write_file_list_seeds()
    write_locale_seeds()
    write_package_seeds()
    write_signature_seeds()
    write_central_directory_seeds()
    write_zip_stream_seeds()


if __name__ == "__main__":
    sys.exit(main())
