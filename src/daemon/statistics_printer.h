/* kx_am -s: prints the shared state block on standard output. */
#ifndef KX_AM_STATISTICS_PRINTER_H
#define KX_AM_STATISTICS_PRINTER_H

#include <string>

/* Always 0: a missing or unusable state file is reported, not an error. */
int run_statistics_printer(const std::string &work_dir);

#endif
