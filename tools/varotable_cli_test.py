#!/usr/bin/env python3
"""Runs the varotable tool as a user would, through its command line.

Usage: varotable_cli_test.py PATH_TO_VAROTABLE [unittest arguments]
"""

import json
import os
import pty
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = None  # set from the command line

# Under the sanitizers a report ends the tool with a status of its own, which
# no run expects, instead of the 1 that a failed operation also gives.
SANITIZER_ENV = dict(os.environ)
for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
    SANITIZER_ENV[name] = ":".join(filter(None, [os.environ.get(name), "exitcode=66"]))

CODECS = {"lzo": 0, "zlib": 1, "none": 2, "gzip": 3, "snappy": 4}


def escape(data):
    """The tool's escaped text form of a byte string."""
    out = []
    for b in data:
        if b == 0x09:
            out.append("\\t")
        elif b == 0x0A:
            out.append("\\n")
        elif b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b <= 0x7E:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode("latin-1")
            i += 1
            continue
        e = text[i + 1]
        if e == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += {"t": b"\t", "n": b"\n", "\\": b"\\"}[e]
            i += 2
    return bytes(out)


def encode(data, fmt):
    return data.hex() if fmt == "hex" else escape(data)


def decode(text, fmt):
    return bytes.fromhex(text) if fmt == "hex" else unescape(text)


def lines_of(entries, fmt="text"):
    return "".join("%s\t%s\n" % (encode(k, fmt), encode(v, fmt)) for k, v in entries)


def parse_lines(out, fmt="text"):
    entries = []
    for line in out.decode("latin-1").split("\n")[:-1]:
        key, value = line.split("\t")
        entries.append((decode(key, fmt), decode(value, fmt)))
    return entries


def binary_entries(count, seed):
    """Distinct random binary keys (NUL, tab, newline, backslash, high bytes)."""
    rng = random.Random(seed)
    alphabet = [0, 9, 10, 13, 92, 0x7F, 0x80, 0xFF] + list(range(0x20, 0x7F, 7))
    entries = {}
    while len(entries) < count:
        key = bytes(rng.choice(alphabet) for _ in range(rng.randint(1, 12)))
        entries[key] = bytes(rng.choice(alphabet) for _ in range(rng.randint(0, 30)))
    return list(entries.items())


class ToolTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="varotable_cli_")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_tool(self, *args, stdin=b"", expect=None):
        """Runs the tool; returns (status, stdout, stderr as text)."""
        proc = subprocess.run([TOOL] + list(args), input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=self.dir, timeout=120,
                              env=SANITIZER_ENV)
        err = proc.stderr.decode("latin-1")
        # Whatever the input, the tool ends by itself: never by a signal or
        # a failed check.
        self.assertIn(proc.returncode, (0, 1, 2), "%s: %s" % (args, err))
        if expect is not None:
            self.assertEqual(expect, proc.returncode, "%s: %s" % (args, err))
        return proc.returncode, proc.stdout, err

    def run_on_terminal(self, args, stdin=(b"",)):
        """Runs the tool with standard error on a pseudo-terminal, where it
        shows progress, feeding it the chunks of stdin with a pause between
        them (the progress line is redrawn at most a few times a second);
        returns (status, what the terminal received)."""
        master, slave = pty.openpty()
        shown = b""

        def drain():
            nonlocal shown
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk

        reader = threading.Thread(target=drain)
        try:
            proc = subprocess.Popen([TOOL] + args, stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=slave, cwd=self.dir,
                                    env=SANITIZER_ENV)
            os.close(slave)
            slave = -1
            reader.start()
            for i, chunk in enumerate(stdin):
                if i > 0:
                    time.sleep(0.4)
                proc.stdin.write(chunk)
                proc.stdin.flush()
            proc.stdin.close()
            proc.wait(timeout=120)
            reader.join(timeout=120)
        finally:
            if slave >= 0:
                os.close(slave)
        os.close(master)
        return proc.returncode, shown

    def build(self, name, entries, *flags, fmt="text"):
        out = self.path(name)
        data = lines_of(entries, fmt).encode("latin-1")
        self.run_tool("build", out, "--format=" + fmt, *flags, stdin=data, expect=0)
        return out

    def info(self, table):
        _, out, _ = self.run_tool("info", table, expect=0)
        fields = {}
        for line in out.decode("latin-1").splitlines():
            m = re.match(r"^([a-z ]+):\s+(.*)$", line)
            if m:
                fields[m.group(1)] = m.group(2)
        return fields


