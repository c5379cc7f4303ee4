/*
 * Hands the command line to RunClient and returns its result as exit code.
 */
#include "app/main_runner.h"

int main(int argc, char** argv) { return RunClient(argc, argv); }
