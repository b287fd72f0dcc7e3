// The fault matrix without the window: nothing to start or end.
#include "tests/faults/FaultMatrix.h"

namespace fault_matrix {

std::unique_ptr<Viewer> MakeWindowViewer() { return nullptr; }
void ShutDownWindows() {}

}  // namespace fault_matrix
