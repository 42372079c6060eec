#include "app/RegisterResources.h"

#include <QtCore/qglobal.h>

#include <mutex>

// Q_INIT_RESOURCE declares the registering function, which lives at global
// scope.
static void RegisterMorvintResources() { Q_INIT_RESOURCE(MorvintResources); }

namespace morvint {

void InitResources() {
  static std::once_flag once;
  std::call_once(once, RegisterMorvintResources);
}

}  // namespace morvint
