/* How a driver library's own functions leave it, in C and C++ alike: exported from the
 * DLL that defines them on Windows (its build defines FTAPI_BUILDING_LIBRARY) and
 * imported by whoever links it, so that a linked program and a LoadLibrary() of the
 * file meet the same functions; default visibility elsewhere, where the library hides
 * the rest. x64 Windows has one calling convention, so names stay undecorated. */
#ifndef FTAPI_FT_EXPORT_H
#define FTAPI_FT_EXPORT_H

#if defined(_WIN32)
#if defined(FTAPI_BUILDING_LIBRARY)
#define FTAPI_VISIBLE __declspec(dllexport)
#else
#define FTAPI_VISIBLE __declspec(dllimport)
#endif
#else
#define FTAPI_VISIBLE __attribute__((visibility("default")))
#endif

#endif
