// The updater's program sequence from start to the end of the dialog.
#pragma once

// Runs ZovUpdate with its command line (argv[1]: the path of "update_config.xml"). Returns the exit code: 0 when
// another updater already runs (it has been asked to come to the front), 1 in every other case.
int run_updater(int argc, char** argv);
