// Talvorn: totals and transmit times of a collection of archives.
#include "report/run.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
