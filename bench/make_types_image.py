#!/usr/bin/env python3
"""Builds a disk image with files of thirty-odd types, each written by the real tool that makes
such files (ImageMagick, ffmpeg, sox, lame, flac, oggenc, sqlite3, gzip, bzip2, xz, zstd, 7z,
tar), planted at sector starts in random filler. Not a test fixture: the carving benchmark's
second image.

  make_types_image.py IMAGE MANIFEST [--size BYTES] [--copies N] [--seed S] [--work DIR]

Each type gets N files of different content and size (KiBs to a few MiB). The manifest lists,
tab-separated, per planted file: name, type, byte offset, size, SHA-256. The files themselves
are kept below WORK/files (default: beside the image).
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys

SECTOR = 512


def run(*args, **kwargs):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)


def picture(out, n, rng, *options):
    """A plasma picture of a size that grows with n; plasma is noisy, so files are not tiny."""
    width = 160 + 80 * n + rng.randrange(64)
    height = 120 + 60 * n + rng.randrange(48)
    run("convert", "-seed", str(rng.randrange(1 << 30)), "-size", f"{width}x{height}",
        "plasma:fractal", *options, out)


def sound(out, n, rng, *options):
    """Seconds of tones over noise, through sox; the length grows with n."""
    seconds = 1 + n * 1.5 + rng.random()
    run("sox", "-R", "-n", "-r", "22050", "-c", "2", "-b", "16", *options, out, "synth", f"{seconds:.2f}",
        "sine", str(200 + rng.randrange(800)), "pinknoise", "vol", "0.5")


def wav_then(out, n, rng, work, *command):
    wav = os.path.join(work, "tmp.wav")
    sound(wav, n, rng)
    run(*[c.replace("{in}", wav).replace("{out}", out) for c in command])
    os.remove(wav)


def video(out, n, rng, *options):
    """A test pattern with a tone, through ffmpeg; longer and larger with n."""
    seconds = 1 + n + rng.random()
    size = ["160x120", "320x240", "352x288"][n % 3]
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
        f"testsrc2=s={size}:r=25:d={seconds:.2f}", "-f", "lavfi", "-i",
        f"sine=f={200 + rng.randrange(800)}:d={seconds:.2f}", *options, out)


def text_blob(rng, size):
    """Text that compresses somewhat, like a log file: words and numbers."""
    words = ["error", "sector", "cluster", "volume", "record", "file", "folder", "index",
             "read", "write", "ok", "retry", "journal", "attribute", "run"]
    lines = []
    total = 0
    while total < size:
        line = " ".join(rng.choice(words) for _ in range(8)) + f" {rng.randrange(1 << 32)}\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()


def archive_input(folder, n, rng):
    os.makedirs(folder, exist_ok=True)
    for i in range(3):
        with open(os.path.join(folder, f"part{i}.log"), "wb") as f:
            f.write(text_blob(rng, 20000 * (n + 1) + rng.randrange(10000)))
    with open(os.path.join(folder, "noise.bin"), "wb") as f:
        f.write(rng.randbytes(4000 * (n + 1)))


def compressed(out, n, rng, work, *command):
    src = os.path.join(work, "tmp.log")
    with open(src, "wb") as f:
        f.write(text_blob(rng, 60000 * (n + 1)) + rng.randbytes(5000))
    with open(out, "wb") as f:
        subprocess.run(list(command) + [src], check=True, stdout=f)
    os.remove(src)


def sqlite_db(out, n, rng, work):
    rows = 300 * (n + 1)
    script = "PRAGMA page_size=4096; CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, v REAL);\n"
    script += "BEGIN;\n" + "".join(
        f"INSERT INTO t(name, v) VALUES('{rng.randbytes(12).hex()}', {rng.random()});\n"
        for _ in range(rows)) + "COMMIT;\nCREATE INDEX i ON t(name);\n"
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["sqlite3", out], input=script.encode(), check=True)


def archive(out, n, rng, work, kind):
    folder = os.path.join(work, "tree")
    shutil.rmtree(folder, ignore_errors=True)
    archive_input(folder, n, rng)
    if os.path.exists(out):
        os.remove(out)
    if kind == "tar":
        run("tar", "-cf", out, "-C", folder, ".")
    else:
        run("7z", "a", f"-t{kind}", out, folder + "/.")
    shutil.rmtree(folder)


def copy_of(out, n, rng, candidates):
    """A real file of the system (a font, a program) made by its own tools."""
    usable = sorted(p for p in candidates if os.path.isfile(p) and os.path.getsize(p) < 4 << 20)
    shutil.copyfile(usable[(n * 7 + rng.randrange(3)) % len(usable)], out)


def fonts(suffix):
    found = []
    for root, _, files in os.walk("/usr/share/fonts"):
        found += [os.path.join(root, f) for f in files if f.lower().endswith(suffix)]
    return found


def programs():
    return [os.path.join("/usr/bin", f) for f in os.listdir("/usr/bin")
            if os.path.isfile(os.path.join("/usr/bin", f)) and
            open(os.path.join("/usr/bin", f), "rb").read(4) == b"\x7fELF" and
            100_000 < os.path.getsize(os.path.join("/usr/bin", f)) < 3 << 20]


def makers(work):
    """Type -> function(out, n, rng) writing one file of that type."""
    w = work
    return {
        "jpg": lambda o, n, r: picture(o, n, r, "-quality", "88"),
        "png": lambda o, n, r: picture(o, n, r),
        "gif": lambda o, n, r: picture(o, n, r, "-colors", "128"),
        "bmp": lambda o, n, r: picture(o, n, r),
        "tif": lambda o, n, r: picture(o, n, r, "-compress", "lzw"),
        "psd": lambda o, n, r: picture(o, n, r),
        "ico": lambda o, n, r: picture(o, 0, r, "-resize", "32x32!"),
        "webp": lambda o, n, r: picture(o, n, r, "-quality", "80"),
        "jp2": lambda o, n, r: picture(o, n, r),
        "heic": lambda o, n, r: picture(o, n, r),
        "wav": lambda o, n, r: sound(o, n, r),
        "aif": lambda o, n, r: sound(o, n, r),
        "au": lambda o, n, r: sound(o, n, r),
        "flac": lambda o, n, r: wav_then(o, n, r, w, "flac", "-s", "-f", "-o", "{out}", "{in}"),
        "ogg": lambda o, n, r: wav_then(o, n, r, w, "oggenc", "-Q", "-o", "{out}", "{in}"),
        "mp3": lambda o, n, r: wav_then(o, n, r, w, "lame", "--quiet", "--tt", "planted",
                                        "--ta", "bench", "{in}", "{out}"),
        "m4a": lambda o, n, r: video(o, n, r, "-vn", "-c:a", "aac"),
        "mp4": lambda o, n, r: video(o, n, r, "-pix_fmt", "yuv420p"),
        "mov": lambda o, n, r: video(o, n, r),
        "3gp": lambda o, n, r: video(o, n, r, "-s", "176x144", "-c:v", "mpeg4", "-c:a", "aac",
                                     "-ac", "1"),
        "m4v": lambda o, n, r: video(o, n, r, "-pix_fmt", "yuv420p", "-f", "ipod"),
        "mkv": lambda o, n, r: video(o, n, r),
        "webm": lambda o, n, r: video(o, n, r, "-c:v", "libvpx", "-b:v", "300k",
                                      "-c:a", "libvorbis", "-deadline", "realtime"),
        "avi": lambda o, n, r: video(o, n, r, "-c:v", "mpeg4", "-c:a", "mp3"),
        "flv": lambda o, n, r: video(o, n, r, "-c:v", "flv", "-ar", "22050"),
        "mpg": lambda o, n, r: video(o, n, r, "-c:v", "mpeg2video", "-c:a", "mp2"),
        "ts": lambda o, n, r: video(o, n, r, "-c:v", "mpeg2video", "-c:a", "mp2"),
        "wmv": lambda o, n, r: video(o, n, r, "-c:v", "wmv2", "-c:a", "wmav2"),
        "ogv": lambda o, n, r: video(o, n, r, "-c:v", "libtheora", "-c:a", "libvorbis"),
        "gz": lambda o, n, r: compressed(o, n, r, w, "gzip", "-c", "-n"),
        "bz2": lambda o, n, r: compressed(o, n, r, w, "bzip2", "-c"),
        "xz": lambda o, n, r: compressed(o, n, r, w, "xz", "-c"),
        "zst": lambda o, n, r: compressed(o, n, r, w, "zstd", "-q", "-c"),
        "7z": lambda o, n, r: archive(o, n, r, w, "7z"),
        "zip": lambda o, n, r: archive(o, n, r, w, "zip"),
        "tar": lambda o, n, r: archive(o, n, r, w, "tar"),
        "sqlite": lambda o, n, r: sqlite_db(o, n, r, w),
        "ttf": lambda o, n, r: copy_of(o, n, r, fonts(".ttf")),
        "elf": lambda o, n, r: copy_of(o, n, r, programs()),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("manifest")
    parser.add_argument("--size", type=int, default=512 << 20)
    parser.add_argument("--copies", type=int, default=4)
    parser.add_argument("--seed", type=int, default=20)
    parser.add_argument("--work")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    work = args.work or os.path.join(os.path.dirname(os.path.abspath(args.image)), "types-files")
    os.makedirs(work, exist_ok=True)

    files = []
    for kind, make in makers(work).items():
        for n in range(args.copies):
            out = os.path.join(work, f"{kind}-{n}.{kind}")
            try:
                make(out, n, rng)
            except subprocess.CalledProcessError as e:
                sys.exit(f"making {out}: {e.stderr.decode(errors='replace').strip()}")
            files.append((os.path.basename(out), kind, out))

    # Plant in a shuffled order, each at a sector start with a random gap of filler before it.
    rng.shuffle(files)
    planted = []
    with open(args.image, "wb") as img, open(args.manifest, "w") as manifest:
        at = 64 * SECTOR
        for name, kind, path in files:
            data = open(path, "rb").read()
            at += SECTOR * rng.randrange(8, 256)
            if at + len(data) + SECTOR > args.size:
                sys.exit(f"{args.size} bytes hold too few files; give a larger --size")
            img.seek(at)
            img.write(data)
            digest = hashlib.sha256(data).hexdigest()
            manifest.write(f"{name}\t{kind}\t{at}\t{len(data)}\t{digest}\n")
            planted.append((at, len(data)))
            at += -(-len(data) // SECTOR) * SECTOR  # the next file starts a sector
        img.truncate(args.size)
        # Random filler everywhere outside the files, written in one more pass.
        gap = 0
        for start, size in planted + [(args.size, 0)]:
            img.seek(gap)
            left = start - gap
            while left > 0:
                chunk = min(left, 1 << 20)
                img.write(rng.randbytes(chunk))
                left -= chunk
            gap = start + size


if __name__ == "__main__":
    main()
