#include "sha256.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "test_support.h"

// The digests come from Python's hashlib; the lengths are those around the padding's edges:
// the length field fits in the last block up to 55 bytes, takes a block of its own from 56.

namespace {

struct digest_case {
  std::string name;
  std::string bytes;
  std::string digest;
};

void PrintTo(const digest_case& row, std::ostream* out) {
  *out << row.name;
}

const std::vector<digest_case> digest_cases = {
    {"empty", "", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
    {"abc", "abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
    {"length_in_the_last_block", std::string(55, 'a'),
     "n0OQ+NMMLdkuyfCVtl4rmumwqSWlJY4kHJ8ekQ9zQxg="},
    {"length_in_a_block_of_its_own", std::string(56, 'a'),
     "s1Q5pKxvCUi21vnjxq8PX1kM4g8b3nCQ73lwaG7Gc4o="},
    {"one_short_of_a_block", std::string(63, 'a'), "fT50oF19sVvOStnsBljqmOPwbu7PFrTG//LaRX3cLzQ="},
    {"one_block", std::string(64, 'a'), "/+BU/nrgy23GXDr5th1SCfQ5hR20PQulmXM33xVGaOs="},
    {"second_block_length_fits", std::string(119, 'a'),
     "MeulHDE6XAgiat8Y1KNZz9/Y0ugWsT9K+VL36mWE3Ps="},
    {"second_block_length_apart", std::string(120, 'a'),
     "Lz0zVDLHC1gK8Ojhs2dKfAINaDql9zqq7f3FWvkEwhw="},
    {"many_blocks", std::string(1000, 'a'), "Qe3s5C1j6Nm/UVqbppMuHCDLyfWl0TRkWttdsblzfqM="},
};

class sha256 : public testing::TestWithParam<digest_case> {};

TEST_P(sha256, in_base64) {
  EXPECT_EQ(sha256_base64(GetParam().bytes), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(cases, sha256, testing::ValuesIn(digest_cases), name_of_row{});

}  // namespace
