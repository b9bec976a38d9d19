#pragma once

// Shared pieces of the Python module's bindings: the module's error type,
// results turned into exceptions, and Python callables safe to hold from C++.

#include <qorvr/qorvr.hpp>

#include <pybind11/pybind11.h>

#include <memory>

namespace qorvrpy {

namespace py = pybind11;

// Raises the error as qorvr.Error (ValueError for a wrong count or a bad
// argument) when the result failed.
void RaiseOnError(const qorvr::Result<void>& result);
[[noreturn]] void Raise(qorvr::Error error);

template <typename T>
T ValueOrRaise(qorvr::Result<T> result)
{
    if (!result)
        Raise(result.error());
    return std::move(result).value();
}

// A Python callable held by C++ code that may drop it on any thread, with
// or without the interpreter lock: the last holder takes the lock to let it go.
using HeldCallable = std::shared_ptr<py::object>;
HeldCallable Hold(py::object callable);

void BindHost(py::module_& module);
void BindDaemon(py::module_& module);

} // namespace qorvrpy
