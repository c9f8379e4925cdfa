// Calls a function that nobody defines: loading with immediate binding must fail.
extern "C" int HostTest_DefinedNowhere();

extern "C" int Init() { return HostTest_DefinedNowhere(); }
