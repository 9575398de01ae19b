#include <gtest/gtest.h>

#include "crypto/tagged_hash.hpp"

TEST(TaggedHash, Placeholder) { EXPECT_EQ(vesk::tagged_hash("x", {}).size(), 32u); }
