// Runs a fuzz target over saved inputs without the fuzzer, so any compiler can build it and
// CTest can replay the corpus and every regression input. Arguments are files or
// directories (each file in them, in name order). A finding aborts the run.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void replay_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "can't open %s\n", path.c_str());
    std::exit(2);
  }
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  // CTest shows a run that can't use the decoder it is named for as skipped.
  if (std::string unmet = unmet_decoder_request(); !unmet.empty()) {
    std::printf("skipped: %s\n", unmet.c_str());
    return 0;
  }
  int replayed = 0;
  for (int index = 1; index < argc; ++index) {
    std::filesystem::path argument = argv[index];
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argument)) {
      for (const auto& entry : std::filesystem::directory_iterator(argument)) {
        if (entry.is_regular_file() && entry.path().filename() != ".gitkeep") {
          files.push_back(entry.path());
        }
      }
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(argument);
    }
    for (const auto& path : files) {
      std::fprintf(stderr, "replay %s\n", path.c_str());
      replay_file(path);
      ++replayed;
    }
  }
  std::printf("replayed %d inputs\n", replayed);
  return 0;
}
