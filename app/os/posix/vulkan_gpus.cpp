/*
 * Lists the graphics devices by loading a Vulkan loader at run time and asking it for each
 * function by name. List loads the library through Module, creates a short-lived instance,
 * resolves the device queries and turns each device into an adapter through Entry. The library
 * handle is shared by later calls and closed by the destructor, while the instance lives for one
 * call of List. Failures to load, resolve, create or enumerate leave as VulkanError.
 */
#include "app/os/posix/vulkan_gpus.h"

#include <dlfcn.h>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

#include <QString>

#include <algorithm>
#include <cstring>

namespace wn6::app {

namespace {

// Serves as the array size, as the capacity passed to the loader and as the bound of the loop in
// List, so the three can't drift apart.
constexpr std::uint32_t kMaxDevices = 16;

// Pointers resolved for one instance, to be used only while it exists. List refuses to go on
// without the others, but properties2 may stay null, and DriverText checks it.
struct InstanceCalls {
  PFN_vkDestroyInstance destroy = nullptr;
  PFN_vkEnumeratePhysicalDevices enumerate = nullptr;
  PFN_vkGetPhysicalDeviceProperties properties = nullptr;
  PFN_vkGetPhysicalDeviceProperties2 properties2 = nullptr;  // Vulkan 1.1 loaders on
  PFN_vkGetPhysicalDeviceMemoryProperties memory = nullptr;
};

// Destroys the instance on every way out of the listing.
class Instance {
 public:
  Instance(VkInstance instance, PFN_vkDestroyInstance destroy)
      : instance_(instance), destroy_(destroy) {}
  ~Instance() {
    if (destroy_ != nullptr) destroy_(instance_, nullptr);
  }
  // A copy would destroy the same instance a second time.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  VkInstance Get() const { return instance_; }

 private:
  VkInstance instance_;
  PFN_vkDestroyInstance destroy_;
};

// The loader returns a generic function pointer, so the compiler can't check that `Fn` fits
// `name`; the caller must pair them correctly. A name the loader doesn't know comes back as null.
template <typename Fn>
Fn Resolve(PFN_vkGetInstanceProcAddr get, VkInstance instance, const char* name) {
  return reinterpret_cast<Fn>(get(instance, name));
}

// The length is capped by the array size, so text that fills the array without a terminator is not
// read past its end.
QString FixedText(const char* text, std::size_t capacity) {
  return QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, capacity))).trimmed();
}

// Takes the largest device-local heap, not the sum: with device-local heaps of 8 GiB and 256 MiB
// and a 16 GiB heap without that flag, the answer is 8 GiB. Other device types give 0, since an
// integrated GPU may mark ordinary system memory as device-local.
std::uint64_t DedicatedBytes(const VkPhysicalDeviceProperties& properties,
                             const VkPhysicalDeviceMemoryProperties& memory) {
  if (properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) return 0;
  std::uint64_t largest = 0;
  const std::uint32_t heaps = std::min<std::uint32_t>(memory.memoryHeapCount, VK_MAX_MEMORY_HEAPS);
  for (std::uint32_t i = 0; i < heaps; ++i) {
    if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
      largest = std::max<std::uint64_t>(largest, memory.memoryHeaps[i].size);
    }
  }
  return largest;
}

// The driver's own version text; only devices of Vulkan 1.2 or later are asked, as older
// ones may not know the structure.
std::optional<QString> DriverText(const InstanceCalls& calls, VkPhysicalDevice device,
                                  const VkPhysicalDeviceProperties& properties) {
  if (calls.properties2 == nullptr || properties.apiVersion < VK_API_VERSION_1_2) {
    return std::nullopt;
  }
  VkPhysicalDeviceDriverProperties driver{};
  driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
  VkPhysicalDeviceProperties2 properties2{};
  properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  // Chaining the driver structure is what gets it filled by the one query. Both structures start
  // zeroed, so a text left unwritten reads as empty and becomes nullopt.
  properties2.pNext = &driver;
  calls.properties2(device, &properties2);
  const QString text = FixedText(driver.driverInfo, VK_MAX_DRIVER_INFO_SIZE);
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Calls three of the pointers unchecked, relying on List having tested them.
launcher::addons::ListedAdapter Entry(const InstanceCalls& calls, VkPhysicalDevice device) {
  VkPhysicalDeviceProperties properties{};
  calls.properties(device, &properties);
  VkPhysicalDeviceMemoryProperties memory{};
  calls.memory(device, &memory);
  launcher::addons::ListedAdapter entry;
  entry.gpu.name = FixedText(properties.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE);
  entry.gpu.vendor_id = properties.vendorID;
  entry.gpu.device_id = properties.deviceID;
  entry.gpu.source = QStringLiteral("vulkan");
  entry.gpu.driver = DriverText(calls, device, properties);
  entry.dedicated_memory = DedicatedBytes(properties, memory);
  if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
    entry.flags = launcher::addons::GpuParse::kSoftwareFlag;
  }
  return entry;
}

}  // namespace

