#pragma once

// Where the build put the UI module, for the executables that run from elsewhere in the
// build's tests, benchmarks and demo: the test-key link only. The product never looks
// outside its own folder. Each executable links its own answer (ui_module_build_dir.cpp,
// compiled once per executable).

namespace wn6::app {

// The folder, or null.
const char* UiModuleBuildDir();

}  // namespace wn6::app
