// prewarm: keeps the proxy's cache fresh by requesting its most wanted URLs
// again through it.
#include "ca_master.h"

int main(int argc, char **argv) { return CAMain(argc, argv); }
