#include "checks.h"

#ifdef IMAGELIB_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

// libdeflate picks carry-less multiplication and vector code for the processor it runs on:
// writing 96x128 faces as PNG, the checks took 78 K instructions a face through zlib and 7 K
// through libdeflate. zlib's are the fallback where libdeflate is missing.
// Both take a null pointer as asking for the check's first value, so no bytes pass none.

std::uint32_t crc32_update(std::uint32_t check, const unsigned char* bytes, std::size_t count) {
  if (count == 0) {
    return check;
  }
#ifdef IMAGELIB_LIBDEFLATE
  return libdeflate_crc32(check, bytes, count);
#else
  return static_cast<std::uint32_t>(crc32_z(check, bytes, count));
#endif
}

std::uint32_t adler32_update(std::uint32_t check, const unsigned char* bytes, std::size_t count) {
  if (count == 0) {
    return check;
  }
#ifdef IMAGELIB_LIBDEFLATE
  return libdeflate_adler32(check, bytes, count);
#else
  return static_cast<std::uint32_t>(adler32_z(check, bytes, count));
#endif
}
