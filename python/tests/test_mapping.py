"""The public face of the key/value tables: the Mapping protocol, ranges by
prefix, the exceptions' attributes, the codec check shared by every
builder, and the compiled module with its ctypes fallback."""

import collections.abc
import errno
import os
import pickle
import threading

import pytest

from varotable import (CorruptTable, InvalidArgument, MergedTable, RecordTableBuilder,
                       ShardedTableBuilder, Table, TableBuilder, TableIOError, TableNotFound,
                       VaroTableError)
from varotable import kv_table

from test_table import build

PREFIX_KEYS = sorted([b"", b"a", b"ab", b"ab\x00", b"ab\xff", b"ab\xff\xff", b"abc", b"ac",
                      b"b", b"\xff", b"\xff\xff", b"\xff\xff\x00"])


@pytest.fixture(params=["table", "merged"])
def mapping(request, workdir):
    """A Table or a MergedTable (over two tables) holding PREFIX_KEYS, each
    key's value being "v" and the key reversed."""
    entries = [(key, b"v" + key[::-1]) for key in PREFIX_KEYS]
    if request.param == "table":
        table = Table(build(os.path.join(workdir, "t.sst"), entries))
    else:
        paths = [build(os.path.join(workdir, "p%d.sst" % part), entries[part::2])
                 for part in range(2)]
        table = MergedTable(paths)
    with table:
        yield table


def test_tables_are_mappings(mapping):
    assert isinstance(mapping, collections.abc.Mapping)
    assert issubclass(MergedTable, collections.abc.Mapping)
    assert len(mapping) == len(PREFIX_KEYS)
    assert list(mapping) == PREFIX_KEYS
    assert list(mapping.keys()) == PREFIX_KEYS
    assert list(mapping.values()) == [b"v" + key[::-1] for key in PREFIX_KEYS]
    assert dict(mapping) == {key: b"v" + key[::-1] for key in PREFIX_KEYS}
    assert mapping[b"abc"] == b"vcba" and mapping["abc"] == b"vcba"
    assert b"ab\x00" in mapping and b"abd" not in mapping
    with pytest.raises(KeyError) as info:
        mapping[b"abd"]
    assert info.value.args == (b"abd",)
    assert mapping.get(b"abd") is None and mapping.get(b"abd", 7) == 7
    assert mapping.get(b"") == b"v"


@pytest.mark.parametrize("prefix", [b"", b"a", b"ab", b"ab\xff", b"\xff", b"\xff\xff", b"z",
                                    "ab"])
@pytest.mark.parametrize("reverse", [False, True])
def test_items_by_prefix(mapping, prefix, reverse):
    wanted = prefix.encode() if isinstance(prefix, str) else prefix
    expected = [(key, b"v" + key[::-1]) for key in PREFIX_KEYS if key.startswith(wanted)]
    if reverse:
        expected.reverse()
    assert list(mapping.items(prefix=prefix, reverse=reverse)) == expected
    assert list(mapping.keys(prefix=prefix, reverse=reverse)) == [k for k, _ in expected]
    assert list(mapping.values(prefix=prefix, reverse=reverse)) == [v for _, v in expected]


def test_prefix_within_a_range(mapping):
    # The prefix narrows start/stop and never widens them.
    assert list(mapping.keys(start=b"ab\x01", prefix=b"ab")) == [
        b"abc", b"ab\xff", b"ab\xff\xff"]
    assert list(mapping.keys(stop=b"abc", prefix=b"ab")) == [b"ab", b"ab\x00"]
    assert list(mapping.keys(start=b"b", prefix=b"a")) == []


def test_table_not_found_is_a_file_not_found_error(workdir):
    missing = os.path.join(workdir, "missing.sst")
    present = build(os.path.join(workdir, "t.sst"), [(b"k", b"v")])
    for open_missing in (lambda: Table(missing), lambda: MergedTable([present, missing])):
        with pytest.raises(FileNotFoundError) as info:
            open_missing()
        error = info.value
        assert isinstance(error, TableNotFound)
        assert error.errno == errno.ENOENT and error.filename == missing
        assert str(error).startswith("cannot open") and missing in str(error)
        copy = pickle.loads(pickle.dumps(error))
        assert (type(copy), str(copy), copy.filename) == (TableNotFound, str(error), missing)
    # The system's own number, not always ENOENT: a path through a file.
    with pytest.raises(TableNotFound) as info:
        Table(os.path.join(present, "t.sst"))
    assert info.value.errno == errno.ENOTDIR


