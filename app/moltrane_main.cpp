// moltrane_boot: the runtime with the translator's output from generated/.
#include "app/program_entry.h"
