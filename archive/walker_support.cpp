#include "archive/walker_support.h"

#include "archive/names.h"

ReaderOptions ReaderSettings;

namespace {

bool IsValidNameChar(unsigned char c) {
    return c == 33 || (c >= 35 && c <= 41) || c == 45 || c == 46 || (c >= 48 && c <= 57) ||
           (c >= 64 && c <= 91) || (c >= 93 && c <= 96) || c == 123 || c == 125;
}

}  // namespace

bool EmbeddedNameCheck(std::string_view stored) {
    const Text name = NamePart(Text(stored));
    if (name.Empty()) return false;
    for (char c : name.View())
        if (!IsValidNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

void SplitStoredName(WalkContext& walk, ArchiveEntry& entry, std::string_view stored, std::string_view comment) {
    const std::size_t slash = stored.find_last_of("/\\");
    const std::size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
    entry.Name = stored.substr(cut);
    entry.Path = stored.substr(0, cut);
    for (std::size_t i = 0; i < entry.Path.Size(); ++i)
        if (entry.Path[i] == '/') entry.Path[i] = '\\';
    entry.Comment = comment;
    if (ReaderSettings.KeepWholeTexts) {
        KeepWholeName(walk, stored);
        for (char& c : walk.WholeTexts.Name)
            if (c == '/') c = '\\';
        KeepWholeComment(walk, comment);
    }
}

bool EmbeddedSizeCheck(std::int32_t packed, std::int32_t original, std::int64_t fileSize) {
    return packed >= 0 && packed < fileSize && original >= packed;
}
