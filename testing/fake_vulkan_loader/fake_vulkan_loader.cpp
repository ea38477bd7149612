// A stand-in Vulkan loader: answers an instance and the physical devices listed in
// "vulkan_devices.txt" beside the module file, one a line:
//   <discrete|integrated|virtual|cpu|other>|<vendor hex>|<device hex>|<device-local MiB>|
//   <api minor version>|<driver info>|<name>
// A line "fail" makes vkCreateInstance refuse. Other lines are passed over, as a loader
// would never be given them. Copy the module into a folder with its own list per case.

#include <dlfcn.h>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Device {
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  std::uint64_t heap_bytes = 0;
  std::uint32_t api_minor = 0;
  std::string driver_info;
  std::string name;
};

struct Instance {
  std::vector<Device> devices;
};

std::string ListPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ListPath), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
         "/vulkan_devices.txt";
}

std::vector<std::string> Split(const std::string& line, std::size_t fields) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() + 1 < fields) {
    const std::size_t bar = line.find('|', start);
    if (bar == std::string::npos) return {};
    parts.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
  parts.push_back(line.substr(start));
  return parts;
}

VkPhysicalDeviceType TypeOf(const std::string& text) {
  if (text == "discrete") return VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  if (text == "integrated") return VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  if (text == "virtual") return VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
  if (text == "cpu") return VK_PHYSICAL_DEVICE_TYPE_CPU;
  return VK_PHYSICAL_DEVICE_TYPE_OTHER;
}

// False when the list asks for a refusal.
bool ReadList(std::vector<Device>& devices) {
  std::ifstream in(ListPath());
  std::string line;
  while (std::getline(in, line)) {
    if (line == "fail") return false;
    const std::vector<std::string> f = Split(line, 7);
    if (f.empty()) continue;
    try {
      Device d;
      d.type = TypeOf(f[0]);
      d.vendor = static_cast<std::uint32_t>(std::stoul(f[1], nullptr, 16));
      d.device = static_cast<std::uint32_t>(std::stoul(f[2], nullptr, 16));
      d.heap_bytes = std::stoull(f[3]) << 20;
      d.api_minor = static_cast<std::uint32_t>(std::stoul(f[4]));
      d.driver_info = f[5];
      d.name = f[6];
      devices.push_back(d);
    } catch (const std::exception&) {
    }
  }
  return true;
}

const Device& Of(VkPhysicalDevice device) { return *reinterpret_cast<const Device*>(device); }

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo*,
                                              const VkAllocationCallbacks*, VkInstance* out) {
  auto* instance = new Instance;
  if (!ReadList(instance->devices)) {
    delete instance;
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  *out = reinterpret_cast<VkInstance>(instance);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance, const VkAllocationCallbacks*) {
  delete reinterpret_cast<Instance*>(instance);
}

VKAPI_ATTR VkResult VKAPI_CALL EnumeratePhysicalDevices(VkInstance raw, std::uint32_t* count,
                                                        VkPhysicalDevice* out) {
  auto& devices = reinterpret_cast<Instance*>(raw)->devices;
  if (out == nullptr) {
    *count = static_cast<std::uint32_t>(devices.size());
    return VK_SUCCESS;
  }
  const std::uint32_t n =
      std::min<std::uint32_t>(*count, static_cast<std::uint32_t>(devices.size()));
  for (std::uint32_t i = 0; i < n; ++i) out[i] = reinterpret_cast<VkPhysicalDevice>(&devices[i]);
  *count = n;
  return n < devices.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL GetProperties(VkPhysicalDevice raw, VkPhysicalDeviceProperties* p) {
  const Device& d = Of(raw);
  *p = {};
  p->apiVersion = VK_MAKE_API_VERSION(0, 1, d.api_minor, 0);
  p->vendorID = d.vendor;
  p->deviceID = d.device;
  p->deviceType = d.type;
  std::strncpy(p->deviceName, d.name.c_str(), VK_MAX_PHYSICAL_DEVICE_NAME_SIZE - 1);
}

VKAPI_ATTR void VKAPI_CALL GetProperties2(VkPhysicalDevice raw, VkPhysicalDeviceProperties2* p) {
  GetProperties(raw, &p->properties);
  for (auto* next = static_cast<VkBaseOutStructure*>(p->pNext); next != nullptr;
       next = next->pNext) {
    if (next->sType != VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES) continue;
    auto* driver = reinterpret_cast<VkPhysicalDeviceDriverProperties*>(next);
    std::strncpy(driver->driverInfo, Of(raw).driver_info.c_str(), VK_MAX_DRIVER_INFO_SIZE - 1);
  }
}

VKAPI_ATTR void VKAPI_CALL GetMemory(VkPhysicalDevice raw, VkPhysicalDeviceMemoryProperties* m) {
  *m = {};
  // A host heap beside the device-local one, which must not count as dedicated memory.
  m->memoryHeapCount = 2;
  m->memoryHeaps[0] = {std::uint64_t{1} << 34, 0};
  m->memoryHeaps[1] = {Of(raw).heap_bytes, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PFN_vkVoidFunction VKAPI_CALL
vkGetInstanceProcAddr(VkInstance, const char* name) {
  const std::string n = name;
  if (n == "vkCreateInstance") return reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance);
  if (n == "vkDestroyInstance") return reinterpret_cast<PFN_vkVoidFunction>(&DestroyInstance);
  if (n == "vkEnumeratePhysicalDevices")
    return reinterpret_cast<PFN_vkVoidFunction>(&EnumeratePhysicalDevices);
  if (n == "vkGetPhysicalDeviceProperties")
    return reinterpret_cast<PFN_vkVoidFunction>(&GetProperties);
  if (n == "vkGetPhysicalDeviceProperties2")
    return reinterpret_cast<PFN_vkVoidFunction>(&GetProperties2);
  if (n == "vkGetPhysicalDeviceMemoryProperties")
    return reinterpret_cast<PFN_vkVoidFunction>(&GetMemory);
  return nullptr;
}
