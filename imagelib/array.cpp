// Huge pages are Linux's; elsewhere, or built with IMAGELIB_HUGE_PAGES off (to time what they
// gain, or as on any other system), a large block is taken like any.
#if defined(__linux__) && defined(IMAGELIB_HUGE_PAGES)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "hooks.h"
#include "pm_frame.h"
#include "pm_grid.h"

namespace {

// The samples are left as they are: a large block comes from fresh pages that cost no memory
// until its rows are written, and a face's 48 KB isn't zeroed for nothing, which took a
// twentieth of its conversion.
void* allocate_or_fail(std::size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) {
    pm_error("out of memory allocating %zu bytes", bytes);
  }
  return block;
}

#if defined(__linux__) && defined(IMAGELIB_HUGE_PAGES)
// Transparent huge pages are this large on x86-64 (and on arm64 with 4 KiB base pages).
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// A large block starts on a huge page boundary and spans whole huge pages, and the kernel is
// asked to back it with huge pages: filling a big picture then costs one page fault per
// 2 MiB instead of one per 4 KiB, which takes a third off the time of a picture of 1000×1000
// or more. The advice is only a hint, so its failure (a kernel without huge pages) changes
// nothing. The memory stays untouched, as with malloc.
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
  return block;
}
#else
void* allocate_samples_or_fail(std::size_t bytes) {
  return allocate_or_fail(bytes);
}
#endif

// True when a × b fits a size_t; asked by division, so nothing wraps on the way.
bool product_fits(std::size_t a, std::size_t b) {
  return a == 0 || b <= std::numeric_limits<std::size_t>::max() / a;
}

// Checks the size, then takes the sample block and a row table of null entries, neither of
// them touched. The table is taken second, so that a failure leaves nothing behind but the
// block, which the caller's array does not yet hold: it is freed here.
pm_sample_grid allocate_array(int cols, int rows) {
  pm_checkarraysize(cols, rows, sizeof(pm_gray));
  auto width = static_cast<std::size_t>(cols);
  auto height = static_cast<std::size_t>(rows);
  pm_sample_grid array;
  array.cols = cols;
  array.height = rows;
  array.block = static_cast<pm_gray*>(allocate_samples_or_fail(height * width * sizeof(pm_gray)));
  void* table = std::calloc(height == 0 ? 1 : height, sizeof(pm_gray*));
  if (table == nullptr) {
    std::free(array.block);
    pm_error("out of memory allocating %zu bytes", height * sizeof(pm_gray*));
  }
  array.rows = static_cast<pm_gray**>(table);
  return array;
}

}  // namespace

void pm_checkarraysize(int cols, int rows, std::size_t element_size) {
  if (cols < 0 || rows < 0) {
    pm_error("can't allocate an array of %d by %d", cols, rows);
  }
  auto width = static_cast<std::size_t>(cols);
  auto height = static_cast<std::size_t>(rows);
  if (!product_fits(width, element_size) || !product_fits(height, width * element_size) ||
      !product_fits(height, sizeof(void*))) {
    pm_error("can't allocate an array of %d by %d: too large", cols, rows);
  }
}

pm_sample_grid pm_allocarray(int cols, int rows) {
  pm_sample_grid array = allocate_array(cols, rows);
  for (int row = 0; row < rows; ++row) {
    pm_setarrayrow(array, row);
  }
  return array;
}

pm_sample_grid pm_allocemptyarray(int cols, int rows) {
  return allocate_array(cols, rows);
}

pm_gray* pm_setarrayrow(pm_sample_grid& array, int row) {
  if (row < 0 || row >= array.height) {
    pm_error("row %d is not in an array of %d rows", row, array.height);
  }
  auto index = static_cast<std::size_t>(row);
  array.rows[index] = array.block + index * static_cast<std::size_t>(array.cols);
  return array.rows[index];
}

void pm_freearray(pm_sample_grid& array) {
  std::free(array.rows);
  std::free(array.block);
  array = pm_sample_grid{};
}
