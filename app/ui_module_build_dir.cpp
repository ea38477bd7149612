/*
 * Yields the module folder fixed at compile time, or null.
 */
#include "app/ui_module_build_dir.h"

namespace wn6::app {

const char* UiModuleBuildDir() {
#ifdef WN6_UI_MODULE_BUILD_DIR
  return WN6_UI_MODULE_BUILD_DIR;
#else
  return nullptr;
#endif
}

}  // namespace wn6::app
