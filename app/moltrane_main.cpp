// moltrane_boot: the runtime with the translator's output from generated/.
#include "app/run.h"
#include "app/session_log.h"

// POSIX hands the arguments over as UTF-8 bytes already: they go to run
// unchanged.
int main(int argc, char** argv) {
  const int rc = vexil::run(argc, argv);
  vexil::SessionLog::end(rc, rc != 0);
  return rc;
}