def test_io_errors_carry_the_systems_errno(workdir):
    # A directory is not a table: the system says why (EISDIR), as an
    # OSError would; damage is no system error, so it has no errno.
    for open_dir in (lambda: Table(workdir), lambda: Table(workdir, in_memory=True),
                     lambda: MergedTable([workdir])):
        with pytest.raises(TableIOError) as info:
            open_dir()
        error = info.value
        assert isinstance(error, OSError)
        assert (error.errno, error.filename) == (errno.EISDIR, workdir)
        assert str(error).startswith("cannot open") and workdir in str(error)
        copy = pickle.loads(pickle.dumps(error))
        assert (type(copy), str(copy), copy.errno, copy.filename) == (
            TableIOError, str(error), errno.EISDIR, workdir)
    garbage = os.path.join(workdir, "garbage.sst")
    with open(garbage, "wb") as f:
        f.write(b"x" * 4096)
    with pytest.raises(CorruptTable) as info:
        Table(garbage)
    assert getattr(info.value, "errno", None) is None
    # A build whose directory is missing fails at the system's word.
    builder = TableBuilder(os.path.join(workdir, "no", "such", "t.sst"))
    builder.add(b"k", b"v")
    with pytest.raises(TableIOError) as info:
        builder.build()
    assert info.value.errno == errno.ENOENT


def test_unknown_codec_has_one_error_in_every_builder(workdir):
    path = os.path.join(workdir, "out")
    builders = [lambda codec: TableBuilder(path, codec=codec),
                lambda codec: TableBuilder(path, codec=codec, sorted=True),
                lambda codec: TableBuilder(path, codec=codec, memory=1 << 20),
                lambda codec: ShardedTableBuilder(path, 2, codec=codec),
                lambda codec: RecordTableBuilder(path, codec=codec)]
    for make in builders:
        with pytest.raises(InvalidArgument) as info:
            make("brotli")
        assert str(info.value) == ("unknown compression codec: brotli (expected snappy, lzo,"
                                   " zlib, gzip or none)")
        with pytest.raises(TypeError):
            make(None)
        for name in ("SNAPPY", "kSnappy", "none"):  # short names in any case, library names
            make(name).discard()
    assert os.listdir(workdir) == []


def test_compiled_module_is_used_when_built():
    # The build sets VAROTABLE_EXPECT_NATIVE when it built varotable._native
    # for this python3; VAROTABLE_NATIVE=0 asks for ctypes alone.
    expected = os.environ.get("VAROTABLE_EXPECT_NATIVE") == "1"
    if os.environ.get("VAROTABLE_NATIVE") == "0":
        expected = False
    elif not expected:
        pytest.skip("varotable._native was not built for this python3")
    assert kv_table.native_calls() == expected


@pytest.mark.parametrize("in_memory", [False, True])
def test_lookups_of_every_kind_of_key(workdir, in_memory):
    large = b"L" * (200 * 1024)  # larger than any lookup buffer
    path = build(os.path.join(workdir, "t.sst"), [(b"big", large), (b"k", b"v"),
                                                 ("ключ".encode(), b"u")])
    with Table(path, in_memory=in_memory) as table:
        assert table.get(b"big") == large and table[b"big"] == large
        assert table.get(bytearray(b"k")) == b"v" and table.get(memoryview(b"k")) == b"v"
        assert table.get("ключ") == b"u"
        with pytest.raises(TypeError):
            table.get(5)
        assert table.get(b"absent", default=b"d") == b"d"


def test_close_waits_for_lookups_in_other_threads(workdir):
    path = build(os.path.join(workdir, "t.sst"), [(b"%05d" % i, b"v") for i in range(2000)])
    table = Table(path)
    failures = []

    def reader():
        try:
            while True:
                table.get(b"00007")
                table.get(b"absent")
        except ValueError:
            return  # the table closed under the loop
        except Exception as e:  # noqa: BLE001 (anything else is the failure)
            failures.append(e)

    threads = [threading.Thread(target=reader) for _ in range(3)]
    for thread in threads:
        thread.start()
    table.close()
    for thread in threads:
        thread.join()
    assert failures == []
    with pytest.raises(ValueError):
        table.get(b"00007")
    assert isinstance(TableNotFound("x"), VaroTableError)
