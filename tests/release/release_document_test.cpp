#include <gtest/gtest.h>

#include "release/release_document.h"

namespace tarnivel {
namespace {

TEST(ReleaseVersion, Placeholder) { EXPECT_TRUE(parse_release_version("1.0")); }

}  // namespace
}  // namespace tarnivel
