#!/usr/bin/env python3
"""Runs the varotable tool at scale as a user would: sorted, external-sort and
sharded builds, table sets in the reading commands, merge and JSON output.

Usage: varotable_scale_cli_test.py PATH_TO_VAROTABLE [unittest arguments]
"""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

import varotable_cli_test as cli
from varotable_cli_test import binary_entries, lines_of, parse_lines

POLICIES = ["FingerprintSharding", "DocIDSharding", "DocIDRangeSharding", "SerowWordIDSharding"]


def numbered_entries(count, seed):
    """Decimal keys (every policy can place them), some repeated with other
    values, in a shuffled order."""
    rng = cli.random.Random(seed)
    entries = [(b"%d" % rng.randrange(10 ** 9), b"v%d" % i + b"x" * rng.randint(0, 40))
               for i in range(count)]
    entries += [(entries[i][0], b"dup%d" % i) for i in range(0, count, 97)]
    rng.shuffle(entries)
    return entries


class ScaleTestCase(cli.ToolTestCase):
    def scan(self, tables, *flags):
        _, out, _ = self.run_tool("scan", tables, *flags, expect=0)
        return parse_lines(out)

    def files(self):
        return sorted(os.listdir(self.dir))

    def write_input(self, name, entries):
        with open(self.path(name), "wb") as f:
            f.write(lines_of(entries).encode("latin-1"))
        return name


