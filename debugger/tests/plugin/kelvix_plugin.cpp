// A library no test program links, so the only way it shows in a debugger's
// output is a load event for a dlopen made after the attach.
extern "C" __attribute__((visibility("default"))) int kelvix_plugin_answer() { return 42; }
