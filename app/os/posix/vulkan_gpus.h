#pragma once

// The physical devices a Vulkan loader lists, read through the loader alone: no Vulkan
// library is linked, so a machine without one still starts the launcher.

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/core/addons/gpu_parse.h"

namespace wn6::app {

class VulkanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VulkanGpus {
 public:
  // `loader` is what dlopen is given: a soname ("libvulkan.so.1") or a path.
  explicit VulkanGpus(std::string loader);
  ~VulkanGpus();
  VulkanGpus(const VulkanGpus&) = delete;
  VulkanGpus& operator=(const VulkanGpus&) = delete;

  // At most 16 devices, in the loader's order, with source "vulkan"; a CPU device carries
  // the software flag, and only a discrete one has dedicated memory. Throws VulkanError
  // when the loader cannot be loaded or refuses an instance.
  std::vector<launcher::addons::ListedAdapter> List();

 private:
  void* Module();

  std::string loader_;
  std::mutex mutex_;
  void* module_ = nullptr;  // loaded on first use, kept until the end
};

}  // namespace wn6::app
