// Reads any input as a path list, the way the run does (read lines until the
// end test says so), and compares the lines with a plain model of the rules:
// a Ctrl-Z ends the file, a CR ends a line and takes one LF right after it
// along, and at most 255 characters of a line are kept.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/text_file.h"

namespace {

using fuzz::Check;

std::vector<std::string> ModelLines(const std::uint8_t* d, std::size_t size) {
    std::vector<std::string> lines;
    std::size_t end = 0;
    while (end < size && d[end] != 0x1A) ++end;
    std::size_t i = 0;
    while (i < end) {
        std::string line;
        while (i < end && d[i] != '\r') {
            if (line.size() < 255) line.push_back(static_cast<char>(d[i]));
            ++i;
        }
        if (i < end) {
            ++i;
            if (i < end && d[i] == '\n') ++i;
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name = fuzz::WriteScratch("PATHS.LST", data, size);
    const std::vector<std::string> want = ModelLines(data, size);

    TextFile f;
    Check(OpenTextForReading(f, name) == 0, "the path list does not open");
    std::vector<std::string> got;
    std::string line;
    while (!TextAtEnd(f)) {
        // Every line read moves on by at least one byte of the file.
        Check(got.size() <= size, "the path list never ends", static_cast<long long>(got.size()));
        Check(ReadTextLine(f, line) == 0, "a line of the path list fails");
        Check(line.size() <= 255, "a line longer than 255", static_cast<long long>(line.size()));
        Check(line.find('\r') == std::string::npos, "a CR inside a line");
        Check(line.find('\x1A') == std::string::npos, "a Ctrl-Z inside a line");
        got.push_back(line);
    }
    // What the run notes afterwards: line feeds, carriage returns before the end.
    const std::uint8_t* end = data;
    while (end < data + size && *end != 0x1A) ++end;
    Check(f.SawLineFeed == (std::find(data, end, '\n') != end), "line feeds seen");
    Check(f.SawCarriageReturn == (std::find(data, end, '\r') != end), "carriage returns seen");
    Check(CloseTextFile(f) == 0, "closing the path list fails");
    Check(got.size() == want.size(), "line count", static_cast<long long>(got.size()),
          static_cast<long long>(want.size()));
    for (std::size_t i = 0; i < got.size(); ++i) Check(got[i] == want[i], "a line differs", static_cast<long long>(i));
    return 0;
}
