/*
 * Hands the process arguments to RezMain and returns its result as the exit code.
 */
#include "admin/platform/rez/rez_main.h"

int main(int argc, char** argv) { return RezMain(argc, argv); }
