// Large buffers are first touched page by page as they fill; on virtual
// machines each fault is costly, and huge pages cut their number 512-fold.
#pragma once

#include <cstddef>

namespace ks {

// Asks for huge pages on the whole 2 MiB pages inside [data, data + len);
// buffers under 4 MiB are left alone.
void adviseHugePages(void* data, size_t len);

}  // namespace ks
