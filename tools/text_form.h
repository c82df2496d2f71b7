// The tool's names for the library's text forms of entries (see
// file/sstable/internal/text_form.h, the one implementation, which the
// distributed build's readers use too).
#ifndef TOOLS_TEXT_FORM_H_
#define TOOLS_TEXT_FORM_H_

#include "file/sstable/internal/text_form.h"

namespace varotable {

using file::sstable::DecodeField;
using file::sstable::DecodeLine;
using file::sstable::DecodeLineInPlace;
using file::sstable::EncodeField;
using file::sstable::EncodeLine;
using file::sstable::kEscaped;
using file::sstable::kHex;
using file::sstable::ParseTextFormat;
using file::sstable::TextFormat;

}  // namespace varotable

#endif  // TOOLS_TEXT_FORM_H_
