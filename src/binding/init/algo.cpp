// The init function of the extension module `_algo`.

#include "binding/module.hpp"

PyMODINIT_FUNC PyInit__algo()
{
    return binding::algo_module();
}
