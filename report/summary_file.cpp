#include "report/summary_file.h"

#include <string>

int WriteSummaryLine(TextFile& summary, const DirectorySummary& directory) {
    std::string line = std::to_string(directory.Files);
    line += " Files in: ";
    line += directory.Path.View();
    line += "  ,";
    line += std::to_string(directory.Original);
    line += ",";
    line += std::to_string(directory.Packed);
    return WriteTextLine(summary, line);
}
