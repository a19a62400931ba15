// The report run's own policy, by type: what it reads and what it counts,
// kept in report/ rather than in the walker table's rows.
#include "report/count_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/walker_table.h"

namespace {

// Every type the run reads is a row of the table, and of the rows only the
// five formats of the report are read; only ZIP's central records of
// methods 0 to 8 count. A row added for the lister is read by no rule.
TEST(CountPolicy, ReadsTheFiveFormatsAndCountsZipCentralRecords) {
    std::string read;
    for (const WalkerRow* row : WalkerTable) {
        const RunPolicy policy = RunPolicyOf(row->Type);
        if (policy.Reads) read += std::string(read.empty() ? "" : " ") + row->Name;
        const bool zip = std::string(row->Name) == "ZIP";
        EXPECT_EQ(policy.Counts.Record, zip ? kRecordCentral : kRecordNone) << row->Name;
        if (zip) {
            EXPECT_EQ(policy.Counts.LastMethod, 8);
        }
    }
    EXPECT_EQ(read, "ZIP ARC ZOO LZH DWC");
    for (int type = 0; type < 256; ++type)
        if (RunPolicyOf(static_cast<ArchiveType>(type)).Reads) {
            EXPECT_NE(FindWalker(static_cast<ArchiveType>(type)), nullptr) << type;
        }
    EXPECT_FALSE(RunPolicyOf(kTypeNone).Reads);
    EXPECT_FALSE(RunPolicyOf(kTypeNoMemory).Reads);
}

}  // namespace
