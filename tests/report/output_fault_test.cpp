// Write failures of the run's own outputs, made by the host rather than by a
// hook in the program: the real program runs with a file-size limit
// (RLIMIT_FSIZE, SIGXFSZ ignored) set at the end of each line in turn, so the
// write of the next line fails with EFBIG, as on a full disk. The other
// output is a link to /dev/null, which no file-size limit touches. Every such
// failure must end the run with exit code 101 and leave yesterday's file
// exactly as it was, with no temporary file beside it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

constexpr const char* kPrlimit = "/usr/bin/prlimit";

// A collection of four directories, one of them empty, and its path list.
void MakeCollection(const ScratchDir& d) {
    std::string list;
    for (const char* dir : {"A", "B", "C", "EMPTY"}) {
        MakeDirs(d.File(dir));
        list += std::string(dir) + "/\r\n";
    }
    WriteFile(d.File("A/SAMPLE.ZIP"), ReadFile(FixturePath("detect/sample.zip")));
    WriteFile(d.File("B/OTHER.ZIP"), ReadFile(FixturePath("detect/sample.arc")));
    WriteFile(d.File("C/SELF.ZIP"), ReadFile(FixturePath("detect/selfext.exe")));
    WriteFile(d.File("paths.lst"), list);
}

RunResult RunWithFileLimit(const ScratchDir& d, long long limit) {
    // The program's screen and messages go to /dev/null: they are no
    // regular files, so the limit stays on the two outputs.
    return RunCommand({"/bin/sh", "-c", "trap '' XFSZ; exec \"$0\" --fsize=\"$1\" -- \"$2\" paths.lst REPORT.TXT >/dev/null 2>&1",
                       kPrlimit, std::to_string(limit), TalvornBinary()},
                      d.Path());
}

// Lines with their CR LF.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        end = end == std::string::npos ? text.size() : end + 2;
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

class OutputFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kPrlimit, X_OK) != 0) GTEST_SKIP() << "no prlimit on this host";
        MakeCollection(d_);
    }
    // The outputs of a run without faults.
    std::string CleanOutput(const char* name) {
        ScratchDir clean;
        MakeCollection(clean);
        const RunResult r = RunCommand({TalvornBinary(), "paths.lst", "REPORT.TXT"}, clean.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadFile(clean.File(name));
    }
    // For each line of the output, a run whose write of that line fails.
    void FailEachLine(const char* faulted, const char* other) {
        const std::vector<std::string> lines = Lines(CleanOutput(faulted));
        if (lines.empty()) GTEST_SKIP() << faulted << " has no lines yet";
        ASSERT_EQ(symlink("/dev/null", d_.File(other).c_str()), 0);
        const std::string yesterday = "yesterday's " + std::string(faulted) + "\r\n";
        WriteFile(d_.File(faulted), yesterday);
        std::string before;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "write of line " << k + 1 << " of " << faulted << " fails");
            const RunResult r = RunWithFileLimit(d_, static_cast<long long>(before.size()));
            EXPECT_EQ(r.exitCode, 101);
            EXPECT_EQ(ReadFile(d_.File(faulted)), yesterday);
            EXPECT_EQ(testsupport::TemporaryOutputsBelow(d_.Path()), std::vector<std::string>{});
            before += lines[k];
        }
        // With room for everything the run succeeds and writes it all.
        const RunResult r = RunWithFileLimit(d_, static_cast<long long>(before.size()));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(ReadFile(d_.File(faulted)), before);
    }
    ScratchDir d_;
};

TEST_F(OutputFaults, EveryLineOfTheSummaryFile) { FailEachLine("Talvorn.dat", "REPORT.TXT"); }

TEST_F(OutputFaults, EveryLineOfTheReport) { FailEachLine("REPORT.TXT", "Talvorn.dat"); }

// A full device: the message names the error and the file.
TEST_F(OutputFaults, FullDeviceStopsTheRunWithItsMessage) {
    ASSERT_EQ(symlink("/dev/full", d_.File("Talvorn.dat").c_str()), 0);
    const RunResult r = RunCommand({TalvornBinary(), "paths.lst", "REPORT.TXT"}, d_.Path());
    EXPECT_EQ(r.exitCode, 101);
    EXPECT_NE(r.err.find("Error 101"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Talvorn.dat"), std::string::npos) << r.err;
}

}  // namespace
