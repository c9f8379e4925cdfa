// Returns 0, which copy_probe's main passes on as its exit status.
extern "C" int rez_copy_probe() { return 0; }
