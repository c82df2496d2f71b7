#include "base/debug_util.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/safe_strerror_posix.h"

namespace {

// Longest function name kept for one frame, terminator included.
const size_t kSymbolBufferSize = 1024;

// A read-only mapping of one ELF object's file, used to look up symbols that
// the dynamic symbol table does not export (static functions, functions of
// an executable linked without -rdynamic). Every offset and size read from
// the file is checked against the mapping before use.
class ElfImage {
 public:
  explicit ElfImage(const char* path) : base_(NULL), size_(0) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(Elf64_Ehdr))) {
      void* p = mmap(NULL, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        base_ = static_cast<const char*>(p);
        size_ = st.st_size;
      }
    }
    close(fd);
  }
  ~ElfImage() {
    if (base_ != NULL) munmap(const_cast<char*>(base_), size_);
  }

  // Finds the function symbol whose range holds the file-relative address
  // and returns its (mangled) name, or null.
  const char* FindFunction(uint64_t addr) const {
    if (base_ == NULL || memcmp(base_, ELFMAG, SELFMAG) != 0 ||
        base_[EI_CLASS] != ELFCLASS64) {
      return NULL;
    }
    const Elf64_Ehdr* eh = reinterpret_cast<const Elf64_Ehdr*>(base_);
    if (eh->e_shentsize != sizeof(Elf64_Shdr) ||
        !InRange(eh->e_shoff, static_cast<uint64_t>(eh->e_shnum) * sizeof(Elf64_Shdr))) {
      return NULL;
    }
    const Elf64_Shdr* sh = reinterpret_cast<const Elf64_Shdr*>(base_ + eh->e_shoff);
    // Prefer the full table; the dynamic one is a subset.
    const char* found = FindIn(sh, eh->e_shnum, SHT_SYMTAB, addr);
    return found != NULL ? found : FindIn(sh, eh->e_shnum, SHT_DYNSYM, addr);
  }

 private:
  bool InRange(uint64_t off, uint64_t len) const {
    return off <= size_ && len <= size_ - off;
  }

  const char* FindIn(const Elf64_Shdr* sh, int shnum, uint32_t type, uint64_t addr) const {
    for (int i = 0; i < shnum; ++i) {
      if (sh[i].sh_type != type || sh[i].sh_entsize != sizeof(Elf64_Sym)) continue;
      if (sh[i].sh_link >= static_cast<uint32_t>(shnum)) continue;
      const Elf64_Shdr& strtab = sh[sh[i].sh_link];
      if (!InRange(sh[i].sh_offset, sh[i].sh_size) ||
          !InRange(strtab.sh_offset, strtab.sh_size)) {
        continue;
      }
      const Elf64_Sym* syms = reinterpret_cast<const Elf64_Sym*>(base_ + sh[i].sh_offset);
      const size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
      for (size_t j = 0; j < count; ++j) {
        const Elf64_Sym& s = syms[j];
        if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_shndx == SHN_UNDEF) continue;
        if (addr < s.st_value || addr - s.st_value >= (s.st_size ? s.st_size : 1)) continue;
        if (s.st_name >= strtab.sh_size) continue;
        const char* name = base_ + strtab.sh_offset + s.st_name;
        // The name must end inside its string table.
        if (memchr(name, '\0', strtab.sh_size - s.st_name) == NULL) continue;
        return name;
      }
    }
    return NULL;
  }

  const char* base_;
  size_t size_;

  ElfImage(const ElfImage&) = delete;
  void operator=(const ElfImage&) = delete;
};

// Resolves addresses to demangled function names, keeping each object file
// mapped for the length of one trace.
class Symbolizer {
 public:
  ~Symbolizer() {
    for (auto& it : images_) delete it.second;
  }

