#include "platform/environment.h"

extern char** environ;

namespace {

const std::vector<std::string>* gTestEnvironment = nullptr;

}  // namespace

std::vector<std::string_view> EnvironmentStrings() {
    std::vector<std::string_view> out;
    if (gTestEnvironment != nullptr) {
        for (const std::string& s : *gTestEnvironment) out.emplace_back(s);
        return out;
    }
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

void SetEnvironmentForTests(const std::vector<std::string>* strings) { gTestEnvironment = strings; }
