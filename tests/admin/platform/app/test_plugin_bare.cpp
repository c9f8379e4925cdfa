// A shared object that is no component: it exports none of the entry points.
extern "C" int app_test_plugin_bare_marker() { return 7; }
