// talvorn-list: every directory record that the archive reader yields.
#include <cstdio>

int main() {
    std::fprintf(stderr, "talvorn-list: not built yet\n");
    return 1;
}
