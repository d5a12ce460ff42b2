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
  // calloc takes a large block straight from fresh, zeroed pages without writing them, so an
  // empty row table costs no memory until its entries are set.
  void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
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

// The shape of an array, kept for the rows that pm_setarrayrow sets later.
struct array_layout {
  void** table = nullptr;
  unsigned char* samples = nullptr;
  std::size_t row_bytes = 0;
  int rows = 0;
};

std::vector<array_layout>& empty_arrays() {
  static auto* arrays = new std::vector<array_layout>;
  return *arrays;
}

// Checks the size, then takes the sample block and a row table of null entries, neither of
// them touched.
array_layout allocate_array(int cols, int rows, std::size_t element_size) {
  if (cols < 0 || rows < 0) {
    pm_error("can't allocate an array of %d by %d", cols, rows);
  }
  auto width = static_cast<std::size_t>(cols);
  auto height = static_cast<std::size_t>(rows);
  if (!product_fits(width, element_size) || !product_fits(height, width * element_size) ||
      !product_fits(height, sizeof(void*))) {
    pm_error("can't allocate an array of %d by %d: too large", cols, rows);
  }
  array_layout layout;
  layout.row_bytes = width * element_size;
  layout.rows = rows;
  layout.samples = static_cast<unsigned char*>(allocate_samples_or_fail(height * layout.row_bytes));
  layout.table = static_cast<void**>(allocate_or_fail(height * sizeof(void*)));
  return layout;
}

}  // namespace

void** pm_allocarray(int cols, int rows, std::size_t element_size) {
  array_layout layout = allocate_array(cols, rows, element_size);
  for (int row = 0; row < rows; ++row) {
    layout.table[row] = layout.samples + static_cast<std::size_t>(row) * layout.row_bytes;
  }
  return layout.table;
}

void** pm_allocemptyarray(int cols, int rows, std::size_t element_size) {
  array_layout layout = allocate_array(cols, rows, element_size);
  empty_arrays().push_back(layout);
  return layout.table;
}

void* pm_setarrayrow(void** table, int row) {
  // The array being filled is nearly always the latest one.
  for (auto layout = empty_arrays().rbegin(); layout != empty_arrays().rend(); ++layout) {
    if (layout->table == table && row >= 0 && row < layout->rows) {
      table[row] = layout->samples + static_cast<std::size_t>(row) * layout->row_bytes;
      return table[row];
    }
  }
  pm_error("row %d is not in an array from pm_allocemptyarray", row);
}

void pm_free_arrays() {
  for (void* block : live_blocks()) {
    std::free(block);
  }
  live_blocks().clear();
  empty_arrays().clear();
}
