#include "report/run.h"

#include <cstdio>
#include <string>

#include "archive/detect.h"
#include "archive/names.h"
#include "platform/byte_file.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/process.h"
#include "platform/text_file.h"
#include "report/bulletin.h"
#include "report/progress_screen.h"

RunTallies Tallies;

namespace {

constexpr std::string_view kUsage[] = {
    "Syntax ERROR:",
    "   TALVORN PathFile.Ext Report.ext",
    "     Where PathFile.ext is the name of the path file list to process.",
    "     Where Report.ext is the output name of the Bulletin File.",
    "",
    "                      PLEASE READ TALVORN.DOC at this time!",
    "",
    "Talvorn Program Execution Halted.          ErrorLevel:1",
};

constexpr int kBeepHz = 220;
constexpr int kBeepMs = 200;

// Set when the path list could not be opened, for a note once the screen is done.
std::string gMissingPathList;

const char* Reason(int code) {
    switch (code) {
        case 2: return "file not found";
        case 3: return "path not found";
        case 4: return "too many open files";
        case 5: return "access denied";
        case 101: return "disk full or write error";
        default: return "I/O error";
    }
}

// A failure of the run's own files stops the program with the error number.
[[noreturn]] void StopRun(int code, std::string_view what, std::string_view file) {
    std::string message = "Error " + std::to_string(code) + ": cannot " + std::string(what) + " " +
                          std::string(file) + " (" + Reason(code) + ")";
    if (CursorColumn() != 1) WriteScreenLineEnd();
    WriteScreen(message);
    WriteScreenLineEnd();
    if (!ConsoleIsTerminal()) std::fprintf(stderr, "talvorn: %s\n", message.c_str());
    EndProcess(code);
}

void Check(int code, std::string_view what, std::string_view file) {
    if (code != 0) StopRun(code, what, file);
}

void WriteUsage() {
    for (std::string_view line : kUsage) {
        WriteScreen(line);
        WriteScreenLineEnd();
    }
}

std::string SummaryLine(const Text& path) {
    std::string line = std::to_string(Tallies.DirFileCount);
    line += " Files in: ";
    line += path.View();
    line += "  ,";
    line += std::to_string(Tallies.DirOriginal);
    line += ",";
    line += std::to_string(Tallies.DirPacked);
    return line;
}

void ProcessArchive(const Text& archiveName, ArchiveEntry& entry) {
    const ArchiveType type = DetectArchiveType(archiveName);
    if (type == kTypeNone) return;
    if (!OpenArchive(archiveName, type)) {
        Beep(kBeepHz, kBeepMs);
        return;
    }
    ++Tallies.ArchivesOpened;
    while (ReadNextEntry(entry)) TallyEntry(entry);
    CloseArchive();
}

void ProcessDirectory(const Text& currentPath, ArchiveEntry& entry) {
    std::string pattern(currentPath.View());
    pattern += "*.zip";
    SearchRec search;
    for (int rc = FindFirst(pattern, kAttrArchive, search); rc == 0; rc = FindNext(search)) {
        Text archiveName = currentPath;
        archiveName.Append(search.Name);
        ShowProcessingFile(search.Name);
        ProcessArchive(archiveName, entry);
        ++Tallies.DirFileCount;
    }
}

}  // namespace

bool FileExists(std::string_view name) {
    static ByteFile probe;
    const bool ok = OpenByteFile(probe, name);
    CloseByteFile(probe);
    return TakeIoResult() == 0 && ok;
}

void TallyEntry(const ArchiveEntry& entry) {
    if (entry.Kind < kKindZipCentral || entry.Kind > kKindZipCentral + 8) return;
    const auto packed = static_cast<std::int64_t>(entry.FullPackedSize);
    const auto original = static_cast<std::int64_t>(entry.FullOriginalSize);
    ShowEntryKind(entry.Kind);
    ShowEntryName(entry.Name);
    Tallies.TotalPacked += packed;
    Tallies.TotalOriginal += original;
    ShowTotals(Tallies.TotalPacked, Tallies.TotalOriginal);
    Tallies.DirOriginal += original;
    Tallies.DirPacked += packed;
    ++Tallies.EntriesCounted;
}

int RunTalvorn(const std::vector<std::string>& args) {
    gMissingPathList.clear();
    // What the run counts is in the central directory: a ZIP is read from
    // its end whenever its end record vouches for it.
    ReaderSettings.ReadZipFromEnd = true;
    DrawProgressFrame();
    if (args.size() != 2) {
        WriteUsage();
        return 1;
    }
    const std::string& pathListName = args[0];
    const std::string& reportName = args[1];

    TextFile report;
    Check(CreateTextFile(report, reportName), "create", reportName);
    Tallies = RunTallies{};

    TextFile pathList;
    TextFile summary;
    const bool havePathList = FileExists(pathListName);
    if (havePathList) {
        Check(OpenTextForReading(pathList, pathListName), "open", pathListName);
        Check(CreateTextFile(summary, kSummaryFileName), "create", kSummaryFileName);
        ShowPathFile(pathListName);
        ShowReportFile(reportName);
        ArchiveEntry entry;
        std::string line;
        while (!TextAtEnd(pathList)) {
            Check(ReadTextLine(pathList, line), "read", pathListName);
            const Text currentPath = UpperCaseText(Text(line));
            ShowProcessingPath(currentPath);
            ProcessDirectory(currentPath, entry);
            Check(WriteTextLine(summary, SummaryLine(currentPath)), "write", kSummaryFileName);
            Tallies.DirFileCount = 0;
            Tallies.DirOriginal = 0;
            Tallies.DirPacked = 0;
        }
    } else {
        gMissingPathList = pathListName;
    }

    EndProgressScreen();
    if (havePathList) {
        Check(CloseTextFile(summary), "write", kSummaryFileName);
        CloseTextFile(pathList);
    }
    Check(WriteBulletinReport(report, Tallies.EntriesCounted, Tallies.ArchivesOpened,
                              Tallies.TotalPacked, Tallies.TotalOriginal),
          "write", reportName);
    Check(CloseTextFile(report), "write", reportName);
    return 0;
}

int RunProgram(int argc, char** argv) {
    StartProcess(argc, argv);
    StartConsole();
    StartArchiveReader();
    const int code = RunTalvorn(ProgramArguments());
    FinishConsole();
    if (!gMissingPathList.empty())
        std::fprintf(stderr, "talvorn: cannot open the path list %s; the report shows no figures\n",
                     gMissingPathList.c_str());
    return code;
}
