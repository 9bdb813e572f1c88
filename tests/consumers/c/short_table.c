/* qirex_short_table: publishes tables that a damaged or older qirex might, each in a capsule of
 * its own name:
 *   qirex_short_table._C_API      claims version 1.1 but is shorter than version 1.0's: a
 *                                 consumer built to read it (QIREX_FACTORY_CAPSULE_NAME
 *                                 overridden) must get ImportError from QirexFactory_Import, never
 *                                 reach the missing entry;
 *   qirex_short_table._C_API_1_0  the table of a qirex of version 1.0: the installed table's
 *                                 entries of 1.0 and no more, which a consumer built for 1.0
 *                                 (QIREX_FACTORY_ABI_MINOR 0) imports, and in which
 *                                 QirexFactory_NewSource finds no record sources. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stddef.h>
#include <string.h>
#include <qirex_factory.h>

static QirexFactoryAPI short_table;
static QirexFactoryAPI table_1_0;

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "qirex_short_table", NULL, -1, NULL, NULL, NULL, NULL, NULL,
};

static int add_capsule(PyObject *m, QirexFactoryAPI *table, const char *name,
                       const char *attribute) {
    PyObject *capsule = PyCapsule_New(table, name, NULL);
    if (capsule == NULL || PyModule_AddObject(m, attribute, capsule) < 0) {
        Py_XDECREF(capsule);
        return -1;
    }
    return 0;
}

PyMODINIT_FUNC PyInit_qirex_short_table(void) {
    const QirexFactoryAPI *installed = QirexFactory_Import();
    PyObject *m;
    if (installed == NULL) return NULL;
    short_table.major = QIREX_FACTORY_ABI_MAJOR;
    short_table.minor = QIREX_FACTORY_ABI_MINOR;
    /* Everything up to new_enum, the last entry of 1.0. */
    short_table.size = offsetof(QirexFactoryAPI, new_enum);
    memcpy(&table_1_0, installed, offsetof(QirexFactoryAPI, new_source));
    table_1_0.minor = 0;
    table_1_0.size = offsetof(QirexFactoryAPI, new_source);
    m = PyModule_Create(&module);
    if (m == NULL) return NULL;
    if (add_capsule(m, &short_table, "qirex_short_table._C_API", "_C_API") < 0 ||
        add_capsule(m, &table_1_0, "qirex_short_table._C_API_1_0", "_C_API_1_0") < 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
