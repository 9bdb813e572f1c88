/* The smallest extension that shows a PyPy 7.3.11 abort: echo(x) returns its argument. */
#include <Python.h>

static PyObject *echo(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    (void)self;
    (void)kwnames;
    /* Keywords are not counted in nargs, so echo(x=1) arrives with nargs 0 and returns None. */
    if (nargs != 1) Py_RETURN_NONE;
    /* args holds borrowed references, but the caller will own the result. */
    Py_INCREF(args[0]);
    return args[0];
}

/* These flags must match echo's four-parameter signature, since the cast hides any mismatch. */
static PyMethodDef methods[] = {
    {"echo", (PyCFunction)(void (*)(void))echo, METH_FASTCALL | METH_KEYWORDS, NULL},
    {NULL, NULL, 0, NULL}};
static struct PyModuleDef definition = {PyModuleDef_HEAD_INIT, "echo", NULL, -1, methods,
                                        NULL,                  NULL,   NULL, NULL};

PyMODINIT_FUNC PyInit_echo(void) { return PyModule_Create(&definition); }
