// The init function of the package's extension module `veltra._engine`.

#include "binding/module.hpp"

PyMODINIT_FUNC PyInit__engine()
{
    return binding::engine_module();
}
