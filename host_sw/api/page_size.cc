/*
 * Asks the operating system for the page size on each call.
 */
#include "host_sw/api/page_size.h"

#include <unistd.h>

int64_t GetPageSize() { return sysconf(_SC_PAGESIZE); }
