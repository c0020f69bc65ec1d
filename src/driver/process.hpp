#pragma once

namespace qormml {

// Makes the run safe to start: descriptors 0 to 2 that are closed get the
// null device, or something else that no file can then take where there is
// none, so that no file of the run can be taken for the console (where
// nothing can be had, the run is refused through fatal_exit()); a
// reader that goes away or a file size limit become write errors instead of
// ending the process; the console writes its own CR LF, in binary.
void prepare_process();

} // namespace qormml
