// The qorvr Python module (qorvr._qorvr): errors and the host and daemon bindings over the modern C++ API.
#include "Bindings.h"

namespace qorvrpy {

namespace {

// Made once when the module loads and never destroyed: it lives as long as
// the interpreter.
py::object*& ErrorSlot()
{
    static py::object* type = nullptr;
    return type;
}

} // namespace

void Raise(qorvr::Error error)
{
    const std::string text(qorvr::message(error));
    if (error == qorvr::Error::wrong_count || error == qorvr::Error::bad_argument)
        throw py::value_error(text);
    PyErr_SetString(ErrorSlot()->ptr(), text.c_str());
    throw py::error_already_set();
}

void RaiseOnError(const qorvr::Result<void>& result)
{
    if (!result)
        Raise(result.error());
}

HeldCallable Hold(py::object callable)
{
    return HeldCallable(new py::object(std::move(callable)), [](py::object* held) {
        py::gil_scoped_acquire gil;
        delete held;
    });
}

} // namespace qorvrpy

PYBIND11_MODULE(_qorvr, module)
{
    using namespace qorvrpy;
    module.doc() = "qorvr: input-device events for Python hosts and device daemons (see help(qorvr)).";
    auto* type = new py::object(py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc("qorvr.Error", "A qorvr call failed: no broker, unknown device or kind, ...",
                                  PyExc_RuntimeError, nullptr)));
    ErrorSlot() = type;
    module.attr("Error") = *type;
    BindHost(module);
    BindDaemon(module);
}
