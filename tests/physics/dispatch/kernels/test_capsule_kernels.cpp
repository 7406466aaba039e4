#include "tests/physics/dispatch/kernels/hkpKernelTestUtil.h"