VulkanGpus::VulkanGpus(std::string loader) : loader_(std::move(loader)) {}

VulkanGpus::~VulkanGpus() {
  if (module_ != nullptr) ::dlclose(module_);
}

// The lock lets concurrent first calls load the library once. The handle is used after the lock is
// released, so the object must outlive any List still running.
void* VulkanGpus::Module() {
  const std::lock_guard lock(mutex_);
  if (module_ == nullptr) {
    module_ = ::dlopen(loader_.c_str(), RTLD_NOW | RTLD_LOCAL);
    // module_ stays null after a failure, so the next call tries to load again.
    if (module_ == nullptr) {
      const char* why = ::dlerror();
      throw VulkanError("cannot load " + loader_ + ": " + (why != nullptr ? why : "unknown"));
    }
  }
  return module_;
}

std::vector<launcher::addons::ListedAdapter> VulkanGpus::List() {
  const auto get =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(Module(), "vkGetInstanceProcAddr"));
  if (get == nullptr) throw VulkanError(loader_ + " has no vkGetInstanceProcAddr");
  // Looked up with a null instance, as no instance exists yet; the device queries below are
  // resolved with the real one.
  const auto create = Resolve<PFN_vkCreateInstance>(get, nullptr, "vkCreateInstance");
  if (create == nullptr) throw VulkanError("the loader offers no vkCreateInstance");

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "hWN6Launcher";
  // Version 1.1 is the first whose core includes vkGetPhysicalDeviceProperties2, which DriverText
  // needs.
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance raw = nullptr;
  const VkResult created = create(&info, nullptr, &raw);
  // The message carries the bare result number, such as -9 for VK_ERROR_INCOMPATIBLE_DRIVER.
  if (created != VK_SUCCESS || raw == nullptr) {
    throw VulkanError("vkCreateInstance answered " + std::to_string(created));
  }
  InstanceCalls calls;
  calls.destroy = Resolve<PFN_vkDestroyInstance>(get, raw, "vkDestroyInstance");
  // Takes over the instance before the remaining lookups, so the throws below still destroy it.
  const Instance instance(raw, calls.destroy);
  calls.enumerate = Resolve<PFN_vkEnumeratePhysicalDevices>(get, raw, "vkEnumeratePhysicalDevices");
  calls.properties =
      Resolve<PFN_vkGetPhysicalDeviceProperties>(get, raw, "vkGetPhysicalDeviceProperties");
  calls.properties2 =
      Resolve<PFN_vkGetPhysicalDeviceProperties2>(get, raw, "vkGetPhysicalDeviceProperties2");
  calls.memory = Resolve<PFN_vkGetPhysicalDeviceMemoryProperties>(
      get, raw, "vkGetPhysicalDeviceMemoryProperties");
  if (calls.destroy == nullptr || calls.enumerate == nullptr || calls.properties == nullptr ||
      calls.memory == nullptr) {
    throw VulkanError("the loader lacks a device query");
  }

  VkPhysicalDevice devices[kMaxDevices] = {};
  // Goes in as the room in the array and comes back as the number of devices written.
  std::uint32_t count = kMaxDevices;
  const VkResult listed = calls.enumerate(instance.Get(), &count, devices);
  // More than 16 devices answers VK_INCOMPLETE with the first 16: those are enough.
  if (listed != VK_SUCCESS && listed != VK_INCOMPLETE) {
    throw VulkanError("vkEnumeratePhysicalDevices answered " + std::to_string(listed));
  }
  std::vector<launcher::addons::ListedAdapter> entries;
  for (std::uint32_t i = 0; i < std::min(count, kMaxDevices); ++i) {
    entries.push_back(Entry(calls, devices[i]));
  }
  return entries;
}

}  // namespace wn6::app
