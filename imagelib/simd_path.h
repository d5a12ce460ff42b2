#pragma once

// Which of the library's code paths runs where it has two: code for processors with AVX2, or
// portable code that any processor runs and that gives the same results.

enum class simd_path { portable, avx2 };

// The path in force: the fastest that the processor runs, unless the environment variable that
// the program names reads "scalar". Chosen at the first use, once the program has named its
// variable; pm_choose_simd and pm_set_portable_code choose again.
simd_path& simd_path_in_force();
