#include "package/builtin_package.h"

#include <QtCore/qglobal.h>

#include <mutex>

#ifdef VARO_BUILTIN_RESOURCE
// Q_INIT_RESOURCE must be used outside any namespace.
static void InitResources() { Q_INIT_RESOURCE(varo_builtin_package); }
#endif

namespace varo {

void InitBuiltinPackage() {
#ifdef VARO_BUILTIN_RESOURCE
  static std::once_flag once;
  std::call_once(once, InitResources);
#endif
}

}  // namespace varo
