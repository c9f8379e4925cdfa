// The floor for rez's start-up: linked like rez (the same libraries, the whole
// runtime exported), but does nothing.
int main() { return 0; }
