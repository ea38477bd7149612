#pragma once

// The few DXGI and Direct3D 11 entry points the graphics probe child calls, declared from
// their binary layout: an object's first member points at a table of functions, each of which
// takes the object first, and an interface extends its base by appending to that table. Only
// the slots the probe calls are named; the others are counted, so that each named one sits at
// its index. A layer built for this system is called with this system's calling convention.

#include <cstddef>
#include <cstdint>

namespace wn6::app::d3d {

using HResult = std::int32_t;

constexpr bool Failed(HResult hr) { return hr < 0; }

// DXGI_ERROR_NOT_FOUND: the adapter index is past the last adapter.
constexpr HResult kNotFound = static_cast<HResult>(0x887A0002u);

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

// IDXGIFactory1: 770aae78-f26f-4dba-a829-253c83d1b387.
inline constexpr Guid kFactory1Iid{
    0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};

using Slot = void (*)();

struct Unknown;
struct Adapter1;
struct Factory1;

// IUnknown: QueryInterface, AddRef, Release.
struct UnknownSlots {
  Slot query_interface;
  Slot add_ref;
  std::uint32_t (*release)(Unknown* self);
};

struct Unknown {
  const UnknownSlots* table;
};

// IDXGIObject adds SetPrivateData, SetPrivateDataInterface, GetPrivateData, GetParent.
using ObjectSlots = Slot[4];

struct Factory1Table {
  UnknownSlots unknown;
  ObjectSlots object;
  // IDXGIFactory: EnumAdapters, MakeWindowAssociation, GetWindowAssociation,
  // CreateSwapChain, CreateSoftwareAdapter.
  Slot factory[5];
  // IDXGIFactory1: EnumAdapters1, then IsCurrent.
  HResult (*enum_adapters1)(Factory1* self, std::uint32_t index, Adapter1** adapter);
};

struct Factory1 {
  const Factory1Table* table;
};

struct Adapter1Table {
  UnknownSlots unknown;
  ObjectSlots object;
  // IDXGIAdapter: EnumOutputs, GetDesc, CheckInterfaceSupport.
  Slot adapter[3];
  // IDXGIAdapter1: GetDesc1 into a 312-byte DXGI_ADAPTER_DESC1.
  HResult (*get_desc1)(Adapter1* self, void* desc);
};

struct Adapter1 {
  const Adapter1Table* table;
};

static_assert(offsetof(Factory1Table, enum_adapters1) == 12 * sizeof(Slot));
static_assert(offsetof(Adapter1Table, get_desc1) == 10 * sizeof(Slot));

// Exported by "dxgi.dll".
using CreateFactory1Fn = HResult (*)(const Guid* iid, void** factory);

constexpr std::int32_t kDriverTypeUnknown = 0;
constexpr std::uint32_t kSdkVersion = 7;
constexpr std::int32_t kFeatureLevel11_1 = 0xB100;
constexpr std::int32_t kFeatureLevel11_0 = 0xB000;

// Exported by "d3d11.dll": adapter, driver type, software module, flags, feature levels and
// their count, SDK version, then the device, the level obtained and the immediate context.
using CreateDeviceFn = HResult (*)(Adapter1* adapter, std::int32_t driver_type, void* software,
                                   std::uint32_t flags, const std::int32_t* levels,
                                   std::uint32_t level_count, std::uint32_t sdk_version,
                                   Unknown** device, std::int32_t* level, Unknown** context);

// Releases through the object's own table; an interface pointer is an IUnknown first.
inline void Release(void* object) {
  if (object == nullptr) return;
  auto* unknown = static_cast<Unknown*>(object);
  unknown->table->release(unknown);
}

}  // namespace wn6::app::d3d