class BuildAndReadTest(ToolTestCase):
    def test_binary_entries_round_trip_through_both_text_forms(self):
        entries = binary_entries(600, seed=1)
        expected = sorted(entries)
        for build_fmt in ("text", "hex"):
            table = self.build("t_%s.sst" % build_fmt, entries, "--block_size=512",
                               fmt=build_fmt)
            for read_fmt in ("text", "hex"):
                _, out, _ = self.run_tool("scan", table, "--format=" + read_fmt, expect=0)
                self.assertEqual(expected, parse_lines(out, read_fmt), (build_fmt, read_fmt))
            # Every key found by get, given in either form.
            keys = [k for k, _ in expected[::50]]
            for fmt in ("text", "hex"):
                _, out, _ = self.run_tool("get", table, "--format=" + fmt, "--",
                                          *[encode(k, fmt) for k in keys], expect=0)
                self.assertEqual([(k, dict(entries)[k]) for k in keys], parse_lines(out, fmt))

    def test_every_codec_builds_a_sound_table(self):
        entries = [(b"key%05d" % i, b"value %d " % i * 3) for i in range(3000)]
        for name, number in CODECS.items():
            table = self.build(name + ".sst", entries, "--compression=" + name,
                               "--block_size=4096")
            fields = self.info(table)
            self.assertEqual("%s (%d)" % (name, number), fields["codec"])
            self.assertEqual("3000", fields["entries"])
            _, out, _ = self.run_tool("verify", table, expect=0)
            self.assertIn("OK, 3000 entries", out.decode())
            _, out, _ = self.run_tool("scan", table, expect=0)
            self.assertEqual(entries, parse_lines(out))

    def test_input_from_a_file_from_stdin_and_from_dash(self):
        entries = [(b"b", b"2"), (b"a", b"1"), (b"c", b"3")]
        source = self.path("in.tsv")
        with open(source, "wb") as f:
            f.write(lines_of(entries).encode())
        for args, stdin in ((["from_file.sst", source], b""),
                            (["from_stdin.sst"], lines_of(entries).encode()),
                            (["from_dash.sst", "-"], lines_of(entries).encode())):
            _, out, _ = self.run_tool("build", *args, stdin=stdin, expect=0)
            self.assertIn(b"3 entries", out)
            _, out, _ = self.run_tool("scan", self.path(args[0]), expect=0)
            self.assertEqual(sorted(entries), parse_lines(out))

    def test_last_line_without_newline_and_duplicates_are_kept(self):
        self.run_tool("build", "t.sst", stdin=b"k\t1\nk\t2\na\tx", expect=0)
        _, out, _ = self.run_tool("scan", "t.sst", expect=0)
        self.assertEqual(b"a\tx\nk\t1\nk\t2\n", out)
        _, out, _ = self.run_tool("get", "t.sst", "k", expect=0)
        self.assertEqual(b"k\t1\n", out)

    def test_block_size_and_index(self):
        entries = [(b"k%04d" % i, b"v" * 100) for i in range(1000)]
        table = self.build("t.sst", entries, "--block_size=1000", "--compression=none")
        fields = self.info(table)
        blocks = int(fields["data blocks"])
        # Each block is cut once it holds 1000 uncompressed bytes: 9 entries
        # of 113 bytes after the 8-byte magic.
        self.assertEqual(112, blocks)
        _, out, _ = self.run_tool("index", table, expect=0)
        rows = [line.split("\t") for line in out.decode().splitlines()]
        self.assertEqual(["block", "offset", "size", "uncompressed", "first_key"], rows[0])
        self.assertEqual(blocks, len(rows) - 1)
        offset = 0
        for i, (number, start, size, uncompressed, first_key) in enumerate(rows[1:]):
            self.assertEqual((str(i), offset), (number, int(start)))
            self.assertEqual(size, uncompressed)  # no codec: stored as they are
            self.assertEqual("k%04d" % (9 * i), first_key)
            offset += int(size)
        self.assertEqual(str(offset), fields["data size"].split()[0])

    def test_info_reports_the_table(self):
        entries = [(b"key%03d" % i, b"v" * (i % 7)) for i in range(200)]
        table = self.build("t.sst", entries, "--compression=zlib", "--block_size=256")
        fields = self.info(table)
        self.assertEqual(table, fields["path"])
        self.assertEqual(str(os.path.getsize(table)), fields["file size"].split()[0])
        self.assertEqual("1", fields["version"])
        self.assertEqual("200", fields["entries"])
        self.assertEqual("6", fields["avg key length"])
        self.assertEqual(str(sum(len(v) for _, v in entries) // 200), fields["avg value length"])
        self.assertEqual("key199", fields["last key"])
        self.assertEqual(str(8 * int(fields["data blocks"]) + 200 * 14 + sum(
            len(v) for _, v in entries)), fields["uncompressed data"].split()[0])
        for name in ("data size", "file info size", "index size", "compression ratio",
                     "block size"):
            self.assertIn(name, fields)
        self.assertRegex(fields["block size"], r"^min \d+, median \d+, p90 \d+, max \d+")

    def test_metadata(self):
        meta = self.path("meta.tsv")
        with open(meta, "wb") as f:
            f.write(b"zeta\tlast\nalpha\\x00\tbin\\tary\\xff\nzeta\tsecond value dropped\n")
        self.build("t.sst", [(b"k", b"v")], "--meta_file=" + meta)
        _, out, _ = self.run_tool("meta", "t.sst", expect=0)
        # Items come back in ascending key order; a repeated key keeps the
        # first value.
        self.assertEqual([(b"alpha\0", b"bin\tary\xff"), (b"zeta", b"last")], parse_lines(out))
        _, out, _ = self.run_tool("meta", "t.sst", "--format=hex", expect=0)
        self.assertEqual(b"616c70686100\t62696e09617279ff\n7a657461\t6c617374\n", out)
        self.assertEqual("2 items", self.info(self.path("t.sst"))["user metadata"])


class GetAndScanTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.entries = [(b"k%03d" % i, b"v%d" % i) for i in range(0, 300, 2)]
        self.table = self.build("t.sst", self.entries, "--block_size=200")

    def test_get_prints_one_line_per_key_and_fails_for_absent_keys(self):
        for memory in ([], ["--in_memory"]):
            status, out, err = self.run_tool("get", self.table, "k010", "k011", "k298",
                                             *memory)
            self.assertEqual(1, status)
            self.assertEqual(b"k010\tv10\nk011\nk298\tv298\n", out)
            self.assertEqual("varotable: 1 of 3 keys not found in %s\n" % self.table, err)
            status, out, _ = self.run_tool("get", self.table, "k000", *memory, expect=0)
            self.assertEqual(b"k000\tv0\n", out)

    def test_keys_that_look_like_flags_follow_a_double_dash(self):
        table = self.build("dash.sst", [(b"-x", b"1"), (b"--y", b"2")])
        _, out, _ = self.run_tool("get", table, "--", "-x", "--y", expect=0)
        self.assertEqual(b"-x\t1\n--y\t2\n", out)

    def test_scan_ranges_limits_and_direction(self):
        keys = [k for k, _ in self.entries]

        def expect(lo, hi, limit, reverse):
            selected = [k for k in keys if k >= lo and (hi is None or k < hi)]
            if reverse:
                selected.reverse()
            return selected[:limit] if limit else selected

        cases = [(b"", None, 0), (b"k100", None, 0), (b"k101", None, 5), (b"k100", b"k120", 0),
                 (b"k100", b"k121", 3), (b"", b"k010", 0), (b"k299", None, 0),
                 (b"k120", b"k100", 0), (b"", b"k000", 0)]
        for lo, hi, limit in cases:
            for reverse in (False, True):
                for memory in ([], ["--in_memory"]):
                    args = ["scan", self.table] + memory
                    if lo:
                        args += ["--from", lo.decode()]
                    if hi is not None:
                        args += ["--to=" + hi.decode()]
                    if limit:
                        args += ["--limit=%d" % limit]
                    if reverse:
                        args += ["--reverse"]
                    _, out, _ = self.run_tool(*args, expect=0)
                    got = [k for k, _ in parse_lines(out)]
                    self.assertEqual(expect(lo, hi, limit, reverse), got, args)

    def test_equal_keys_across_blocks_in_both_directions(self):
        # Six values per key, blocks of about three entries: runs of equal
        # keys straddle block boundaries.
        entries = [(b"d%02d" % (i % 10), b"%02d" % i) for i in range(60)]
        table = self.build("dup.sst", entries, "--block_size=40")
        in_file_order = sorted(entries, key=lambda e: e[0])  # stable: insertion order kept
        for lo, hi in ((b"", None), (b"d03", b"d05"), (b"d00", b"d01"), (b"d09", None),
                       (b"", b"d00"), (b"d04", b"d04\0")):
            selected = [e for e in in_file_order if e[0] >= lo and (hi is None or e[0] < hi)]
            args = ["scan", table, "--from=" + escape(lo)]
            if hi is not None:
                args.append("--to=" + escape(hi))
            _, out, _ = self.run_tool(*args, expect=0)
            self.assertEqual(selected, parse_lines(out), args)
            _, out, _ = self.run_tool(*(args + ["--reverse"]), expect=0)
            self.assertEqual(selected[::-1], parse_lines(out), args)
        _, out, _ = self.run_tool("get", table, "d07", expect=0)
        self.assertEqual(b"d07\t07\n", out)

    def test_scan_from_a_binary_key_in_hex(self):
        table = self.build("bin.sst", [(b"\x00", b"a"), (b"\x01\xff", b"b"), (b"\xff", b"c")])
        _, out, _ = self.run_tool("scan", table, "--format=hex", "--from=01", expect=0)
        self.assertEqual(b"01ff\t62\nff\t63\n", out)
        _, out, _ = self.run_tool("scan", table, "--from=\\x01\\xff", "--limit=1", expect=0)
        self.assertEqual(b"\\x01\\xff\tb\n", out)


class ErrorsTest(ToolTestCase):
    def test_malformed_line_builds_nothing(self):
        cases = [(b"a\t1\nb\t2\nno tab here\n", "text", ":3: malformed line: no tab"),
                 (b"a\t1\nb\\q\t2\n", "text", ":2: malformed line: bad escape \\q at column 2"),
                 (b"a\t1\tx\n", "text", ":1: malformed line: second tab"),
                 (b"61\t31\n6\t31\n", "hex", ":2: malformed line: odd number"),
                 (b"a\t1\n\n", "text", ":2: malformed line: no tab")]
        for data, fmt, message in cases:
            status, out, err = self.run_tool("build", "t.sst", "--format=" + fmt, stdin=data)
            self.assertEqual(1, status)
            self.assertIn("<stdin>" + message, err)
            self.assertIn("nothing built", err)
            self.assertEqual([], os.listdir(self.dir), data)

    def test_malformed_metadata_line_builds_nothing(self):
        meta = self.path("meta.tsv")
        with open(meta, "wb") as f:
            f.write(b"good\tline\nbad line\n")
        status, _, err = self.run_tool("build", "t.sst", "--meta_file=" + meta, stdin=b"k\tv\n")
        self.assertEqual(1, status)
        self.assertIn("%s:2: malformed metadata line" % meta, err)
        self.assertFalse(os.path.exists(self.path("t.sst")))

    def test_empty_input_and_unstorable_entries(self):
        status, _, err = self.run_tool("build", "t.sst", stdin=b"")
        self.assertEqual((1, "varotable: no entries in <stdin>; nothing built\n"), (status, err))
        # An entry with an empty key and an empty value cannot be stored: the
        # build names its line and writes nothing.
        status, _, err = self.run_tool("build", "t.sst", stdin=b"\tv\n\t\nk\t\n")
        self.assertEqual((1, "varotable: <stdin>:2: an entry with an empty key and an empty "
                             "value cannot be stored; nothing built\n"), (status, err))
        self.assertEqual([], os.listdir(self.dir))
        # Either half alone is stored.
        self.run_tool("build", "t.sst", stdin=b"\tv\nk\t\n", expect=0)
        _, out, _ = self.run_tool("scan", "t.sst", expect=0)
        self.assertEqual(b"\tv\nk\t\n", out)
        self.run_tool("verify", "t.sst", expect=0)

    def test_wrong_usage_exits_with_2_and_one_line(self):
        table = self.build("t.sst", [(b"k", b"v")])
        cases = [[], ["frob"], ["get", table], ["build"], ["build", "a", "-", "-"],
                 ["scan", table, "extra"], ["info"], ["verify", table, table],
                 ["build", "x.sst", "--compression=brotli"],
                 ["build", "x.sst", "--block_size=0"], ["scan", table, "--limit=-1"],
                 ["scan", table, "--format=base64"], ["get", table, "bad\\escape"],
                 ["scan", table, "--format=hex", "--from=xyz"], ["info", table, "--bogus"],
                 ["scan", table, "--limit=ten"]]
        for args in cases:
            status, out, err = self.run_tool(*args, stdin=b"k\tv\n")
            self.assertEqual(2, status, args)
            self.assertEqual(b"", out, args)
            self.assertEqual(1, err.count("\n"), (args, err))
        self.assertFalse(os.path.exists(self.path("x.sst")))

    def test_missing_or_unreadable_tables_are_reported_with_their_path(self):
        missing = self.path("missing.sst")
        garbage = self.path("garbage.sst")
        with open(garbage, "wb") as f:
            f.write(b"not a table" * 10)
        for table in (missing, garbage):
            for args in (["get", table, "k"], ["scan", table], ["meta", table], ["info", table],
                         ["index", table], ["get", table, "k", "--in_memory"]):
                status, out, err = self.run_tool(*args)
                self.assertEqual(1, status, args)
                self.assertEqual(b"", out)
                self.assertIn("varotable: cannot open table %s: " % table, err)
        _, _, err = self.run_tool("info", missing)
        self.assertIn("No such file or directory", err)

    def test_unwritable_output(self):
        out = self.path("no/such/dir/t.sst")
        for flags in ([], ["--sorted"]):
            status, _, err = self.run_tool("build", out, *flags, stdin=b"k\tv\n")
            self.assertEqual(1, status, flags)
            # Before anything is read: the output's directory is not there.
            self.assertEqual("varotable: cannot write table %s: directory %s does not exist; "
                             "nothing built\n" % (out, self.path("no/such/dir")), err, flags)

    def test_output_that_is_a_directory_is_refused_before_anything_is_written(self):
        os.mkdir(self.path("out"))
        status, out, err = self.run_tool("build", "out", stdin=b"k\tv\n")
        self.assertEqual((1, b""), (status, out))
        self.assertEqual("varotable: cannot write table out: Is a directory; nothing built\n", err)
        self.assertEqual(["out"], os.listdir(self.dir))
        self.assertEqual([], os.listdir(self.path("out")))

    def test_failed_builds_leave_no_temporary_file(self):
        entries = [(b"k%05d" % i, b"v" * 200) for i in range(3000)]

        def limited():
            # Writes past 64 KiB fail as on a full disk (EFBIG, not a signal).
            import resource
            import signal
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

        proc = subprocess.run([TOOL, "build", "t.sst", "--compression=none"],
                              input=lines_of(entries).encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=self.dir, timeout=120,
                              env=SANITIZER_ENV, preexec_fn=limited)
        err = proc.stderr.decode()
        self.assertEqual(1, proc.returncode, err)
        self.assertIn("File too large", err)
        self.assertIn("varotable: cannot write table t.sst\n", err)
        self.assertEqual([], os.listdir(self.dir))

        # A temporary directory on another file system: only the final rename
        # fails, and the complete temporary file goes too.
        scratch = "/dev/shm"
        if not os.path.isdir(scratch) or os.stat(scratch).st_dev == os.stat(self.dir).st_dev:
            return
        before = set(os.listdir(scratch))
        status, _, err = self.run_tool("build", "t.sst", "--output_path_as_temp_sstable_dir=false",
                                       "--temp_sstable_dir=" + scratch, stdin=b"k\tv\n")
        self.assertEqual(1, status, err)
        self.assertIn("Invalid cross-device link", err)
        self.assertEqual([], os.listdir(self.dir))
        self.assertEqual(before, set(os.listdir(scratch)))

    def run_limited(self, args, limits):
        """Runs the tool under resource limits {resource: (soft, hard)}, with
        SIGXFSZ ignored (writes past RLIMIT_FSIZE fail as on a full disk);
        returns (status, stderr as text)."""

        def limit():
            import resource
            import signal
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            for which, value in limits.items():
                resource.setrlimit(getattr(resource, which), value)

        proc = subprocess.run([TOOL] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=self.dir, timeout=120, env=SANITIZER_ENV, preexec_fn=limit)
        return proc.returncode, proc.stderr.decode()

    def test_full_disk_while_entries_are_written_says_why(self):
        entries = [(b"k%07d" % i, b"v" * 40) for i in range(60000)]
        with open(self.path("in.tsv"), "wb") as f:
            f.write(lines_of(entries).encode())
        self.build("src.sst", entries)
        for args in (["build", "--sorted", "--compression=none", "out", "in.tsv"],
                     # Batches of 1.5 MiB held, over 1 MiB of keys and values.
                     ["build", "--memory=3M", "out", "in.tsv"],
                     ["build", "--shards=2", "--memory=3M", "--threads=1", "out", "in.tsv"],
                     # Each of two threads sorts batches of a quarter of the
                     # budget: 1.5 MiB held again.
                     ["build", "--shards=2", "--memory=6M", "--threads=2", "out", "in.tsv"],
                     ["merge", "--compression=none", "m", "src.sst"]):
            status, err = self.run_limited(args, {"RLIMIT_FSIZE": (1 << 20, 1 << 20)})
            self.assertEqual(1, status, (args, err))
            self.assertIn("File too large", err, args)
            self.assertEqual(["in.tsv", "src.sst"], sorted(os.listdir(self.dir)), args)

    def test_external_sort_over_more_batches_than_open_files(self):
        entries = [(b"k%06d" % (i * 7919 % 20000), b"v%d" % i) for i in range(50000)]
        with open(self.path("in.tsv"), "wb") as f:
            f.write(lines_of(entries).encode())
        # 16K of memory: batches of 8K, about 80 of them.
        status, err = self.run_limited(["build", "--memory=16K", "out", "in.tsv"],
                                       {"RLIMIT_NOFILE": (64, 64)})
        self.assertEqual(0, status, err)
        self.run_tool("build", "--memory=16K", "--sstable_merge_fan_in=1000", "one_pass",
                      "in.tsv", expect=0)
        with open(self.path("out"), "rb") as out, open(self.path("one_pass"), "rb") as one:
            self.assertTrue(out.read() == one.read())
        self.assertEqual(["in.tsv", "one_pass", "out"], sorted(os.listdir(self.dir)))

    def test_write_error_on_standard_output(self):
        table = self.build("t.sst", [(b"k%04d" % i, b"v" * 50) for i in range(2000)])
        for args in (["scan", table], ["scan", table, "--reverse"], ["get", table, "k0001"],
                     ["info", table], ["index", table], ["verify", table]):
            with open("/dev/full", "wb") as full:
                proc = subprocess.run([TOOL] + args, stdout=full, stderr=subprocess.PIPE,
                                      timeout=120, env=SANITIZER_ENV)
            err = proc.stderr.decode()
            self.assertEqual(1, proc.returncode, (args, err))
            self.assertEqual("varotable: write error: No space left on device\n", err, args)


class DamagedTableTest(ToolTestCase):
    """Reads that meet a block they cannot read say so, after what they read."""

    def setUp(self):
        super().setUp()
        self.entries = [(b"key%04d" % i, b"value%04d" % i) for i in range(500)]
        self.table = self.build("t.sst", self.entries, "--compression=none", "--block_size=500",
                                # the damage must reach the block parser
                                "--checksums=false", "--filter_bits=0")
        with open(self.table, "rb") as f:
            data = bytearray(f.read())
        # The first entry of the block holding key0200 claims a huge key.
        at = data.find(b"key0200")
        self.block_start = data.rfind(b"DATABLK*", 0, at)
        self.first = data[self.block_start + 16:self.block_start + 23]
        data[self.block_start + 8:self.block_start + 12] = struct.pack(">i", 1 << 30)
        with open(self.table, "wb") as f:
            f.write(data)
        self.before = [e for e in self.entries if e[0] < self.first]
        self.message = ("varotable: damaged table: %s: data block %d at offset %d: does not "
                        "decompress or parse\n" % (self.table, len(self.before) // 21,
                                                    self.block_start))

    def test_scan_in_every_direction_and_kind(self):
        after = sorted(self.entries, reverse=True)
        after = [e for e in after if e[0] > self.first]
        self.assertTrue(self.before and after)
        for extra in ([], ["--in_memory"], ["--on_disk_sstable_mmap=false"]):
            status, out, err = self.run_tool("scan", self.table, *extra)
            self.assertEqual((1, self.message), (status, err), extra)
            self.assertEqual(self.before, parse_lines(out), extra)
            status, out, err = self.run_tool("scan", self.table, "--reverse", *extra)
            self.assertEqual((1, self.message), (status, err), extra)
            # Backward from the end, up to the damaged block.
            got = parse_lines(out)
            self.assertEqual(after[:len(got)], got, extra)
            self.assertTrue(got, extra)
        # A scan that stops before the damage is sound.
        _, out, _ = self.run_tool("scan", self.table, "--to=key0010", expect=0)
        self.assertEqual(10, len(parse_lines(out)))

    def test_get_of_a_key_in_the_damaged_block(self):
        damaged = self.first.decode()
        for extra in ([], ["--in_memory"], ["--on_disk_sstable_mmap=false"]):
            status, out, err = self.run_tool("get", self.table, "key0001", damaged, *extra)
            self.assertEqual(1, status, extra)
            self.assertEqual(b"key0001\tvalue0001\n%s\n" % damaged.encode(), out, extra)
            self.assertEqual(self.message, err, extra)
            self.run_tool("get", self.table, "key0001", *extra, expect=0)


class FlagsTest(ToolTestCase):
    # The library's own flags, which --help leaves to --helpfull.
    INTERNAL = ("is_unit_test", "enable_addition_info_business_id", "temp_sstable_dir",
                "tmp_dir_and_prefix", "-codec", "on_disk_sstable_block_cache")

    def test_help_texts(self):
        # (command line, words shown, words not shown)
        cases = [
            (["--help"], ["build OUT [INPUT...]", "get TABLES KEY...", "verify TABLES",
                          "--compression=snappy", "--block_size=65536", "--format=text",
                          "--memory=512M", "--in_memory", "--helpfull", "--version", "--v=N"],
             self.INTERNAL),
            (["help"], ["build OUT [INPUT...]", "--compression=snappy"], self.INTERNAL),
            (["--helpfull"], ["build OUT [INPUT...]", "-compression"] + list(self.INTERNAL),
             []),
            (["help", "build"], ["usage: varotable build OUT [INPUT...]", "--compression",
                                 "--memory", "--shards", "example:\n  varotable build"],
             ["--from", "--reverse"] + list(self.INTERNAL)),
            (["build", "--help"], ["usage: varotable build OUT [INPUT...]", "example:"],
             ["--from"] + list(self.INTERNAL)),
            (["scan", "--help"], ["usage: varotable scan TABLES", "--from", "--reverse",
                                  "--format", "example:\n  varotable scan"],
             ["--compression", "--shards"] + list(self.INTERNAL)),
            (["help", "clean"], ["usage: varotable clean DIR", "example:"],
             ["--format", "--compression"]),
        ]
        for args, shown, hidden in cases:
            _, out, err = self.run_tool(*args, expect=0)
            text = out.decode()
            self.assertEqual("", err, args)
            for word in shown:
                self.assertIn(word, text, args)
            for word in hidden:
                self.assertNotIn(word, text, args)
        # --help lists one line per tool flag.
        _, out, _ = self.run_tool("--help", expect=0)
        self.assertEqual(1, sum(line.lstrip().startswith("--compression=")
                                for line in out.decode().splitlines()))
        _, out, err = self.run_tool("help", "nosuch", expect=2)
        self.assertEqual(b"", out)
        self.assertIn("usage: varotable help [COMMAND]", err)

    def test_unknown_flags_suggest_the_nearest(self):
        # (flag given, flag suggested or None)
        cases = [("--block-size=4096", "block_size"), ("--compresion=zlib", "compression"),
                 ("-shard=4", "shards"), ("--fromm", "from"), ("--helpful", "helpfull"),
                 ("--allow_incomplete", "allow_incomplete_set"),
                 ("--frobnicate_the_widgets", None)]
        for flag, nearest in cases:
            status, out, err = self.run_tool("build", "t.sst", flag, stdin=b"k\tv\n")
            self.assertEqual((2, b""), (status, out), flag)
            name = flag.lstrip("-").split("=")[0]
            if nearest is None:
                self.assertEqual("varotable: unknown flag --%s (see --help)\n" % name, err)
            else:
                self.assertEqual("varotable: unknown flag --%s; did you mean --%s?\n"
                                 % (name, nearest), err)
            self.assertFalse(os.path.exists(self.path("t.sst")))
        # A value given as the next word is not taken for a flag; --noFLAG is
        # a known boolean flag.
        self.run_tool("build", "t.sst", "--compression", "zlib", "--nochecksums",
                      stdin=b"k\tv\n", expect=0)

    def test_version_is_the_library_version(self):
        header = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "file",
                              "sstable", "public", "table_c.h")
        with open(header) as f:
            parts = dict(re.findall(r"#define VAROTABLE_VERSION_(MAJOR|MINOR|PATCH) (\d+)",
                                    f.read()))
        _, out, err = self.run_tool("--version", expect=0)
        self.assertEqual("varotable %s.%s.%s\n" % (parts["MAJOR"], parts["MINOR"],
                                                   parts["PATCH"]), out.decode())
        self.assertEqual("", err)

    def test_flag_file_sets_tool_flags(self):
        flags = self.path("flags")
        with open(flags, "w") as f:
            f.write("# build settings\n--compression=gzip\n--block_size=128\n")
        entries = [(b"k%03d" % i, b"v") for i in range(100)]
        self.run_tool("build", "t.sst", "--flagfile=" + flags, stdin=lines_of(entries).encode(),
                      expect=0)
        fields = self.info(self.path("t.sst"))
        self.assertEqual("gzip (3)", fields["codec"])
        self.assertEqual("10", fields["data blocks"])  # 10 entries of 13 bytes each

    def test_quiet_unless_verbose(self):
        table = self.build("t.sst", [(b"k", b"v")])
        # Not a terminal: no progress, and no log lines on success.
        _, _, err = self.run_tool("build", "u.sst", stdin=b"k\tv\n", expect=0)
        self.assertEqual("", err)
        _, _, err = self.run_tool("verify", table, expect=0)
        self.assertEqual("", err)
        _, _, err = self.run_tool("info", table, "--v=6", expect=0)
        self.assertIn("trailer size: 60", err)

    def test_progress_only_on_a_terminal(self):
        entries = [(b"k%06d" % i, b"v") for i in range(20000)]
        status, shown = self.run_on_terminal(["build", "t.sst"], [lines_of(entries).encode()])
        self.assertEqual(0, status)
        self.assertIn(b"build: writing t.sst", shown)
        self.assertTrue(shown.endswith(b"\r\x1b[K"), shown)
        # A regular file of known size: the percent read and its size.
        with open(self.path("in.tsv"), "w") as f:
            f.write(lines_of(entries))
        status, shown = self.run_on_terminal(["build", "u.sst", "in.tsv"])
        self.assertEqual(0, status)
        self.assertRegex(shown, rb"build: reading in.tsv: \d+%, \d+ entries, [\d.]+ [KM]?B of "
                                rb"[\d.]+ [KM]?B")
        # Each phase is named by its command.
        status, shown = self.run_on_terminal(["merge", "m.sst", "t.sst,u.sst"])
        self.assertEqual(0, status)
        self.assertIn(b"merge: writing m.sst", shown)
        self.assertNotIn(b"build", shown)


class JsonLinesTest(ToolTestCase):
    """get and scan --format=json: one object per line, read back by a JSON reader."""

    def setUp(self):
        super().setUp()
        self.entries = sorted(binary_entries(300, seed=29))
        self.table = self.build("t.sst", self.entries)

    def objects(self, out):
        return [json.loads(line) for line in out.decode("ascii").splitlines()]

    def test_scan(self):
        lo, hi = self.entries[40][0], self.entries[90][0]
        # (flags, expected entries)
        cases = [([], self.entries),
                 (["--from", escape(lo), "--to", escape(hi)], self.entries[40:90]),
                 (["--reverse", "--limit=7"], self.entries[::-1][:7])]
        for flags, expected in cases:
            _, out, _ = self.run_tool("scan", self.table, "--format=json", *flags, expect=0)
            objects = self.objects(out)
            self.assertEqual([{"key", "value"}] * len(expected), [set(o) for o in objects])
            self.assertEqual(expected, [(unescape(o["key"]), unescape(o["value"]))
                                        for o in objects], flags)

    def test_get(self):
        present = [self.entries[i] for i in (0, 17, 299)]
        absent = b"\xff\xfe not there\t"
        keys = [present[0][0], absent, present[1][0], present[2][0]]
        status, out, err = self.run_tool("get", self.table, "--format=json",
                                          *[escape(k) for k in keys])
        self.assertEqual(1, status)
        self.assertIn("1 of 4 keys not found", err)
        objects = self.objects(out)
        self.assertEqual(keys, [unescape(o["key"]) for o in objects])
        self.assertEqual([True, False, True, True], [o["found"] for o in objects])
        self.assertEqual([present[0][1], None, present[1][1], present[2][1]],
                         [None if o["value"] is None else unescape(o["value"])
                          for o in objects])

    def test_info_agrees_with_its_json(self):
        meta = self.path("meta.tsv")
        with open(meta, "w") as f:
            f.write("owner\tme\n")
        # (flags, checksums, filter, user items)
        cases = [([], "yes", "yes", 0), (["--meta_file=" + meta], "yes", "yes", 1),
                 (["--nochecksums", "--filter_bits=0"], "no", "no", 0),
                 (["--filter_bits=20"], "yes", "yes", 0)]
        for flags, checksums, key_filter, items in cases:
            table = self.build("i.sst", self.entries, *flags)
            fields = self.info(table)
            _, out, _ = self.run_tool("info", table, "--format=json", expect=0)
            doc = json.loads(out)["tables"][0]
            self.assertEqual("%d items" % items, fields["user metadata"], flags)
            self.assertEqual(items, doc["user_metadata_items"], flags)
            self.assertTrue(fields["checksums"].startswith(checksums), flags)
            self.assertEqual(checksums == "yes", doc["checksums"], flags)
            self.assertTrue(fields["key filter"].startswith(key_filter), flags)
            self.assertEqual(key_filter == "yes", doc["key_filter"], flags)
            if key_filter == "yes":
                bits = float(re.search(r"([\d.]+) bits per key", fields["key filter"]).group(1))
                self.assertAlmostEqual(bits, doc["filter_bits_per_key"], delta=0.05)
                self.assertGreaterEqual(bits, 20 if "--filter_bits=20" in flags else 10)
            else:
                self.assertEqual(0, doc["filter_bits_per_key"])


class BuildInputsTest(ToolTestCase):
    """build's inputs, its output's directory and its memory budget."""

    def write(self, name, entries):
        with open(self.path(name), "w") as f:
            f.write(lines_of(entries))
        return name

    def test_several_inputs_are_read_in_turn(self):
        entries = [(b"k%04d" % i, b"v%d" % i) for i in range(300)]
        a = self.write("a.tsv", entries[200:])
        b = self.write("b.tsv", entries[:100])
        stdin = lines_of(entries[100:200]).encode()
        # (inputs, flags)
        cases = [([a, "-", b], []), ([b, "-", a], ["--sorted"]),
                 ([a, "-", b], ["--memory=4K"]), ([a, "-", b], ["--shards=3"])]
        for inputs, flags in cases:
            shutil.rmtree(self.path("o"), ignore_errors=True)
            os.mkdir(self.path("o"))
            self.run_tool("build", "o/t", *inputs, *flags, stdin=stdin, expect=0)
            tables = "o/t-*-of-00003" if "--shards=3" in flags else "o/t"
            _, out, _ = self.run_tool("scan", tables, expect=0)
            self.assertEqual(entries, parse_lines(out), (inputs, flags))
        # --sorted holds across inputs; - may be given once.
        _, _, err = self.run_tool("build", "s.sst", a, b, "--sorted", expect=1)
        self.assertIn("b.tsv:1: key k0000 is smaller than the key k0299 before it", err)
        _, _, err = self.run_tool("build", "s.sst", "-", a, "-", expect=2)
        self.assertIn("standard input (-) given more than once", err)
        _, _, err = self.run_tool("build", "s.sst", a, "missing.tsv", expect=1)
        self.assertIn("cannot read missing.tsv", err)
        self.assertFalse(os.path.exists(self.path("s.sst")))

    def test_output_directory_is_checked_before_any_input_is_read(self):
        self.write("file", [(b"k", b"v")])
        # (output, message); standard input is a pipe nobody writes to, so a
        # build that read it would wait until the timeout.
        cases = [("no/such/dir/t.sst", "directory no/such/dir does not exist"),
                 ("file/t.sst", "directory file is not a directory")]
        if os.geteuid() != 0:
            os.mkdir(self.path("ro"), 0o555)
            cases.append(("ro/t.sst", "directory ro is not writable"))
        for out, message in cases:
            proc = subprocess.Popen([TOOL, "build", out], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    cwd=self.dir, env=SANITIZER_ENV)
            try:
                _, err = proc.communicate(timeout=30)
            finally:
                proc.stdin.close()
            self.assertEqual(1, proc.returncode, out)
            self.assertEqual("varotable: cannot write table %s: %s; nothing built\n"
                             % (out, message), err.decode())

    def test_memory_below_the_minimum_is_refused(self):
        entries = [(b"k%04d" % i, b"v") for i in range(1000)]
        for memory in ("10", "4095", "3K"):
            _, _, err = self.run_tool("build", "t.sst", "--memory=" + memory,
                                      stdin=lines_of(entries).encode(), expect=2)
            self.assertEqual("varotable: --memory %s is below the working minimum of 4K\n"
                             % memory, err)
            self.assertFalse(os.path.exists(self.path("t.sst")))
        self.run_tool("build", "t.sst", "--memory=4K", stdin=lines_of(entries).encode(),
                      expect=0)


class ThreadsTest(ToolTestCase):
    """--threads: an input file read in byte ranges on several threads
    builds the same tables as one thread, names the same bad line, and
    standard input is read as before."""

    def setUp(self):
        super().setUp()
        # About 1.3 MB, so that every thread count cuts it into many ranges
        # (at most 512 KiB each, eight per thread); binary keys, some of which
        # repeat with other values, and escapes that straddle the cuts.
        rng = random.Random(27)
        self.entries = binary_entries(30000, 27)
        unique = list(self.entries)
        rng.shuffle(unique)
        with open(self.path("unique.tsv"), "w") as f:
            f.write(lines_of(unique))
        self.entries += [(k, b"again %d" % rng.randint(0, 9))
                         for k, _ in rng.sample(self.entries, 3000)]
        rng.shuffle(self.entries)
        with open(self.path("in.tsv"), "w") as f:
            f.write(lines_of(self.entries))
        with open(self.path("sorted.tsv"), "w") as f:
            f.write(lines_of(sorted(self.entries, key=lambda e: e[0])))

    def shard_view(self, table):
        """What a table holds and how it is laid out: its entries, block
        index and metadata (a set's id differs from build to build)."""
        view = []
        for command in ("scan", "index", "meta"):
            _, out, _ = self.run_tool(command, table, expect=0)
            view.append(re.sub(rb"SSTableSetID\t-?[0-9]+", b"", out))
        return view

    def sorted_entries(self, table):
        _, out, _ = self.run_tool("scan", table, expect=0)
        return sorted(out.split(b"\n"))

    def test_thread_counts_build_the_same_tables(self):
        # (flags, input, shards): in-memory, external and streamed builds,
        # and a set of shards sharing one external sort, whose threads sort
        # batches of their own: byte for byte the same shards where no key
        # repeats, the same entries where keys repeat (equal keys of
        # different batches come out by value).
        cases = [([], "in.tsv", 0), (["--memory=256K"], "in.tsv", 0),
                 (["--sorted"], "sorted.tsv", 0),
                 (["--memory=256K", "--shards=4"], "unique.tsv", 4),
                 (["--memory=256K", "--shards=4"], "in.tsv", 4),
                 (["--shards=3", "--sharding_policy=KeyRangeSharding"], "unique.tsv", 3),
                 (["--shards=3", "--sharding_policy=KeyRangeSharding"], "in.tsv", 3)]
        for flags, source, shards in cases:
            results = []
            for threads in (1, 2, 3):
                out = "t%d" % threads
                self.run_tool("build", out, source, "--threads=%d" % threads, *flags, expect=0)
                names = ["%s-%05d-of-%05d" % (out, i, shards) for i in range(shards)]
                if shards and source == "in.tsv":
                    results.append([self.sorted_entries(name) for name in names])
                elif shards:
                    results.append([self.shard_view(name) for name in names])
                else:
                    with open(self.path(out), "rb") as f:
                        results.append(f.read())
            # assertTrue: a diff of tables this large would take minutes.
            self.assertTrue(results[0] == results[1], (flags, source))
            self.assertTrue(results[0] == results[2], (flags, source))
        _, out, _ = self.run_tool("scan", "t3", expect=0)
        self.assertEqual(sorted(self.entries, key=lambda e: e[0]),
                         sorted(parse_lines(out), key=lambda e: e[0]))

    def test_malformed_line_in_a_later_range_names_its_line(self):
        lines = ["key%06d\tvalue\n" % i for i in range(60000)]
        # The first bad line is far into the file; a second one later still.
        lines[51234] = "key\\q\tbad \\q escape\n"
        lines[59000] = "no tab\n"
        with open(self.path("bad.tsv"), "w") as f:
            f.write("".join(lines))
        for threads in (1, 2, 3):
            for flags in ([], ["--shards=4"], ["--memory=64K"]):
                _, out, err = self.run_tool("build", "o", "bad.tsv",
                                            "--threads=%d" % threads, *flags, expect=1)
                self.assertRegex(err, r"^varotable: bad.tsv:51235: malformed line: .*"
                                      r"; nothing built\n$", (threads, flags))
                self.assertEqual(b"", out)
                self.assertEqual(["bad.tsv", "in.tsv", "sorted.tsv", "unique.tsv"],
                                 sorted(os.listdir(self.dir)))

    def test_unstorable_entry_and_several_inputs_of_a_sharded_build_on_threads(self):
        # A sharded build whose threads add entries to batches of their own
        # names the first entry it cannot store by its line, and leaves
        # nothing; inputs read in turn (a file, standard input, a file) hold
        # the same entries as one thread builds.
        lines = ["key%06d\tvalue\n" % i for i in range(60000)]
        lines[41234] = "\t\n"
        with open(self.path("bad.tsv"), "w") as f:
            f.write("".join(lines))
        for threads in (1, 2, 3):
            _, out, err = self.run_tool("build", "o", "bad.tsv", "--threads=%d" % threads,
                                        "--shards=4", expect=1)
            self.assertEqual("varotable: bad.tsv:41235: an entry with an empty key and an "
                             "empty value cannot be stored; nothing built\n", err, threads)
            self.assertEqual(b"", out)
            self.assertEqual(["bad.tsv", "in.tsv", "sorted.tsv", "unique.tsv"],
                             sorted(os.listdir(self.dir)))
        stdin = lines_of(self.entries[:5000]).encode("latin-1")
        results = []
        for threads in (1, 2):
            out = "s%d" % threads
            self.run_tool("build", out, "unique.tsv", "-", "in.tsv", "--threads=%d" % threads,
                          "--shards=3", "--memory=512K", stdin=stdin, expect=0)
            results.append([self.sorted_entries("%s-%05d-of-00003" % (out, i))
                            for i in range(3)])
        self.assertTrue(results[0] == results[1])
        self.assertEqual(30000 + 5000 + len(self.entries),
                         sum(len(shard) - 1 for shard in results[1]))

    def test_standard_input_and_pipes_are_read_on_one_thread(self):
        data = lines_of(self.entries).encode("latin-1")
        self.run_tool("build", "file.sst", "in.tsv", "--threads=1", expect=0)
        self.run_tool("build", "stdin.sst", "--threads=3", stdin=data, expect=0)
        # A named pipe is not a regular file either.
        os.mkfifo(self.path("fifo"))

        def feed():
            with open(self.path("fifo"), "wb") as f:
                f.write(data)

        writer = threading.Thread(target=feed)
        writer.start()
        self.run_tool("build", "fifo.sst", "fifo", "--threads=3", expect=0)
        writer.join()
        for name in ("stdin.sst", "fifo.sst"):
            with open(self.path("file.sst"), "rb") as a, open(self.path(name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        for bad in ("-1", "257", "x"):
            _, _, err = self.run_tool("build", "t.sst", "in.tsv", "--threads=" + bad, expect=2)
            self.assertIn("threads", err)


class PeakMemoryTest(ToolTestCase):
    """The peak memory of builds stays within the bound the README states:
    --memory plus a fixed 24 MiB at any shard count, plus the key filter of
    the table being written (--filter_bits bits per entry), and with
    key-range shards 8 bytes per entry of the shards being written."""

    MIB = 1 << 20

    def peak(self, *args):
        """Runs a build; returns the peak resident memory it reports in bytes.
        A child's peak counts the size of the process it was forked from,
        which for this test process is more than the smaller bounds, so the
        tool is started from a shell that does not exec it: its own peak then
        starts from the shell's size, a megabyte or two."""
        proc = subprocess.run(["sh", "-c", '"$0" "$@"; exit $?', TOOL] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.dir,
                              env=SANITIZER_ENV)
        self.assertEqual(0, proc.returncode, proc.stderr)
        found = re.search(rb"peak memory ([0-9.]+) (KB|MB|GB)", proc.stdout)
        self.assertTrue(found, proc.stdout)
        scale = {b"KB": 1 << 10, b"MB": 1 << 20, b"GB": 1 << 30}[found.group(2)]
        return int(float(found.group(1)) * scale)

    def setUp(self):
        super().setUp()
        with open(TOOL, "rb") as f:
            binary = f.read()
        if b"__asan_init" in binary or b"__tsan_init" in binary:
            self.skipTest("a sanitizer's own memory is not the tool's")
        # 400,000 entries of about 60 bytes: 24 MB of keys and values.
        self.entries = 400000
        with open(self.path("in.tsv"), "w") as f:
            for start in range(0, self.entries, 50000):
                f.write("".join("user%08d\t{\"name\":\"user-%d\",\"score\":%d}\n"
                                % (n, n, n * 37 % 1000)
                                for n in ((i * 7919) % self.entries
                                          for i in range(start, start + 50000))))

    def test_external_sort_and_sharded_builds_stay_within_the_bound(self):
        # (flags, memory in MiB, shards); input threads share the budget too.
        cases = [(["--memory=8M"], 8, 0), (["--memory=16M", "--filter_bits=0"], 16, 0),
                 (["--memory=8M", "--shards=32"], 8, 32),
                 (["--memory=32M", "--shards=32"], 32, 32),
                 (["--memory=64M", "--shards=32", "--filter_bits=0"], 64, 32),
                 (["--memory=32M", "--shards=256"], 32, 256),
                 (["--memory=32M", "--shards=32", "--sharding_policy=KeyRangeSharding"], 32, 32),
                 (["--memory=16M", "--threads=4"], 16, 0),
                 (["--memory=32M", "--shards=32", "--threads=4"], 32, 32),
                 # One thread: batches written inline.
                 (["--memory=16M", "--threads=1"], 16, 0),
                 (["--memory=32M", "--shards=32", "--threads=1"], 32, 32)]
        for flags, memory, shards in cases:
            out = "set" if shards else "ext.sst"
            peak = self.peak("build", out, "in.tsv", *flags)
            filter_bytes = 0 if "--filter_bits=0" in flags else self.entries * 10 // 8
            if "--sharding_policy=KeyRangeSharding" in flags:
                filter_bytes += 8 * self.entries  # no count before the shard is written
            bound = (memory + 24) * self.MIB + filter_bytes
            self.assertLessEqual(peak, bound, "%s: peak %.1f MiB, bound %.1f MiB"
                                 % (flags, peak / self.MIB, bound / self.MIB))
            if os.environ.get("SHOW_PEAKS"):
                print(flags, "%.1f of %.1f MiB" % (peak / self.MIB, bound / self.MIB))
            tables = "set-*-of-%05d" % shards if shards else out
            _, count, _ = self.run_tool("count", tables, expect=0)
            self.assertEqual(b"%d\n" % self.entries, count)
            for name in os.listdir(self.dir):
                if name.startswith("set-") or name == out:
                    os.remove(self.path(name))


class VerifyTest(ToolTestCase):
    """verify on tables damaged in several ways."""

    def setUp(self):
        super().setUp()
        self.entries = [(b"key%04d" % i, b"value%04d" % i) for i in range(500)]

    def damaged(self, name, damage, codec="none"):
        table = self.build(name, self.entries, "--compression=" + codec, "--block_size=500",
                           "--checksums=false", "--filter_bits=0")
        with open(table, "rb") as f:
            data = bytearray(f.read())
        data = damage(data)
        with open(table, "wb") as f:
            f.write(data)
        return table

    def trailer_field(self, data, offset, fmt, value):
        start = len(data) - 60 + offset
        data[start:start + struct.calcsize(fmt)] = struct.pack(fmt, value)
        return data

    def assert_problems(self, table, *patterns):
        status, out, err = self.run_tool("verify", table)
        self.assertEqual(1, status, out)
        lines = out.decode("latin-1").splitlines()
        self.assertTrue(lines)
        for line in lines:
            self.assertTrue(line.startswith(table + ": "), line)
        for pattern in patterns:
            self.assertTrue(any(re.search(pattern, line) for line in lines),
                            "%s not in %s" % (pattern, lines))
        # One line of its own on standard error; the library's log lines
        # would only repeat the problems.
        self.assertEqual("varotable: %s is damaged\n" % table, err)
        # The other commands report or tolerate the damage, never crash.
        for args in (["info", table], ["index", table], ["scan", table], ["meta", table],
                     ["get", table, "key0100"], ["scan", table, "--reverse"],
                     ["scan", table, "--in_memory"]):
            self.run_tool(*args)
        return lines

    def test_sound_table(self):
        table = self.damaged("t.sst", lambda d: d)
        _, out, _ = self.run_tool("verify", table, expect=0)
        self.assertEqual("%s: OK, 500 entries in 24 blocks, no block checksums to check\n"
                         % table, out.decode())
        # The tool's own tables carry checksums, and verify checks them.
        checked = self.build("checked.sst", self.entries, "--compression=snappy",
                             "--block_size=500")
        _, out, _ = self.run_tool("verify", checked, expect=0)
        self.assertEqual("%s: OK, 500 entries in 24 blocks\n" % checked, out.decode())
        with open(checked, "rb") as f:
            data = bytearray(f.read())
        data[100] ^= 0x01
        with open(checked, "wb") as f:
            f.write(data)
        self.assert_problems(checked, r"block 0: checksum mismatch, stored 0x[0-9a-f]{8}, "
                             r"computed 0x[0-9a-f]{8}")

    def test_missing_tables_are_said_not_to_exist(self):
        sound = self.damaged("t.sst", lambda d: d)
        cut = self.damaged("cut.sst", lambda d: d[:-1])
        for tables, summary in (
                ("missing.sst", "missing.sst does not exist"),
                ("t.sst,missing.sst", "table set t.sst,missing.sst: missing.sst does not exist"),
                ("cut.sst,missing.sst",
                 "table set cut.sst,missing.sst is damaged: missing.sst does not exist")):
            status, out, err = self.run_tool("verify", tables)
            self.assertEqual(1, status, tables)
            self.assertIn("missing.sst: No such file or directory\n", out.decode(), tables)
            self.assertEqual("varotable: %s\n" % summary, err, tables)
        self.assertTrue(os.path.exists(sound) and os.path.exists(cut))

    def test_truncated_and_foreign_files(self):
        self.assert_problems(self.damaged("cut.sst", lambda d: d[:-1]), "trailer magic")
        self.assert_problems(self.damaged("short.sst", lambda d: d[:30]), "shorter than")
        self.assert_problems(self.damaged("empty.sst", lambda d: bytearray()), "shorter than")
        self.assert_problems(self.damaged("zeros.sst", lambda d: bytearray(len(d))),
                             "trailer magic")

    # Trailer fields as (name, offset in the trailer, struct format, value,
    # the problem verify reports).
    TRAILER_DAMAGE = [
        ("count", 48, ">i", 501, r"trailer: entry count 501, but the blocks hold 500"),
        ("codec", 52, ">i", 9, r"trailer: unknown codec number 9"),
        ("offset", 16, ">q", 1 << 62,
         r"trailer: data index offset 4611686018427387904 lies outside the file's data "
         r"region \[0, \d+\]"),
        ("negative", 8, ">q", -5, r"trailer: file info offset -5 lies outside"),
        ("order", 8, ">q", 1 << 20, r"trailer: file info offset \d+ lies outside"),
        ("blocks", 24, ">i", 3, r"trailer: 3 data blocks, but the index lists 24"),
        ("bytes", 40, ">q", 7, r"trailer: 7 uncompressed bytes"),
        ("version", 56, ">i", 2, r"trailer: version 2, but tables of this format are version 1"),
        ("meta_count", 36, ">i", 4, r"trailer: meta index offset 0 and count 4 disagree"),
        ("meta_offset", 28, ">q", 1 << 40,
         r"trailer: meta index offset 1099511627776 lies outside"),
        ("meta_before", 28, ">q", 5, r"trailer: meta index offset 5 lies before the data index"),
    ]

    def test_damaged_trailer_fields(self):
        for name, offset, fmt, value, problem in self.TRAILER_DAMAGE:
            with self.subTest(name):
                self.assert_problems(
                    self.damaged(name + ".sst",
                                 lambda d: self.trailer_field(d, offset, fmt, value)),
                    problem)

    def test_counted_entries_that_no_block_stores_are_accepted(self):
        # 500 entries of 7-byte keys and 9-byte values; another writer that
        # counted one more entry (with an empty key and value) takes its
        # averages over 501.
        def count_one_more(d, avg_key, avg_value):
            self.trailer_field(d, 48, ">i", 501)
            for name, avg in ((b"hfile.AVG_KEY_LEN", avg_key),
                              (b"hfile.AVG_VALUE_LEN", avg_value)):
                at = d.find(name) + len(name) + 2
                d[at:at + 4] = struct.pack(">i", avg)
            return d

        table = self.damaged("counted.sst", lambda d: count_one_more(d, 3500 // 501, 4500 // 501))
        _, out, _ = self.run_tool("verify", table, expect=0)
        self.assertEqual("%s: OK, 501 entries in 24 blocks (the count includes 1 entry with "
                         "an empty key and value, which no block stores), no block checksums to "
                         "check\n" % table, out.decode())
        # Averages over the stored entries do not account for the larger count.
        self.assert_problems(self.damaged("miscounted.sst",
                                          lambda d: count_one_more(d, 7, 9)),
                             r"trailer: entry count 501, but the blocks hold 500")

    def test_damaged_file_info_items(self):
        def change(old, new):
            def damage(d):
                at = d.find(old)
                d[at:at + len(old)] = new
                return d
            return damage

        cases = [
            (b"\x11hfile.AVG_KEY_LEN\x01", b"\x11hfile.AVG_KEY_LEN\x07",
             r"file info: item 0 'hfile.AVG_KEY_LEN' has type byte 0x07, not 0x01"),
            (b"hfile.COMPARATOR", b"hfile.COMPARATOX",
             r"file info: item 2 is 'hfile.COMPARATOX', where 'hfile.COMPARATOR' belongs"),
            (b"\x00\x00\x00\x04\x11hfile.AVG", b"\x00\x00\x00\x09\x11hfile.AVG",
             r"file info: item count 9, but the block holds 4 items"),
        ]
        for i, (old, new, problem) in enumerate(cases):
            with self.subTest(problem):
                self.assert_problems(self.damaged("info%d.sst" % i, change(old, new)), problem)

    def test_damaged_data_blocks(self):
        def break_order(d):
            # An entry in the middle of a block now sorts before its neighbour.
            at = d.find(b"key0101")
            d[at:at + 7] = b"key0001"
            return d

        self.assert_problems(self.damaged("order.sst", break_order),
                             r"block \d+: key 'key0001' at entry \d+ sorts before")

        def break_first_key(d):
            # The first key of a block, after its magic: it no longer matches
            # the index and sorts before the previous block.
            at = d.find(b"DATABLK*", 1)
            d[at + 16:at + 23] = b"key0000"
            return d

        self.assert_problems(self.damaged("first.sst", break_first_key),
                             r"first key 'key0000', but the index records",
                             r"sorts before the last key")

        def break_length(d):
            at = d.find(b"DATABLK*", 1)
            d[at + 8:at + 12] = struct.pack(">i", 1 << 30)
            return d

        self.assert_problems(self.damaged("length.sst", break_length),
                             r"block 1 at offset \d+: cannot decompress or parse it")

        def break_snappy(d):
            for i in range(20, 200):
                d[i] ^= 0x5A
            return d

        self.assert_problems(self.damaged("snappy.sst", break_snappy, codec="snappy"),
                             r"block 0")

    def test_damaged_file_info_and_index(self):
        def change_last_key(d):
            at = d.find(b"hfile.LASTKEY") + len(b"hfile.LASTKEY") + 2
            d[at:at + 7] = b"key9999"
            return d

        self.assert_problems(self.damaged("last.sst", change_last_key),
                             r"file info: last key 'key9999', but the last entry's key is "
                             r"'key0499'")

        def change_average(d):
            at = d.find(b"hfile.AVG_KEY_LEN") + len(b"hfile.AVG_KEY_LEN") + 2
            d[at:at + 4] = struct.pack(">i", 3)
            return d

        self.assert_problems(self.damaged("avg.sst", change_average),
                             r"file info: average key length 3, but the entries give 7")

        def change_index_size(d):
            at = d.find(b"IDXBLK)+") + 8 + 8
            d[at:at + 4] = struct.pack(">i", 12345)
            return d

        self.assert_problems(self.damaged("size.sst", change_index_size),
                             r"block 0: \d+ bytes uncompressed, but the index records 12345")

        def change_index_offset(d):
            at = d.find(b"IDXBLK)+") + 8
            at += 12 + 1 + 7  # past entry 0 (offset, size, key length, key)
            d[at:at + 8] = struct.pack(">q", 1 << 40)
            return d

        self.assert_problems(self.damaged("extent.sst", change_index_offset), r"block 0")

        def break_index_magic(d):
            at = d.find(b"IDXBLK)+")
            d[at] = ord("X")
            return d

        self.assert_problems(self.damaged("magic.sst", break_index_magic),
                             r"data index at offset \d+ does not parse")



class ShardSetTest(ToolTestCase):
    """A set of shards is read whole: every reading command refuses a set
    with a shard missing, foreign, duplicated or misnamed, and reads it
    only with --allow_incomplete_set, saying so."""

    def setUp(self):
        super().setUp()
        self.entries = [(b"k%04d" % i, b"v%d" % i) for i in range(400)]
        self.data = lines_of(self.entries).encode()
        self.run_tool("build", "set", "--shards=4", stdin=self.data, expect=0)
        self.shards = ["set-%05d-of-00004" % i for i in range(4)]
        # A key of each shard, for lookups routed to it.
        self.key_in = [self.run_tool("scan", shard, "--limit=1", expect=0)[1].split(b"\t")[0]
                       for shard in self.shards]

    def spoil_missing(self):
        os.remove(self.path(self.shards[2]))
        return "set set-*-of-00004 is incomplete: shard 2 of 4 is missing"

    def spoil_foreign(self):
        self.run_tool("build", "other", "--shards=4", stdin=self.data, expect=0)
        os.replace(self.path("other-00002-of-00004"), self.path(self.shards[2]))
        return r"set-00002-of-00004 belongs to another set \(set id -?\d+, not -?\d+\)"

    def spoil_stray_copy(self):
        shutil.copy(self.path(self.shards[1]), self.path("set-old-00001-of-00004"))
        return (r"shard 1 of 4 of set set-\*-of-00004 is duplicated: set-00001-of-00004 and "
                r"set-old-00001-of-00004")

    def spoil_swapped(self):
        a, b = self.path(self.shards[1]), self.path(self.shards[3])
        os.replace(a, a + ".tmp")
        os.replace(b, a)
        os.replace(a + ".tmp", b)
        return "set-00001-of-00004 is named shard 1 of 4 but holds shard 3 of 4"

    def test_every_reading_command_refuses_a_set_that_is_not_whole(self):
        pattern = "set-*-of-00004"
        # get looks up a key of the shard that is spoiled.
        for spoil, shard in (("missing", 2), ("foreign", 2), ("stray_copy", 1), ("swapped", 1)):
            with self.subTest(spoil=spoil):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                self.setUp()
                commands = [("scan",), ("count",), ("meta",), ("info",), ("index",),
                            ("get", self.key_in[shard].decode()), ("merge", "merged.sst")]
                problem = getattr(self, "spoil_" + spoil)()
                if spoil == "missing":
                    problem = re.escape(problem)
                for command in commands:
                    args = [command[0]] + ([command[1]] if command[0] == "merge" else []) + \
                        [pattern] + ([command[1]] if command[0] == "get" else [])
                    _, out, err = self.run_tool(*args, expect=1)
                    self.assertRegex(err, r"^varotable: cannot read table set: .*" + problem +
                                     r".* \(--allow_incomplete_set reads it anyway\)\n$")
                    self.assertEqual(b"", out)
                    # Asked for: read, with one warning line.
                    status, out, err = self.run_tool(*args, "--allow_incomplete_set")
                    self.assertRegex(err, r"^varotable: warning: .*" + problem +
                                     r".*; read anyway \(--allow_incomplete_set\)\n")
                    if command[0] != "get":
                        self.assertEqual(0, status, err)
                    if command[0] == "count" and spoil != "stray_copy":
                        count = int(out)
                        self.assertEqual(len(self.entries), count) if spoil != "missing" else \
                            self.assertLess(count, len(self.entries))
                    if os.path.exists(self.path("merged.sst")):
                        os.remove(self.path("merged.sst"))
                # verify names the problem too: for swapped names, the shard
                # that holds another's number.
                _, out, _ = self.run_tool("verify", pattern, expect=1)
                if spoil == "swapped":
                    self.assertIn("set: set-00001-of-00004: named shard 1 of 4 but holds shard 3 "
                                  "of 4", out.decode())

    def test_a_list_or_pattern_of_one_shard_is_a_set_but_one_path_is_a_table(self):
        _, _, err = self.run_tool("count", "set-00001-*", expect=1)
        self.assertIn("shards 0, 2, 3 of 4 are missing", err)
        _, _, err = self.run_tool("scan", self.shards[1] + ",", expect=1)
        self.assertIn("shards 0, 2, 3 of 4 are missing", err)
        self.run_tool("count", self.shards[1], expect=0)
        # A whole set given twice, or a whole set with a plain table, is read.
        self.build("plain.sst", [(b"a", b"1")])
        _, out, err = self.run_tool("scan", "set-*-of-00004,%s,plain.sst" % self.shards[0],
                                    expect=0)
        self.assertEqual(sorted(self.entries + [(b"a", b"1")]), parse_lines(out))
        self.assertEqual("", err)


def item_value(data, name):
    """Where the value of the file-info item name starts, and its length."""
    at = data.find(name) + len(name) + 1  # past the type byte
    first = struct.unpack(">b", data[at:at + 1])[0]
    if first >= -112:
        return at + 1, first
    count = -(first + 112)
    return at + 1 + count, int.from_bytes(data[at + 1:at + 1 + count], "big")


def empty_table(block=b""):
    """What the streaming builder writes without entries, uncompressed: one
    data block of no bytes (unless block is given), recorded as 0 bytes
    uncompressed."""
    def item(key, value):
        return bytes([len(key)]) + key + b"\x01" + bytes([len(value)]) + value
    info = (struct.pack(">i", 4) + item(b"hfile.AVG_KEY_LEN", struct.pack(">i", 0)) +
            item(b"hfile.AVG_VALUE_LEN", struct.pack(">i", 0)) +
            item(b"hfile.COMPARATOR", b"com.kelvane.util.Bytes$ByteArrayComparator") +
            item(b"hfile.LASTKEY", b""))
    index = b"IDXBLK)+" + struct.pack(">qi", 0, 0) + b"\x00"
    trailer = b"TRABLK\"$" + struct.pack(">qqiqiqiii", len(block), len(block) + len(info), 1, 0,
                                         0, 0, 0, 2, 1)
    return block + info + index + trailer


class KeyRangeShardingTest(ToolTestCase):
    """--sharding_policy=KeyRangeSharding cuts the sorted keys into
    contiguous shards of even size at boundaries chosen from the data,
    stored in every shard; lookups and verify go by them."""

    def test_skewed_binary_keys_make_even_contiguous_shards_read_by_their_ranges(self):
        rng = random.Random(5)
        entries = {}
        while len(entries) < 20000:
            # Nine keys in ten begin with one byte; keys hold any byte.
            first = b"\x00" if rng.random() < 0.9 else bytes([rng.randrange(1, 256)])
            key = first + bytes(rng.randrange(256) for _ in range(rng.randrange(1, 6)))
            entries[key] = b"v%d" % len(entries)
        items = list(entries.items())
        self.build("set", items, "--shards=4", "--memory=1M",
                   "--sharding_policy=KeyRangeSharding", fmt="hex")
        shards = ["set-%05d-of-00004" % i for i in range(4)]
        together = []
        for shard in shards:
            _, out, _ = self.run_tool("scan", shard, "--format=hex", expect=0)
            part = parse_lines(out, "hex")
            self.assertLess(abs(len(part) - 5000), 500, shard)
            together += part
        # Contiguous: the shards in order are the sorted entries.
        self.assertEqual(sorted(items), together)
        _, out, _ = self.run_tool("verify", "set-*-of-00004", expect=0)
        keys = [k for k, _ in rng.sample(items, 50)] + [b"\xff\xff\xff", b""]
        _, out, _ = self.run_tool("get", "set-*-of-00004", "--format=hex",
                                  *[k.hex() for k in keys])
        self.assertEqual([entries.get(k) for k in keys],
                         [bytes.fromhex(line.split("\t")[1]) if "\t" in line else None
                          for line in out.decode().splitlines()])

    def test_verify_names_a_key_outside_its_range_and_ranges_that_differ(self):
        for shard, ranges, keys in ((0, "6d", [b"a", b"z"]), (1, "6e", [b"n"])):
            meta = self.path("meta%d" % shard)
            with open(meta, "w") as f:
                f.write("ShardID\t%d\nNumShard\t2\nShardingPolicy\tKeyRangeSharding\n"
                        "SSTableSetID\t7\nShardKeyRanges\t%s\n" % (shard, ranges))
            self.build("x-%05d-of-00002" % shard, [(k, b"v") for k in keys],
                       "--meta_file=" + meta)
        _, out, _ = self.run_tool("verify", "x-*-of-00002", expect=1)
        out = out.decode()
        self.assertIn("x-00000-of-00002: key z belongs in shard 1, not 0", out)
        self.assertIn("x-00001-of-00002: ShardKeyRanges differs from that of", out)


class DamageIsReportedTest(ToolTestCase):
    """Damage to the library's items, the trailer or the index is reported by
    every command that would otherwise answer from it, never taken as an
    answer."""

    def setUp(self):
        super().setUp()
        self.entries = [(b"key%04d" % i, b"value%04d" % i) for i in range(500)]
        self.sound = self.build("sound.sst", self.entries, "--block_size=500")

    def damaged(self, name, damage):
        with open(self.sound, "rb") as f:
            data = bytearray(f.read())
        damage(data)
        table = self.path(name)
        with open(table, "wb") as f:
            f.write(data)
        return table

    @staticmethod
    def zero_filter(d):
        at, size = item_value(d, b"varotable.key_filter")
        d[at + 1:at + size] = bytes(size - 1)

    @staticmethod
    def flip_checksums(d):
        at, size = item_value(d, b"varotable.block_crc32c")
        d[at + size // 2] ^= 0x01

    @staticmethod
    def flip_count(byte):
        def damage(d):
            d[len(d) - 60 + 48 + byte] ^= 0x10
        return damage

    @staticmethod
    def damage_index_key(d):
        # The first key of the second block now sorts after the block's keys.
        at = d.find(b"key", d.find(b"key", d.find(b"IDXBLK)+")) + 1)
        d[at + 3] = ord("9")

    @staticmethod
    def without_integrity_item(d):
        # A table written before the integrity item existed.
        at = d.find(b"varotable.integrity")
        d[at + len(b"varotable.integrity") - 1] ^= 0x01

    def test_damage_cases(self):
        def legacy_zeroed_filter(d):
            self.without_integrity_item(d)
            self.zero_filter(d)

        key_in_block_1 = None
        _, out, _ = self.run_tool("index", self.sound, expect=0)
        key_in_block_1 = out.decode().splitlines()[2].split("\t")[-1]
        # (name, damage, what verify says, whether get/count/info refuse the
        # table (exit 1 with the reason) or still answer correctly)
        cases = [
            ("filter zeroed", self.zero_filter, r"key filter damaged", None),
            ("filter zeroed, no integrity item", legacy_zeroed_filter,
             r"key filter: rules out 500 of the table's keys, the first 'key0000'", None),
            ("checksum item", self.flip_checksums, r"block checksums item damaged",
             ("get", r"block checksums item damaged")),
            ("count, low byte", self.flip_count(3), r"trailer: entry count 4\d\d, but the "
             r"table was written with 500", ("all", r"entry count")),
            ("count, high byte", self.flip_count(0), r"trailer: entry count 268435956",
             ("all", r"entry count 268435956")),
            ("index key", self.damage_index_key, r"block 1: first key '%s', but the index "
             r"records" % key_in_block_1, ("get", r"first key differs")),
        ]
        for name, damage, problem, refused in cases:
            with self.subTest(name):
                table = self.damaged(name.replace(" ", "_").replace(",", "") + ".sst", damage)
                status, out, err = self.run_tool("verify", table, expect=1)
                self.assertRegex(out.decode(), problem)
                self.assertEqual("varotable: %s is damaged\n" % table, err)
                refuses = refused[0] if refused else ""
                status, out, err = self.run_tool("get", table, "key0000", key_in_block_1)
                if refuses in ("get", "all"):
                    self.assertEqual(1, status, out)
                    self.assertRegex(err, refused[1])
                else:
                    self.assertEqual(0, status, err)
                    self.assertEqual("key0000\tvalue0000\n%s\tvalue%s\n" %
                                     (key_in_block_1, key_in_block_1[3:]), out.decode())
                for command in ("count", "info"):
                    status, out, err = self.run_tool(command, table)
                    if refuses == "all":
                        self.assertEqual(1, status, out)
                        self.assertRegex(err, "cannot open table %s: .*%s" % (table, refused[1]))
                        self.assertEqual("", out.decode())
                    else:
                        self.assertEqual(0, status, err)
                        self.assertIn("500", out.decode())

    def test_table_without_integrity_item_reads_as_before(self):
        table = self.damaged("legacy.sst", self.without_integrity_item)
        _, out, _ = self.run_tool("verify", table, expect=0)
        self.assertEqual("%s: OK, 500 entries in 24 blocks\n" % table, out.decode())
        _, out, _ = self.run_tool("get", table, "key0499", expect=0)
        self.assertEqual("key0499\tvalue0499\n", out.decode())

    def test_empty_streaming_table_is_an_empty_table(self):
        table = self.path("empty.sst")
        with open(table, "wb") as f:
            f.write(empty_table())
        _, out, _ = self.run_tool("verify", table, expect=0)
        self.assertTrue(out.decode().startswith("%s: OK, 0 entries in 1 blocks" % table), out)
        _, out, _ = self.run_tool("count", table, expect=0)
        self.assertEqual("0\n", out.decode())
        _, out, err = self.run_tool("scan", table, expect=0)
        self.assertEqual(("", ""), (out.decode(), err))
        _, out, err = self.run_tool("scan", table, "--reverse", expect=0)
        self.assertEqual(("", ""), (out.decode(), err))
        # Absent, not damaged.
        _, out, err = self.run_tool("get", table, "k", expect=1)
        self.assertEqual("k\n", out.decode())
        self.assertIn("not found", err)
        self.assertNotIn("damaged", err)
        # The same block holding a byte is damage.
        with open(table, "wb") as f:
            f.write(empty_table(b"x"))
        _, out, _ = self.run_tool("verify", table, expect=1)
        _, _, err = self.run_tool("scan", table, expect=1)
        self.assertIn("empty", err)


class SurvivalTest(ToolTestCase):
    """A build that fails, is interrupted or is killed leaves the outputs of
    earlier builds as they were, and its temporary files go sooner or later;
    two builds of one output never both succeed."""

    def snapshot(self, prefix):
        """The bytes of every file whose name starts with prefix."""
        contents = {}
        for name in sorted(os.listdir(self.dir)):
            if name.startswith(prefix):
                with open(self.path(name), "rb") as f:
                    contents[name] = f.read()
        return contents

    def leftovers(self, directory):
        return [n for n in os.listdir(directory) if n.startswith(".varotable-tmp")
                or n.endswith(".sstmp") or n.endswith(".lock")]

    def start(self, *args):
        return subprocess.Popen([TOOL] + list(args), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.dir,
                                env=SANITIZER_ENV)

    def finish(self, proc, stdin=b""):
        """Feeds the rest of the input; returns (status, stdout, stderr)."""
        out, err = proc.communicate(stdin, timeout=120)
        return proc.returncode, out.decode("latin-1"), err.decode("latin-1")

    def wait_for(self, condition, what):
        deadline = time.time() + 60
        while not condition():
            self.assertLess(time.time(), deadline, what)
            time.sleep(0.01)

    def interrupt_while_writing(self, proc, directory, sig, others=()):
        """Feeds the build input until an intermediate table exists in a
        private directory under directory (not one of others), then sends
        sig."""
        chunk = lines_of([(b"k%07d" % (i * 7919 % 100003), b"v" * 100)
                          for i in range(2000)]).encode()
        deadline = time.time() + 60
        while time.time() < deadline:
            proc.stdin.write(chunk)
            proc.stdin.flush()
            private = [d for d in os.listdir(directory)
                       if d.startswith(".varotable-tmp") and d not in others]
            if any(len(os.listdir(os.path.join(directory, d))) > 1 for d in private):
                break
        proc.send_signal(sig)
        self.finish_killed(proc)

    def finish_killed(self, proc):
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        proc.wait(timeout=60)
        proc.stdout.close()
        proc.stderr.close()

    def test_a_failed_or_interrupted_rebuild_leaves_the_old_outputs_as_they_were(self):
        old = [(b"%d" % i, b"old%d" % i) for i in range(3000)]
        new = lines_of(sorted((b"%d" % i, b"new%d" % i) for i in range(3000))).encode()
        for out, flags in (("s", ["--shards=2"]), ("ext.sst", ["--memory=16K"]),
                           ("t.sst", []), ("sorted.sst", ["--sorted"])):
            self.build(out, sorted(old), *flags)
            before = self.snapshot(out)
            for case, args, stdin, sig in [
                    ("missing input", ["typo.tsv"], b"", None),
                    ("malformed line", [], new + b"no tab\n", None),
                    ("empty input", [], b"", None),
                    ("a shard with no entry", [], b"1\tnew\n" if out == "s" else b"", None),
                    ("SIGINT", [], new, signal.SIGINT),
                    ("SIGTERM", [], new, signal.SIGTERM),
                    ("SIGHUP", [], new, signal.SIGHUP),
            ]:
                what = "%s %s" % (out, case)
                proc = self.start("build", out, *(args + flags))
                if sig is None:
                    status, stdout, err = self.finish(proc, stdin)
                    self.assertEqual((1, ""), (status, stdout), (what, err))
                else:
                    # Interrupted while it reads: half the input has gone in.
                    proc.stdin.write(stdin)
                    proc.stdin.flush()
                    time.sleep(0.2)
                    proc.send_signal(sig)
                    self.finish_killed(proc)
                    self.assertEqual(-sig, proc.returncode, what)
                self.assertEqual(before, self.snapshot(out), what)
                self.assertEqual([], self.leftovers(self.dir), what)

    def test_interrupted_sharded_merge_leaves_the_old_set(self):
        # Large enough that the merge is still running when it is interrupted.
        source = self.path("src.tsv")
        with open(source, "wb") as f:
            f.write(lines_of([(b"%08d" % (i * 7919 % 1000003), b"v" * 40)
                              for i in range(300000)]).encode())
        self.run_tool("build", "src.sst", source, expect=0)
        self.build("s", [(b"%d" % i, b"old") for i in range(1000)], "--shards=4")
        before = self.snapshot("s-")
        def private_files():
            names = []
            for d in os.listdir(self.dir):
                if d.startswith(".varotable-tmp"):
                    names += os.listdir(os.path.join(self.dir, d))
            return names

        def reading():  # a batch of the sort is in its private directory
            return any(n != "owner" and not n.startswith("s-") for n in private_files())

        def writing():  # a shard is being written in the staging directory
            return any(n.startswith("s-") for n in private_files())

        # While it reads the input, and while it writes the shards: the
        # signal goes as soon as the merge is seen in that phase.
        for sig, phase in ((signal.SIGINT, reading), (signal.SIGTERM, writing)):
            proc = self.start("merge", "s", "src.sst", "--shards=4", "--memory=1M")
            deadline = time.time() + 60
            while proc.poll() is None and time.time() < deadline:
                try:
                    if phase():
                        break
                except FileNotFoundError:
                    pass  # a directory went while it was listed
                time.sleep(0.001)
            self.assertIsNone(proc.poll(), "the merge ended too soon to be interrupted")
            proc.send_signal(sig)
            self.finish_killed(proc)
            self.assertEqual(-sig, proc.returncode)
            self.assertEqual(before, self.snapshot("s-"))
            self.assertEqual([], self.leftovers(self.dir))

    def test_directories_of_killed_builds_go_with_the_next_build_or_clean(self):
        os.mkdir(self.path("tmp"))
        tmp = self.path("tmp")
        entries = [(b"%d" % i, b"v") for i in range(100)]
        for flags, directory in ((["--memory=64K", "--tmp_dir=tmp"], tmp),
                                 (["--memory=64K", "--shards=2"], self.dir)):
            def private():
                return {d for d in os.listdir(directory) if d.startswith(".varotable-tmp")}
            # A build in progress keeps its own directories (intermediate
            # tables, and the staging directory of a set): it would fail
            # without them.
            running = self.start("build", "other", *flags)
            running.stdin.write(lines_of(entries * 5000).encode())
            running.stdin.flush()
            self.wait_for(lambda: len(private()) == (2 if "--shards=2" in flags else 1),
                          "the running build's directories")
            live = private()
            # Killed outright: nothing runs to clean up.
            proc = self.start("build", "t", *flags)
            self.interrupt_while_writing(proc, directory, signal.SIGKILL, live)
            killed = private() - live
            self.assertTrue(killed, flags)
            if directory == tmp:
                _, out, _ = self.run_tool("clean", "tmp", expect=0)
                self.assertEqual(sorted("removed tmp/" + d for d in killed),
                                 sorted(out.decode().splitlines()))
            else:
                self.build("t", entries, *flags)
            self.assertEqual(live, private(), flags)
            status, _, err = self.finish(running)
            self.assertEqual(0, status, err)
            self.assertEqual([], self.leftovers(directory))
        _, out, _ = self.run_tool("clean", "tmp", expect=0)
        self.assertEqual(b"nothing to remove in tmp\n", out)
        _, _, err = self.run_tool("clean", "nodir", expect=1)
        self.assertEqual("varotable: cannot read directory nodir: No such file or directory\n",
                         err)

    def test_concurrent_builds_of_one_output(self):
        for out, flags, count in (("t.sst", [], "t.sst"), ("s", ["--shards=2"], "s-*-of-00002")):
            procs = [self.start("build", out, *flags) for _ in range(4)]
            # Every build has started: the others fail at once, while the one
            # holding the lock waits for its input.
            self.wait_for(lambda: sum(p.poll() is not None for p in procs) == 3,
                          "three builds refused")
            # Nothing is visible at the output's name before it is complete.
            self.assertFalse(os.path.exists(self.path(out if not flags else out + "-00000-of-00002")))
            # A merge to the same output is refused as well.
            _, _, err = self.run_tool("merge", out, self.build("in.sst", [(b"k", b"v")]), *flags,
                                      expect=1)
            self.assertIn("another build is writing %s" % out, err)
            results = [self.finish(p, lines_of([(b"%d" % j, b"from %d" % i)
                                                for j in range(200)]).encode())
                       for i, p in enumerate(procs)]
            winners = [i for i, r in enumerate(results) if r[0] == 0]
            self.assertEqual(1, len(winners), results)
            for i, (status, stdout, err) in enumerate(results):
                if i in winners:
                    self.assertIn("built %s" % out, stdout)
                else:
                    self.assertEqual((1, ""), (status, stdout))
                    self.assertEqual("varotable: another build is writing %s; nothing built\n"
                                     % out, err)
            _, scanned, _ = self.run_tool("scan", count, expect=0)
            self.assertEqual({b"from %d" % winners[0]}, {v for _, v in parse_lines(scanned)})
            self.assertEqual([], self.leftovers(self.dir))


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
