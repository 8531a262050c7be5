// Whether the library at that path is loaded in this process now (without loading it).
#pragma once

#include <string>

bool IsLibraryLoaded(const std::string& path);
