// The checksums of the table keys.

#include "tables/TableKey.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quarnix {
namespace {

// Published XXH64 values (seed 0): the empty input, one short of a stripe,
// and exactly one stripe of 32 bytes.
TEST(TableKey, Xxh64GivesThePublishedValues) {
    const struct {
        std::string text;
        std::uint64_t hash;
    } cases[] = {
        {"", 0xef46db3751d8e999ULL},
        {"abc", 0x44bc2cf5ad770999ULL},
        {"123456789ABCDEF123456789ABCDEF12", 0xc5b09bebb8cd6667ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(Xxh64Of(c.text.data(), c.text.size()), c.hash) << c.text;
}

// Fed in pieces of any length, the hash is that of the whole.
TEST(TableKey, Xxh64OfPiecesIsThatOfTheWhole) {
    std::mt19937_64 rng(9);
    std::vector<unsigned char> bytes(300);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    for (std::size_t length : {0u, 7u, 31u, 32u, 33u, 100u, 300u}) {
        const std::uint64_t whole = Xxh64Of(bytes.data(), length);
        for (std::size_t cut = 0; cut <= length; ++cut) {
            const std::size_t second = (length - cut) / 3;
            Xxh64 hash;
            hash.Update(bytes.data(), cut);
            hash.Update(bytes.data() + cut, second);
            hash.Update(bytes.data() + cut + second, length - cut - second);
            ASSERT_EQ(hash.Digest(), whole) << length << " cut at " << cut;
        }
    }
    // And it sees a single changed bit anywhere.
    const std::uint64_t whole = Xxh64Of(bytes.data(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] ^= 0x10;
        EXPECT_NE(Xxh64Of(bytes.data(), bytes.size()), whole) << i;
        bytes[i] ^= 0x10;
    }
}

}  // namespace
}  // namespace quarnix
