// ZovUpdate: the online updater's dialog program.
#include "updater/gui/updater_main.h"

int main(int argc, char** argv) { return run_updater(argc, argv); }
