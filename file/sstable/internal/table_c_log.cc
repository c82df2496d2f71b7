// The log routing of the C interface (file/sstable/public/table_c.h): a thin
// layer over the log sink of base/logging.
#include "base/flags.h"
#include "base/logging.h"
#include "file/sstable/public/table_c.h"

DECLARE_int32(v);

namespace {

// The caller's callback and its argument. Read only by Forward, which the
// logging code calls under its sink lock; written before the sink is set.
struct Callback {
  varotable_log_fn fn;
  void* arg;
};

void Forward(void* arg, int severity, const char* file, int line, const char* text) {
  const Callback* callback = static_cast<const Callback*>(arg);
  callback->fn(callback->arg, severity, file, line, text);
}

}  // namespace

extern "C" {

void varotable_set_log_callback(varotable_log_fn fn, void* arg) {
  // Two slots used in turn: the sink in use keeps its slot until SetLogSink
  // has switched to the other one, so a line being delivered never sees a
  // half-written callback. Setting callbacks from two threads at once is
  // the caller's race, as the header says.
  static Callback slots[2];
  static int next = 0;
  if (fn == NULL) {
    logging::SetLogSink(NULL, NULL);
    return;
  }
  Callback* slot = &slots[next];
  next = 1 - next;
  slot->fn = fn;
  slot->arg = arg;
  logging::SetLogSink(&Forward, slot);
}

void varotable_set_log_level(int level) {
  if (level < 0) {
    FLAGS_v = -level;
    level = VAROTABLE_LOG_INFO;
  }
  if (level > VAROTABLE_LOG_FATAL) level = VAROTABLE_LOG_FATAL;
  logging::SetMinLogLevel(level);
}

}  // extern "C"
