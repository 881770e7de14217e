// testtitle_boot: the same runtime with the bundled test title's table.
#include "app/program_entry.h"
