// file::Compression_Codec holds the codec numbers of the table format. The
// number is chosen by the build options, stored in every table's trailer and
// names the algorithm that compresses each data block of that table.
//
// The values are part of the file format: never renumber them.
#ifndef FILE_SSTABLE_PUBLIC_COMPRESSION_CODEC_H_
#define FILE_SSTABLE_PUBLIC_COMPRESSION_CODEC_H_

namespace file {

class Compression_Codec {
 public:
  enum CompressionCodec {
    kLzo = 0,         // "lzo"
    kZlib = 1,        // "zlib"
    kUnCompress = 2,  // blocks stored as they are
    kGzip = 3,        // "gzip"
    kSnappy = 4,      // "snappy"
    kUnknown = 5,     // not a codec; every valid number is below it
  };
};

}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_COMPRESSION_CODEC_H_
