// Parts of the registry interface that do not depend on the platform.
#include "platform/registry/registry.h"

namespace nubrix::platform {

Error MakeRegistryNotFoundError() { return Error("not found", RegistryNotFound{}); }

Error MakeRegistryUnexpectedTypeError() {
  return Error("unexpected key value type", RegistryUnexpectedType{});
}

}  // namespace nubrix::platform