  // Writes the demangled name of the function containing pc into buf (at most
  // len - 1 bytes). Returns false when no name is found.
  bool Symbolize(const void* pc, char* buf, size_t len) {
    Dl_info info;
    struct link_map* map = NULL;
    if (dladdr1(pc, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
      return false;
    }
    const char* name = info.dli_sname;
    if (name == NULL && map != NULL && map->l_name != NULL) {
      // The link map names the main program "", so it is read through
      // /proc/self/exe.
      const char* path = map->l_name[0] != '\0' ? map->l_name : "/proc/self/exe";
      ElfImage*& image = images_[path];
      if (image == NULL) image = new ElfImage(path);
      name = image->FindFunction(reinterpret_cast<uintptr_t>(pc) - map->l_addr);
    }
    if (name == NULL || name[0] == '\0') return false;
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, NULL, NULL, &status);
    const char* text = (status == 0 && demangled != NULL) ? demangled : name;
    snprintf(buf, len, "%s", text);
    free(demangled);
    return true;
  }

 private:
  std::map<std::string, ElfImage*> images_;
};

// Formats every frame: "name [address]" when resolved, "address" otherwise.
// Returns whether at least one frame was resolved.
bool FormatFrames(void* const* trace, int count, std::vector<std::string>* frames) {
  Symbolizer symbolizer;
  bool any_resolved = false;
  char name[kSymbolBufferSize];
  char line[kSymbolBufferSize + 32];
  for (int i = 0; i < count; ++i) {
    // A return address points after the call; one byte back lies inside it.
    const void* pc = static_cast<const char*>(trace[i]) - 1;
    if (symbolizer.Symbolize(pc, name, sizeof(name))) {
      snprintf(line, sizeof(line), "%s [%p]", name, trace[i]);
      any_resolved = true;
    } else {
      snprintf(line, sizeof(line), "%p", trace[i]);
    }
    frames->push_back(line);
  }
  return any_resolved;
}

}  // namespace

StackTrace::StackTrace() {
  count_ = backtrace(trace_, MAX_TRACES);
  if (count_ < 0) count_ = 0;
}

const void* const* StackTrace::Addresses(size_t* count) {
  *count = count_;
  return count_ > 0 ? trace_ : NULL;
}

void StackTrace::PrintBacktrace() {
  fflush(stderr);
  std::vector<std::string> frames;
  FormatFrames(trace_, count_, &frames);
  for (size_t i = 0; i < frames.size(); ++i) {
    fprintf(stderr, "\t%s\n", frames[i].c_str());
  }
  fflush(stderr);
}

void StackTrace::OutputToStream(std::ostream* os) {
  std::vector<std::string> frames;
  const int saved_errno = errno;
  if (FormatFrames(trace_, count_, &frames)) {
    (*os) << "Backtrace:\n";
  } else {
    (*os) << "Unable get symbols for backtrace (" << safe_strerror(saved_errno)
          << "). Dumping raw addresses in trace:\n";
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    (*os) << "\t" << frames[i] << "\n";
  }
}

bool DebugUtil::SpawnDebuggerOnProcess(unsigned process_id) {
  NOTIMPLEMENTED();
  return false;
}

bool DebugUtil::WaitForDebugger(int wait_seconds, bool silent) {
  for (int i = 0; i < wait_seconds * 10; ++i) {
    if (BeingDebugged()) {
      if (!silent) BreakDebugger();
      return true;
    }
    struct timespec delay = {0, 100 * 1000 * 1000};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
  }
  return false;
}

bool DebugUtil::BeingDebugged() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t num_read;
  do {
    num_read = read(fd, buf, sizeof(buf));
  } while (num_read < 0 && errno == EINTR);
  int close_result;
  do {
    close_result = close(fd);
  } while (close_result < 0 && errno == EINTR);
  if (close_result < 0 || num_read <= 0) return false;

  static const char kTracer[] = "TracerPid:\t";
  const size_t tracer_len = sizeof(kTracer) - 1;
  const std::string status(buf, num_read);
  const size_t pos = status.find(kTracer);
  if (pos == std::string::npos) return false;
  const size_t pid_pos = pos + tracer_len;
  return pid_pos < status.size() && status[pid_pos] != '0';
}

void DebugUtil::BreakDebugger() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("int3");
#else
  raise(SIGTRAP);
#endif
}
