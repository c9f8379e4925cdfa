/*
 * Hands the command line to dorrik_main and returns its exit status.
 */
#include "snmp/dorrik/multiplexer.h"

int main(int argc, char** argv) { return snmp::dorrik_main(argc, argv); }