class BuildModesTest(ScaleTestCase):
    def test_every_build_mode_stores_the_in_memory_build_content(self):
        entries = numbered_entries(3000, 1)
        self.write_input("in.tsv", entries)
        self.write_input("sorted.tsv", sorted(entries, key=lambda e: e[0]))
        os.mkdir(self.path("tmp"))
        self.run_tool("build", "mem.sst", "in.tsv", expect=0)
        expected = self.scan("mem.sst")
        self.assertEqual(sorted(entries), sorted(expected))
        _, out, _ = self.run_tool("build", "ext.sst", "in.tsv", "--memory=8K", "--tmp_dir=tmp",
                                  expect=0)
        self.assertRegex(out.decode(), r"built ext.sst: 3031 entries, codec snappy; \d+ batches, "
                                       r"peak memory .*, reading .*s, writing .*s")
        # Equal keys from different batches come out by value: compare sets.
        self.assertEqual(sorted(expected), sorted(self.scan("ext.sst")))
        self.run_tool("build", "streamed.sst", "sorted.tsv", "--sorted", expect=0)
        self.assertEqual(sorted(expected), sorted(self.scan("streamed.sst")))
        self.assertEqual([k for k, _ in expected], [k for k, _ in self.scan("streamed.sst")])
        for policy in POLICIES:
            _, out, err = self.run_tool("build", "sh_" + policy, "in.tsv", "--shards=3",
                                        "--memory=64K", "--sharding_policy=" + policy,
                                        "--allow_empty_shards", expect=0)
            self.assertIn("policy " + policy, out.decode())
            pattern = "sh_%s-*-of-00003" % policy
            # A set written without its empty shards is incomplete: read
            # only when asked for.
            incomplete = "receive no entry" in err
            flags = ["--allow_incomplete_set"] if incomplete else []
            self.assertEqual(sorted(expected), sorted(self.scan(pattern, *flags)))
            self.run_tool("verify", pattern, expect=1 if incomplete else 0)
        # Intermediate tables and their directories are gone.
        self.assertEqual([], os.listdir(self.path("tmp")))
        self.assertFalse([f for f in self.files() if "tmp" in f and f != "tmp"])

    def test_sorted_refuses_disorder_with_the_line_number(self):
        self.write_input("in.tsv", [(b"a", b"1"), (b"c", b"2"), (b"b", b"3"), (b"d", b"4")])
        status, _, err = self.run_tool("build", "t.sst", "in.tsv", "--sorted", expect=1)
        self.assertEqual("varotable: in.tsv:3: key b is smaller than the key c before it "
                         "(--sorted); nothing built\n", err)
        self.assertEqual(["in.tsv"], self.files())
        # Equal keys are in order.
        self.run_tool("build", "t.sst", "--sorted", stdin=b"a\t1\na\t2\n", expect=0)

    def test_empty_shards_are_named_and_fail_unless_allowed(self):
        self.write_input("in.tsv", [(b"1", b"a"), (b"2", b"b")])
        _, _, err = self.run_tool("build", "s", "in.tsv", "--shards=4",
                                  "--sharding_policy=DocIDSharding", expect=1)
        self.assertIn("2 of 4 shards would receive no entry (0, 3); nothing built", err)
        self.assertEqual(["in.tsv"], self.files())
        _, out, err = self.run_tool("build", "s", "in.tsv", "--shards=4",
                                    "--sharding_policy=DocIDSharding", "--allow_empty_shards",
                                    expect=0)
        self.assertIn("2 of 4 shards receive no entry and are not written: 0, 3", err)
        self.assertIn("2 entries in 2 shards", out.decode())
        self.assertEqual(["in.tsv", "s-00001-of-00004", "s-00002-of-00004"], self.files())

    def test_bad_options_and_input_leave_nothing(self):
        self.write_input("in.tsv", [(b"k%d" % i, b"v" * 100) for i in range(500)])
        for flags, status, message in [
                (["--memory=12Q"], 2, "--memory '12Q' is not a size"),
                (["--memory=0"], 2, "--memory '0' is not a size"),
                (["--shards=0"], 2, "--shards must be between 1 and 100000, not 0"),
                (["--shards=100001"], 2, "--shards must be between 1 and 100000, not 100001"),
                (["--shards=2", "--sharding_policy=Nope"], 2, "unknown --sharding_policy 'Nope'"),
        ]:
            _, _, err = self.run_tool("build", "t", "in.tsv", *flags, expect=status)
            self.assertIn(message, err)
            self.assertEqual(1, err.count("\n"), err)
        # A malformed line after the budget was passed: intermediate tables
        # had been written, and are gone.
        with open(self.path("in.tsv"), "ab") as f:
            f.write(b"no tab here\n")
        for flags in (["--memory=4K"], ["--memory=4K", "--shards=3"]):
            _, _, err = self.run_tool("build", "t", "in.tsv", *flags, expect=1)
            self.assertIn("in.tsv:501: malformed line", err)
            self.assertEqual(["in.tsv"], self.files())

    def test_progress_of_every_phase_on_a_terminal(self):
        entries = [(b"%09d" % ((i * 7919) % 10 ** 9), b"v" * 20) for i in range(150000)]
        self.write_input("in.tsv", entries)
        text = lines_of(entries).encode()
        # Fed in two parts: the line is redrawn after the pause, batches closed.
        status, shown = self.run_on_terminal(["build", "ext.sst", "--memory=1M"],
                                             [text[:len(text) // 2], text[len(text) // 2:]])
        self.assertEqual(0, status, shown)
        self.assertRegex(shown, rb"build: reading <stdin>: \d+ entries, .*/s, \d+ batches")
        self.assertRegex(shown, rb"build: sorting and merging \d+ batches into ext.sst: "
                                rb"\d+% \(65536 of 150000 entries\)")
        self.assertIn(b"ext.sst: 100% (150000 of 150000 entries)", shown)
        status, shown = self.run_on_terminal(["build", "set", "in.tsv", "--memory=1M",
                                              "--shards=3"])
        self.assertEqual(0, status, shown)
        self.assertRegex(shown, rb"into set: \d+% \(\d+ of 150000 entries\)")
        self.assertIn(b"100% (150000 of 150000 entries), 3 of 3 shards flushed", shown)
        status, shown = self.run_on_terminal(["merge", "m.sst", "set-*-of-00003"])
        self.assertEqual(0, status, shown)
        self.assertIn(b"merge: reading set-*-of-00003: 100% (150000 of 150000 entries)", shown)
        self.assertTrue(shown.endswith(b"\r\x1b[K"), shown)
        for out in ("ext.sst", "m.sst"):
            self.assertEqual(b"150000\n", self.run_tool("count", out, expect=0)[1])

    def test_interrupted_external_build_leaves_nothing(self):
        os.mkdir(self.path("tmp"))
        proc = subprocess.Popen([cli.TOOL, "build", "t.sst", "--memory=64K", "--tmp_dir=tmp"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=self.dir, env=cli.SANITIZER_ENV)
        chunk = lines_of([(b"k%07d" % (i * 7919 % 100003), b"v" * 100)
                          for i in range(2000)]).encode()
        deadline = time.time() + 60
        # Feeds input until an intermediate table exists, then interrupts.
        while time.time() < deadline:
            proc.stdin.write(chunk)
            proc.stdin.flush()
            private = [d for d in os.listdir(self.path("tmp")) if d.startswith(".varotable-tmp")]
            if private and os.listdir(os.path.join(self.path("tmp"), private[0])):
                break
        proc.send_signal(signal.SIGINT)
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        proc.wait(timeout=60)
        proc.stdout.close()
        proc.stderr.close()
        self.assertEqual(-signal.SIGINT, proc.returncode)
        self.assertEqual([], os.listdir(self.path("tmp")))
        self.assertEqual(["tmp"], self.files())


class TableSetTest(ScaleTestCase):
    def setUp(self):
        super().setUp()
        self.entries = numbered_entries(2000, 2)
        self.write_input("in.tsv", self.entries)
        self.run_tool("build", "set", "in.tsv", "--shards=4", expect=0)
        self.pattern = "set-*-of-00004"
        self.shards = ["set-%05d-of-00004" % i for i in range(4)]

    def test_reading_commands_read_the_set_as_one_table(self):
        expected = sorted(self.entries)
        for tables in (self.pattern, ",".join(self.shards), "set-0000[0-1]-of-00004,set-0000[23]*"):
            self.assertEqual(expected, sorted(self.scan(tables)))
            self.assertEqual([k for k, _ in expected], [k for k, _ in self.scan(tables)])
        self.assertEqual([k for k, _ in reversed(expected)],
                         [k for k, _ in self.scan(self.pattern, "--reverse")])
        middle = expected[1000][0].decode()
        self.assertEqual([k for k, _ in expected if k >= middle.encode()][:5],
                         [k for k, _ in self.scan(self.pattern, "--from=" + middle,
                                                  "--limit=5")])
        self.assertEqual([k for k, _ in reversed(expected) if k < middle.encode()][:5],
                         [k for k, _ in self.scan(self.pattern, "--to=" + middle, "--reverse",
                                                  "--limit=5")])
        key, value = self.entries[7]
        status, out, _ = self.run_tool("get", self.pattern, key.decode(), "nokey")
        self.assertEqual(1, status)
        self.assertEqual(b"%s\t%s\nnokey\n" % (key, dict(expected)[key]) if
                         [k for k, _ in expected].count(key) == 1 else out, out)
        _, out, _ = self.run_tool("count", self.pattern, expect=0)
        self.assertEqual(b"%d\n" % len(self.entries), out)
        _, out, _ = self.run_tool("info", self.pattern, expect=0)
        self.assertRegex(out.decode(), r"total \(4 tables\)\t%d\t" % len(self.entries))
        _, out, _ = self.run_tool("index", self.pattern, expect=0)
        self.assertTrue(out.decode().startswith("table\tblock\t"))
        self.assertIn("\nset-00003-of-00004\t0\t0\t", out.decode())
        _, out, _ = self.run_tool("meta", self.pattern, expect=0)
        self.assertIn(b"NumShard\t4\n", out)
        self.assertEqual(4, out.count(b"ShardID\t"))

    def test_get_opens_only_the_shards_it_needs(self):
        key = self.entries[0][0]
        _, out, _ = self.run_tool("get", self.pattern, key.decode(), expect=0)
        # Every other shard but the first (which gives the policy) is
        # damaged: the lookup never opens them.
        routed = [s for s in self.shards[1:] if key not in
                  [k for k, _ in self.scan(s)]]
        for shard in routed:
            with open(self.path(shard), "r+b") as f:
                f.truncate(10)
        _, again, _ = self.run_tool("get", self.pattern, key.decode(), expect=0)
        self.assertEqual(out, again)

    def test_set_verification_catches_moved_missing_and_foreign_shards(self):
        _, out, _ = self.run_tool("verify", self.pattern, expect=0)
        self.assertEqual(4, out.count(b": OK, "))
        # A missing shard.
        _, out, err = self.run_tool("verify", ",".join(self.shards[:3]), expect=1)
        self.assertRegex(out.decode(), r"set: shard 3 of 4 of set -?\d+ is missing\n")
        # A foreign shard: shard 2 of another build of the same input.
        self.run_tool("build", "other", "in.tsv", "--shards=4", expect=0)
        mixed = ",".join(self.shards[:2] + ["other-00002-of-00004", self.shards[3]])
        _, out, _ = self.run_tool("verify", mixed, expect=1)
        self.assertRegex(out.decode(), r"set: other-00002-of-00004: set id -?\d+ differs from "
                                       r"set -?\d+ of set-00000-of-00004")
        # A moved key: shard 1 rebuilt with its shard items and one key of shard 2.
        _, meta, _ = self.run_tool("meta", self.shards[1], expect=0)
        with open(self.path("meta.tsv"), "wb") as f:
            f.write(meta)
        moved = self.scan(self.shards[2])[0]
        self.write_input("moved.tsv", self.scan(self.shards[1]) + [moved])
        os.remove(self.path(self.shards[1]))
        self.run_tool("build", self.shards[1], "moved.tsv", "--meta_file=meta.tsv", expect=0)
        _, out, _ = self.run_tool("verify", self.pattern, expect=1)
        self.assertIn("set: set-00001-of-00004: key %s belongs in shard 2, not 1 "
                      "(1 misplaced keys in this shard)" % moved[0].decode(), out.decode())

    def test_sets_that_cannot_be_read(self):
        _, _, err = self.run_tool("count", "nothing-*", expect=1)
        self.assertEqual("varotable: pattern nothing-* matches no file\n", err)
        with open(self.path("junk"), "wb") as f:
            f.write(b"not a table")
        for command in ("scan", "count", "meta", "verify"):
            _, _, err = self.run_tool(command, self.pattern + ",junk", expect=1)
            self.assertIn("junk", err)
        _, _, err = self.run_tool("scan", self.pattern + ",missing", expect=1)
        self.assertIn("cannot open table missing: No such file or directory", err)


class MergeTest(ScaleTestCase):
    def test_merge_round_trips_through_every_codec(self):
        first, second = binary_entries(300, 3), binary_entries(300, 4)
        self.build("a.sst", first)
        self.build("b.sst", second + first[:10])
        expected = sorted(first + second + first[:10])
        for codec in cli.CODECS:
            out = "m_%s.sst" % codec
            self.run_tool("merge", out, "a.sst,b.sst", "--compression=" + codec,
                          "--block_size=512", expect=0)
            self.assertEqual(expected, self.scan(out))
            self.assertEqual(codec, self.info(self.path(out))["codec"].split()[0])
            # One input: recompressed back.
            self.run_tool("merge", "back.sst", out, "--compression=snappy", expect=0)
            self.assertEqual(expected, self.scan("back.sst"))
        self.run_tool("merge", "shards", "a.sst,b.sst", "--shards=2", expect=0)
        self.assertEqual(expected, sorted(self.scan("shards-*-of-00002")))
        self.run_tool("verify", "shards-*-of-00002", expect=0)

    def test_metadata_kept_when_inputs_agree(self):
        with open(self.path("m1"), "wb") as f:
            f.write(b"same\t1\ndiffer\tx\n")
        with open(self.path("m2"), "wb") as f:
            f.write(b"same\t1\ndiffer\ty\n")
        self.build("a.sst", [(b"a", b"1")], "--meta_file=" + self.path("m1"))
        self.build("b.sst", [(b"b", b"2")], "--meta_file=" + self.path("m2"))
        _, _, err = self.run_tool("merge", "m.sst", "a.sst,b.sst", expect=0)
        self.assertEqual("varotable: warning: metadata differ differs between the inputs; "
                         "dropped\n", err)
        _, out, _ = self.run_tool("meta", "m.sst", expect=0)
        self.assertEqual(b"same\t1\n", out)
        _, _, err = self.run_tool("merge", "a.sst", "a.sst,b.sst", expect=2)
        self.assertIn("the output a.sst is one of the inputs", err)


class JsonTest(ScaleTestCase):
    def test_json_documents(self):
        self.build("a.sst", [(b"k\x01", b"v"), (b"z", b"w")], "--block_size=1")
        self.build("b.sst", [(b"m", b"v")])

        def doc(*args, expect=0):
            _, out, _ = self.run_tool(*args, "--format=json", expect=expect)
            return json.loads(out.decode())

        info = doc("info", "a.sst,b.sst")
        self.assertEqual(["a.sst", "b.sst"], [t["path"] for t in info["tables"]])
        self.assertEqual({"tables": 2, "entries": 3, "data_blocks": 3},
                         {k: info["total"][k] for k in ("tables", "entries", "data_blocks")})
        self.assertEqual("z", info["tables"][0]["last_key"])
        self.assertEqual("snappy", info["tables"][1]["codec"])
        index = doc("index", "a.sst")
        self.assertEqual(["k\\x01", "z"],
                         [b["first_key"] for b in index["tables"][0]["blocks"]])
        self.assertEqual({"tables": 2, "entries": 3}, doc("count", "*.sst"))
        self.assertEqual({"path": "b.sst", "items": {}}, doc("meta", "b.sst")["tables"][0])
        verify = doc("verify", "a.sst")
        self.assertTrue(verify["ok"])
        self.assertEqual(2, verify["entries"])
        with open(self.path("a.sst"), "rb") as f:
            data = f.read()
        with open(self.path("bad.sst"), "wb") as f:
            f.write(data[:-10])
        verify = doc("verify", "a.sst,bad.sst", expect=1)
        self.assertFalse(verify["ok"])
        self.assertTrue(verify["tables"][1]["problems"])
        _, _, err = self.run_tool("merge", "m.sst", "a.sst", "--format=json", expect=2)
        self.assertIn("--format=json is for get, scan, info, index, meta, verify and count", err)


if __name__ == "__main__":
    cli.TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
