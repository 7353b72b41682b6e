// Stands for a module library; the mapping only needs its file.
extern "C" int orvd_probe_module_anchor(void) { return 0; }
