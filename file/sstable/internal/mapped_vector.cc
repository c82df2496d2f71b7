#include "file/sstable/internal/mapped_vector.h"

#include <sys/mman.h>
#include <unistd.h>

#include "base/logging.h"

namespace file {
namespace sstable {

namespace {
const size_t kHugePageSize = 2 << 20;
}  // namespace

MappedBytes::~MappedBytes() {
  if (data_ != nullptr) munmap(data_, capacity_);
}

void MappedBytes::Grow(size_t min_capacity) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t capacity = capacity_ == 0 ? 16 * page : capacity_ * 2;
  if (capacity < min_capacity) capacity = (min_capacity + page - 1) / page * page;
  void* p;
  if (data_ == nullptr) {
    p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    // The kernel moves the page mappings; no byte is copied.
    p = mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  }
  CHECK(p != MAP_FAILED) << "cannot map " << capacity << " bytes";
  // Only a hint (kept by later remaps): huge pages take one page fault per
  // 2 MiB instead of one per 4 KiB, which is most of the cost of filling
  // fresh memory.
  if (capacity >= kHugePageSize) madvise(p, capacity, MADV_HUGEPAGE);
  data_ = static_cast<char*>(p);
  capacity_ = capacity;
}

}  // namespace sstable
}  // namespace file
