#include "crypto/age_primitives.h"

#include "base/module_loader.h"

extern "C" {
using AgePrimitivesEntry = const varnock::age::Primitives* (*)();
}

namespace varnock::age {

const Primitives& LoadPrimitives() {
    // A failed load throws, so the next call tries again.
    static const Primitives& primitives = *reinterpret_cast<AgePrimitivesEntry>(
        BackendSymbol(BackendFolder(), "age.so", "varnock_age_primitives"))();
    return primitives;
}

}  // namespace varnock::age
