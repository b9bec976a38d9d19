// A message factory exported by the program or a library it loaded, on Linux.

#include "QORThrMessage.h"

#include <dlfcn.h>

void* QORThrMessage::FindExportedFunction(const char* name)
{
    return name ? dlsym(RTLD_DEFAULT, name) : nullptr;
}
