/* abi_layout.c compiled as C++11: the header must compile clean as C++ too. */
#include "abi_layout.c"
