/* The smallest extension that shows PyPy 7.3.11 aborting where no code of the extension can prevent
 * it: echo(x) returns its argument, and calling the class Plain returns None, neither calling the
 * C API; utc_datetime() returns 2024-01-01T00:00:00Z made by the datetime C API's constructor. */
#include <Python.h>
#include <datetime.h>

static PyObject* echo(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)self;
    (void)kwnames;
    if (nargs != 1) Py_RETURN_NONE;
    Py_INCREF(args[0]);
    return args[0];
}

static PyObject* utc_datetime(PyObject* self, PyObject* unused) {
    (void)self;
    (void)unused;
    if (PyDateTimeAPI ==
        NULL) { /* on first use: at import it would be the datetime's first crossing */
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == NULL) return NULL;
    }
    return PyDateTimeAPI->DateTime_FromDateAndTimeAndFold(
        2024, 1, 1, 0, 0, 0, 0, PyDateTimeAPI->TimeZone_UTC, 0, PyDateTimeAPI->DateTimeType);
}

static PyObject* plain_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    (void)type;
    (void)args;
    (void)kwargs;
    Py_RETURN_NONE;
}

static PyType_Slot plain_slots[] = {{Py_tp_new, (void*)plain_new}, {0, NULL}};
static PyType_Spec plain_spec = {"echo.Plain", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT,
                                 plain_slots};

static PyMethodDef methods[] = {
    {"echo", (PyCFunction)(void (*)(void))echo, METH_FASTCALL | METH_KEYWORDS, NULL},
    {"utc_datetime", utc_datetime, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL}};
static struct PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "echo", NULL, -1, methods, NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit_echo(void) {
    PyObject* module = PyModule_Create(&definition);
    if (module == NULL) return NULL;
    PyObject* plain = PyType_FromSpec(&plain_spec);
    if (plain == NULL || PyModule_AddObject(module, "Plain", plain) != 0) {
        Py_XDECREF(plain);
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
