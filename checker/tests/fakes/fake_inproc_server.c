/* Stands in for a registered in-process server library: the checker only loads and frees it. */
__attribute__((visibility("default"))) int fake_inproc_server_present(void) { return 1; }
