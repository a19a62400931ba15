// What the user reads first about Talvorn: a tool that keeps DOS behaviour
// (DOS names, CP437, DOS error numbers) on Linux.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

TEST(Wording, TheReadmeSaysWhatTalvornKeeps) {
    const std::string readme = testsupport::ReadFile(std::string(TALVORN_SOURCE_DIR) + "/README.md");
    const std::size_t intro = readme.find("## ");
    ASSERT_NE(intro, std::string::npos);
    EXPECT_NE(readme.substr(0, intro).find("Talvorn keeps DOS behaviour on Linux: DOS names"), std::string::npos)
        << "said before the first section";
}

}  // namespace
