/*
 * Gives the floor runs their own set of access loops.
 */
#include "guest_loops.h"

const bench_mem::Loops bench_mem::kFloorLoops = {read_loop, write_loop, sq_burst};
