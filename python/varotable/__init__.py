"""Sorted string tables from Python, through the C interface of
libvarotable.so.

Key/value tables:

    from varotable import Table, TableBuilder

    with TableBuilder("/tmp/t.sst") as builder:
        builder.add(b"key", b"value")
    with Table("/tmp/t.sst") as table:
        assert table[b"key"] == b"value"

Record tables (records addressed by index):

    from varotable import RecordTable, RecordTableBuilder

    with RecordTableBuilder("/tmp/r.sst") as builder:
        builder.append(b"hello")
    with RecordTable("/tmp/r.sst") as table:
        assert table[0] == b"hello"

The library is found through the environment variable VAROTABLE_LIBRARY,
the build directory of this source tree, the installation prefix this
package was installed into, or the system library path. Failures raise
VaroTableError subclasses carrying the library's message.
"""

from varotable._errors import (CorruptTable, InvalidArgument, NotSupported, TableIOError,
                               TableNotFound, VaroTableError)
from varotable._build_options import CODECS
from varotable.kv_builder import ShardedTableBuilder, TableBuilder, shard_of
from varotable.kv_table import IncompleteSetWarning, MergedTable, Table
from varotable.record_builder import RecordTableBuilder
from varotable.record_table import RecordTable

__all__ = [
    "CODECS", "CorruptTable", "IncompleteSetWarning", "InvalidArgument", "MergedTable",
    "NotSupported", "RecordTable", "RecordTableBuilder", "ShardedTableBuilder", "Table",
    "TableBuilder", "TableIOError", "TableNotFound", "VaroTableError", "shard_of", "version",
]


def version() -> str:
    """The version of the loaded library, "MAJOR.MINOR.PATCH"."""
    from varotable import _lib
    return _lib.lib.varotable_version().decode("ascii")
