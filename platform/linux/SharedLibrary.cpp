/*
 * Loads a shared library, reporting failure as an exception, and looks up its symbols by name.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace sortbench::platform {

TSharedLibrary::TSharedLibrary(const std::string& Path) {
  // dlopen searches the system folders for a name without a slash; "sort.so" becomes "./sort.so"
  // to mean the current folder.
  const std::string Named = Path.find('/') == std::string::npos ? "./" + Path : Path;
  FHandle = dlopen(Named.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle == nullptr) {
    const char* Error = dlerror();
    throw ESharedLibraryError(Error != nullptr ? Error : Path + ": cannot be loaded");
  }
}

void* TSharedLibrary::Symbol(const char* Name) const {
  // Clears any older error, so a dlerror after the lookup tells about this symbol.
  dlerror();
  return dlsym(FHandle, Name);
}

}  // namespace sortbench::platform
