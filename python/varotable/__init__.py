"""Record tables from Python: sorted string tables used as arrays of byte
records, through the C interface of libvarotable.so.

    from varotable import RecordTable, RecordTableBuilder

    with RecordTableBuilder("/tmp/t.sst") as builder:
        builder.append(b"hello")
    with RecordTable("/tmp/t.sst") as table:
        assert table[0] == b"hello"

The library is found through the environment variable VAROTABLE_LIBRARY, the
build directory of this source tree, or the system library path. Failures
raise VaroTableError carrying the library's message.
"""

from varotable._errors import VaroTableError
from varotable.builder import CODECS, RecordTableBuilder
from varotable.table import RecordTable

__all__ = ["CODECS", "RecordTable", "RecordTableBuilder", "VaroTableError"]
