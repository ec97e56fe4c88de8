// The memory page the device buffers are mapped and aligned in.
#ifndef HOST_SW_API_PAGE_SIZE_H_
#define HOST_SW_API_PAGE_SIZE_H_

#include <cstdint>

// The system page size.
int64_t GetPageSize();

#endif  // HOST_SW_API_PAGE_SIZE_H_
