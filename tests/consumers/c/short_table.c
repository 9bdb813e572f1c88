/* qirex_short_table: publishes, under the capsule name "qirex_short_table._C_API", a table that
 * claims version 1.0 but is shorter than version 1.0's, as a damaged or hand-made provider might.
 * A consumer built to read this capsule (QIREX_FACTORY_CAPSULE_NAME overridden) must get
 * ImportError from QirexFactory_Import, never reach the missing entry. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stddef.h>
#include <qirex_factory.h>

static QirexFactoryAPI short_table;

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "qirex_short_table", NULL, -1, NULL, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_qirex_short_table(void) {
    short_table.major = QIREX_FACTORY_ABI_MAJOR;
    short_table.minor = QIREX_FACTORY_ABI_MINOR;
    /* Everything up to new_enum, the last entry of 1.0. */
    short_table.size = offsetof(QirexFactoryAPI, new_enum);
    PyObject *m = PyModule_Create(&module);
    if (m == NULL) return NULL;
    PyObject *capsule = PyCapsule_New(&short_table, "qirex_short_table._C_API", NULL);
    if (capsule == NULL || PyModule_AddObject(m, "_C_API", capsule) < 0) {
        Py_XDECREF(capsule);
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
