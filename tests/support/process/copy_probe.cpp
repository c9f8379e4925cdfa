// A program of the build tree that loads a shared object of the build tree, for
// the test of CopyForAnyUser.
extern "C" int rez_copy_probe();

int main() { return rez_copy_probe(); }
