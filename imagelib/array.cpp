#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "hooks.h"
#include "imagelib.h"

namespace {

// Every array lives until the process ends. Keeping each one reachable from here tells a
// leak checker that this is on purpose; the list itself is never destroyed, so it still
// holds them when the checker looks, after static destructors have run.
std::vector<void*>& live_blocks() {
  static auto* blocks = new std::vector<void*>;
  return *blocks;
}

void* allocate_or_fail(std::size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) {
    pm_error("out of memory allocating %zu bytes", bytes);
  }
  live_blocks().push_back(block);
  return block;
}

// Transparent huge pages are this large on x86-64 (and on arm64 with 4 KiB base pages).
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// A large block starts on a huge page boundary and spans whole huge pages, and the kernel is
// asked to back it with huge pages: filling a big picture then costs one page fault per
// 2 MiB instead of one per 4 KiB. The advice is only a hint, so its failure (a kernel
// without huge pages) changes nothing. The memory stays untouched, as with malloc.
void* allocate_samples_or_fail(std::size_t bytes) {
  if (bytes < huge_page_bytes) {
    return allocate_or_fail(bytes);
  }
  void* block = nullptr;
  if (bytes <= std::numeric_limits<std::size_t>::max() - huge_page_bytes) {
    std::size_t whole_pages = (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
    block = std::aligned_alloc(huge_page_bytes, whole_pages);
    if (block != nullptr) {
      madvise(block, whole_pages, MADV_HUGEPAGE);
    }
  }
  if (block == nullptr) {
    pm_error("out of memory allocating %zu bytes", bytes);
  }
  live_blocks().push_back(block);
  return block;
}

// True when a × b fits a size_t; asked by division, so nothing wraps on the way.
bool product_fits(std::size_t a, std::size_t b) {
  return a == 0 || b <= std::numeric_limits<std::size_t>::max() / a;
}

}  // namespace

void** pm_allocarray(int cols, int rows, std::size_t element_size) {
  if (cols < 0 || rows < 0) {
    pm_error("can't allocate an array of %d by %d", cols, rows);
  }
  auto width = static_cast<std::size_t>(cols);
  auto height = static_cast<std::size_t>(rows);
  if (!product_fits(width, element_size) || !product_fits(height, width * element_size) ||
      !product_fits(height, sizeof(void*))) {
    pm_error("can't allocate an array of %d by %d: too large", cols, rows);
  }
  std::size_t row_bytes = width * element_size;
  // A large block stays unmapped until it is written, so resident memory follows the rows
  // that are actually filled; nothing here touches the samples.
  auto* samples = static_cast<unsigned char*>(allocate_samples_or_fail(height * row_bytes));
  auto** table = static_cast<void**>(allocate_or_fail(height * sizeof(void*)));
  for (std::size_t row = 0; row < height; ++row) {
    table[row] = samples + row * row_bytes;
  }
  return table;
}

void pm_free_arrays() {
  for (void* block : live_blocks()) {
    std::free(block);
  }
  live_blocks().clear();
}
