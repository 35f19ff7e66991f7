#pragma once

// Runs a real program for process-level tests: exact argument vector, exact environment,
// captured standard output and error, bounded in time (the child is ended at the limit).
// Programs that leave a process of their own running (a launcher handing over to its
// successor) are started in the background instead, with their output in a file, and the
// processes they leave behind are adopted and ended with the test (OrphanAdoption).
//
// Both forms offer the same names, so that a test starts its children the same way on every
// system:
//   clean_environment(changes)                   the test's environment for a child
//   run_child(argv, environment, limit, folder)  -> ChildResult
//   start_child(argv, environment, output, folder), wait_child(id, limit)
//   OrphanAdoption                               children(), children_running(program),
//                                                end_every_child()
//   process_state(id)                            running, ended (not yet released) or gone
//   set_variable, remove_variable, variable_names  this process's own environment
//   InheritableFile                              a file held so that a child could inherit it

#ifdef _WIN32
#include "child_win.h"
#else
#include "child_posix.h"
#endif
