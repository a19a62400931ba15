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

bool EmbeddedSizeCheck(std::int32_t packed, std::int32_t original, std::int64_t fileSize) {
    return packed >= 0 && packed < fileSize && original >= packed;
}
