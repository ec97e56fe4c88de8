/*
 * Turns API shapes, parameter settings, compiled data blobs and job transfers into hardware buffer
 * descriptions, and writes blob contents into the vector memory image. Descriptions made from an
 * OskShape start in ShapeToBufferDescription as pure geometry, and the caller then binds an
 * address and a memory space. For transfers the order is geometry, address, computed layout and
 * strides last, since the strides are checked against the layout. The two image writers read a
 * blob's host memory, so AllocateDataBlobHostMemory has to run first for blobs that have none.
 * Broken preconditions stop at a CHECK, while a blob shape, partitioning or placement that does
 * not fit the device is logged and returned as false.
 */
#include "host_sw/api/parameter_utils.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/mapping/pipeline_helpers.h"
#include "hardware/hal/hal_interface.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/node.h"
#include "host_sw/api/numeric_type.h"

namespace ParameterUtils {
namespace {

// The enum value itself is the table index, so a new type has to be added at the position of its
// number. The width is the stored one: the 10- and 12-bit types keep 10 and 12, not 16.
struct NumericTypeInfo {
  hardware::BufferNumericType buffer_type;
  int32_t bits;
};

// Indexed by OskNumericType 0..9.
constexpr NumericTypeInfo kNumericTypes[] = {
    {hardware::BUFFER_NUMERIC_TYPE_SINT, 8},   {hardware::BUFFER_NUMERIC_TYPE_UINT, 8},
    {hardware::BUFFER_NUMERIC_TYPE_SINT, 16},  {hardware::BUFFER_NUMERIC_TYPE_UINT, 16},
    {hardware::BUFFER_NUMERIC_TYPE_SINT, 32},  {hardware::BUFFER_NUMERIC_TYPE_UINT, 32},
    {hardware::BUFFER_NUMERIC_TYPE_FLOAT, 16}, {hardware::BUFFER_NUMERIC_TYPE_FLOAT, 32},
    {hardware::BUFFER_NUMERIC_TYPE_UINT, 10},  {hardware::BUFFER_NUMERIC_TYPE_UINT, 12},
};
// Taken from the array so that the range test follows the table when an entry is added.
constexpr int32_t kNumTableTypes = sizeof(kNumericTypes) / sizeof(kNumericTypes[0]);

// Guards the index into kNumericTypes: 0 to 9 pass, while -1 and 10 are refused.
bool IsTableType(OskNumericType type) {
  return static_cast<int32_t>(type) >= 0 && static_cast<int32_t>(type) < kNumTableTypes;
}

// The caller must have checked that i is within the shape's entries. An extent of 2147483647
// passes and 2147483648 stops here. Zero is let through.
int32_t CheckedExtent(const OskShape& shape, uint32_t i) {
  // The hardware description holds 32-bit widths; a wrapped extent would
  // describe a negative image.
  CHECK(shape.dim[i].extent <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      << "extent of dimension " << i << " too large: " << shape.dim[i].extent;
  return static_cast<int32_t>(shape.dim[i].extent);
}

// The range test relies on the order of the enum, where the accepted types lie between INT8 and
// FLOAT32. A type outside it never reaches the size lookup.
int32_t BlobElementBytes(const mapping::DataBlob& blob) {
  if (blob.data_type() < common::software::DATA_TYPE_INT8 ||
      blob.data_type() > common::software::DATA_TYPE_FLOAT32) {
    LOG_UNREACHABLE();
  }
  return common::software::GetDataTypeSizeInBytes(blob.data_type());
}

// Returns the host address of the blob's first plane inside the image, or null if the planes do
// not fit. Both writers call it before they store a single byte, so a refused blob leaves the
// image untouched.
uint8_t* ImageBase(const hardware::StpDescription& stp_desc, VectorRamImage* vram_image,
                   const mapping::IpuMemoryLocation& location, const mapping::DataBlob& blob,
                   int64_t planes) {
  // The returned pointer leads straight into the image, so the caller must have it loaded and
  // locked before the call and keep it so while writing.
  CHECK(vram_image != nullptr);
  CHECK(vram_image->loaded() && vram_image->locked());
  const hardware::BufferDescription view = vram_image->ImageDescriptionForHost();
  // Each lane takes a 16-bit entry, hence the factor 2. For a 16 x 16 array a plane is 512 bytes,
  // so three planes at offset 1024 need an image of at least 2560 bytes. The 2LL makes the product
  // 64 bits wide.
  const int64_t plane_bytes = 2LL * stp_desc.simd_width_ * stp_desc.simd_height_;
  // The placement comes from the compiled application, which a stored graph
  // file may supply: refuse to write past the image.
  if (location.offset < 0 || location.offset + planes * plane_bytes > view.ComputeSize()) {
    LOG(ERROR) << "blob " << blob.name() << " at " << location.offset << " with " << planes
               << " planes does not fit the vector memory image of " << view.ComputeSize()
               << " bytes";
    return nullptr;
  }
  return static_cast<uint8_t*>(view.GetBaseAddressAsPointer()) + location.offset;
}

}  // namespace

// Dimensions 0 to 3 become width, height, planes and components, and those the shape lacks count
// as 1. A shape of 640 by 480 gives one plane with one component. The dimensions' min values are
// not used here: ParameterValueDescription demands that they are zero, and
// ResolveTransferNodeParameter adds them to its region.
hardware::BufferDescription ShapeToBufferDescription(const OskShape& shape,
                                                     int32_t bits_per_component) {
  // The count is checked first: the shape holds only OSK_DIM_MAX entries.
  if (shape.dimensions == 0 || shape.dimensions > OSK_DIM_MAX) {
    LOG_UNIMPLEMENTED() << "Invalid dimension: " << shape.dimensions;
  }
  // The extents are used directly as sizes below, so a dimension of another kind must stop here.
  for (uint32_t i = 0; i < shape.dimensions; ++i) {
    CHECK(shape.dim[i].kind == OSK_ACTUAL_SIZE);
  }
  int32_t width = CheckedExtent(shape, 0);
  int32_t height = 1, planes = 1, components = 1;
  if (shape.dimensions >= 2) height = CheckedExtent(shape, 1);
  if (shape.dimensions >= 3) planes = CheckedExtent(shape, 2);
  if (shape.dimensions >= 4) components = CheckedExtent(shape, 3);
  hardware::BufferDescription desc = hardware::MakeBufferDescription(
      hardware::BUFFER_LAYOUT_LINEAR, width, height, planes, bits_per_component, components);
  // No memory is attached yet. Callers that have an address set the memory space and base address
  // themselves.
  desc.memory_space_ = hardware::BUFFER_MEMORY_SPACE_NONE;
  desc.shareable = false;
  desc.share_fd = -1;
  return desc;
}

// Only planes and components are compared with the hardware; width and height are not looked at. A
// shape with fewer than three dimensions passes. The result is a logged false, not a stop, so the
// caller can report the error.
bool ShapeFitsDmaLimits(const OskShape& shape, const hardware::IpuDescription& ipu) {
  const hardware::DmaDescription& dma = ipu.dma_desc;
  // The comparison is unsigned and 64 bits wide, so a huge extent is not cut down to a small one
  // before it is tested. An extent equal to the limit is still accepted.
  if (shape.dimensions >= 3 &&
      shape.dim[2].extent > static_cast<uint64_t>(static_cast<uint32_t>(dma.max_planes))) {
    LOG(ERROR) << "Shape specifies more planes than hardware limit; " << shape.dim[2].extent
               << " vs " << dma.max_planes;
    return false;
  }
  if (shape.dimensions >= 4 && shape.dim[3].extent > static_cast<uint64_t>(static_cast<uint32_t>(
                                                         dma.max_components_per_plane))) {
    LOG(ERROR) << "Shape specifies more components-per-plane than hardware "
               << "limit; " << shape.dim[3].extent << " vs " << dma.max_components_per_plane;
    return false;
  }
  return true;
}

// With allow_storage_types false, types from OSK_kMaxProcessorNumericType upwards are refused.
// TransferGeometry passes true because it describes the data as stored in memory, which may use
// types a processor does not compute with.
hardware::BufferNumericType ToBufferNumericType(OskNumericType type, bool allow_storage_types) {
  if (!allow_storage_types) {
    const OskNumericType osk_numeric_type = type;
    CHECK(osk_numeric_type < OSK_kMaxProcessorNumericType) << NumericTypeName(type);
  }
  // The check above bounds the value only from above and only for processor types, so the table
  // range is tested in both cases before indexing.
  if (!IsTableType(type)) {
    LOG_UNIMPLEMENTED() << "Converting OSK_NUMERIC_TYPE to BUFFER_NUMERIC_TYPE not supported for: "
                        << NumericTypeName(type);
  }
  return kNumericTypes[type].buffer_type;
}

// Applies the same gate as ToBufferNumericType, so both accept the same types. The result is the
// stored width: OSK_UINT10 would give 10, not a width rounded to bytes.
int32_t BitsPerComponent(OskNumericType type, bool allow_storage_types) {
  if (!allow_storage_types) {
    const OskNumericType osk_numeric_type = type;
    CHECK(osk_numeric_type < OSK_kMaxProcessorNumericType) << NumericTypeName(type);
  }
  if (!IsTableType(type)) {
    LOG_UNIMPLEMENTED() << "Determining BitsPerComponent not supported for OSK_NUMERIC_TYPE: "
                        << NumericTypeName(type);
  }
  return kNumericTypes[type].bits;
}

hardware::BufferDescription ParameterValueDescription(const OskParameterSetting& setting) {
  const OskShape& shape = setting.type.shape;
  // Must come before the loop, which indexes dim by this count; the test in
  // ShapeToBufferDescription would be too late.
  CHECK_LE(shape.dimensions, static_cast<uint32_t>(OSK_DIM_MAX));
  for (uint32_t i = 0; i < shape.dimensions; ++i) {
    // The base address is taken as the address of element 0 in each dimension, and no offset for
    // another origin is applied.
    CHECK(shape.dim[i].min == 0);
  }
  const int32_t bits = 8 * NumericTypeSize(setting.type.element_type);
  hardware::BufferDescription desc = ShapeToBufferDescription(shape, bits);
  desc.memory_space_ = hardware::BUFFER_MEMORY_SPACE_HOST;
  desc.base_address_ = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(setting.value));
  return desc;
}

// Describes a blob either in newly allocated, zeroed host memory or in the blob's own. The entry
// size comes from the first location of the blob.
hardware::BufferDescription DataBlobDescription(const mapping::DataBlob& blob,
                                                bool allocate_host_memory,
                                                bool emulate_32bit_entries) {
  const int32_t element_bytes = BlobElementBytes(blob);
  const mapping::IpuMemoryLocation& location = blob.first_location();
  const int32_t entry_bytes =
      MemoryEntrySizeInBytes(static_cast<mapping::IpuMemoryType>(location.memory_identifier.type));
  // A component is as wide as the larger of element and memory entry: a 1-byte element in a memory
  // of 2-byte entries is described with 16 bits. AllocateDataBlobHostMemory sizes the host memory
  // by the same maximum, so the two must change together.
  const int32_t bits = 8 * std::max(element_bytes, entry_bytes);
  hardware::BufferDescription desc;
  switch (blob.dimensions()) {
    case 1:
      desc = hardware::MakeBufferDescription(blob.extent(0), bits);
      break;
    case 2:
      desc = hardware::MakeBufferDescription(blob.extent(0), blob.extent(1), 1, bits);
      break;
    case 3:
      desc = hardware::MakeBufferDescription(blob.extent(0), blob.extent(1), blob.extent(2), bits);
      break;
    default:
      LOG_UNIMPLEMENTED() << "data blob of " << blob.dimensions() << " dimensions";
  }
  desc.memory_space_ = hardware::BUFFER_MEMORY_SPACE_NONE;
  desc.shareable = false;
  desc.share_fd = -1;
  if (desc.bits_per_component_ == 32 && emulate_32bit_entries) {
    // Doubling the width puts the two halves of an entry side by side, which holds only if a row
    // is stored linearly.
    CHECK(desc.layout_ == hardware::BUFFER_LAYOUT_LINEAR) << desc;
    // Each 32-bit entry travels as two consecutive 16-bit entries.
    desc.bits_per_component_ = 16;
    // Ten 32-bit entries become twenty 16-bit ones, so the number of data bytes in a row stays the
    // same. The layout is computed again because it was derived from the old width and depth.
    desc.width_ *= 2;
    desc.ComputeLayout();
  }
  if (allocate_host_memory) {
    desc.AllocateHostMemory();
    // The memory may reach the IPU before every byte is written.
    memset(desc.GetBaseAddressAsPointer(), 0, static_cast<size_t>(desc.ComputeSize()));
  } else {
    // Points at the blob's own host memory, so the blob must outlive the use of this description.
    desc.memory_space_ = hardware::BUFFER_MEMORY_SPACE_HOST;
    desc.base_address_ = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(blob.host_address()));
  }
  return desc;
}

namespace {

// The description of `transfer` without its base address and memory space.
hardware::BufferDescription TransferGeometry(const JobTransfer& transfer) {
  // The description is built from the storage type alone; the kernel type only takes part in the
  // checks.
  const OskNumericType kernel = transfer.kernel_element_type;
  const OskNumericType storage = transfer.storage_element_type;
  CHECK_AS(kernel == OSK_INT8 || kernel == OSK_INT16 || kernel == OSK_INT32 ||
               kernel == OSK_UINT8 || kernel == OSK_UINT16 || kernel == OSK_UINT32 ||
               kernel == OSK_FLOAT32 || kernel == OSK_FLOAT16,
           "node.kernel_element_type == OSK_INT8 || node.kernel_element_type == OSK_INT16 || "
           "node.kernel_element_type == OSK_INT32 || node.kernel_element_type == OSK_UINT8 || "
           "node.kernel_element_type == OSK_UINT16 || node.kernel_element_type == OSK_UINT32 || "
           "node.kernel_element_type == OSK_FLOAT32 || node.kernel_element_type == OSK_FLOAT16");
  const OskLayout layout = transfer.layout;
  const bool linear_family = layout == OSK_LAYOUT_LINEAR || layout == OSK_LAYOUT_PLANAR ||
                             layout == OSK_LAYOUT_LINEAR_PLANAR;
  if (transfer.conversion == OSK_CONVERT_LOWBITS) {
    if (linear_family) {
      CHECK(storage != kernel);
    } else if (layout == OSK_LAYOUT_RASTER_RAW10) {
      CHECK(OSK_UINT16 == kernel);
    } else {
      // Reached only for layouts outside the linear family and RAW10, so the condition is false
      // here and the check stops. This is how a low-bits conversion of a tiled layout is refused.
      CHECK((layout == OSK_LAYOUT_LINEAR) || (layout == OSK_LAYOUT_PLANAR) ||
            (layout == OSK_LAYOUT_LINEAR_PLANAR));
    }
  } else {
    // Without a conversion the bytes are moved as they are, so both types must agree.
    CHECK(OSK_CONVERT_NONE == transfer.conversion);
    CHECK(storage == kernel);
  }
  const int32_t bits = BitsPerComponent(storage, true);
  const hardware::BufferNumericType numeric_type = ToBufferNumericType(storage, true);
  // A conversion is thus limited to storage types narrower than 32 bits.
  if (storage == OSK_INT32 || storage == OSK_UINT32) {
    CHECK(transfer.conversion == OSK_CONVERT_NONE);
  }
  const OskShape& shape = transfer.shape;
  if (storage == OSK_UINT10 && layout == OSK_LAYOUT_RASTER_RAW10) {
    // The next check reads dim[3], which is set only in a shape of four dimensions.
    CHECK_GE(shape.dimensions, 4u);
    // RAW10 packs four 10-bit values into five bytes, so a row must hold a multiple of four. A
    // width of 640 with one component passes; 642 with one leaves a remainder of 2 and stops,
    // while 642 with two gives 1284 and passes.
    CHECK(0 ==
          (static_cast<int32_t>(shape.dim[0].extent) * static_cast<int32_t>(shape.dim[3].extent)) %
              4)
        << " node.shape.dim[0].extent: " << shape.dim[0].extent
        << " node.shape.dim[1].extent: " << shape.dim[1].extent
        << " node.shape.dim[2].extent: " << shape.dim[2].extent
        << " node.shape.dim[3].extent: " << shape.dim[3].extent;
  }
  hardware::BufferDescription desc = ShapeToBufferDescription(shape, bits);
  desc.numeric_type_ = numeric_type;
  if (linear_family) {
    desc.layout_ = hardware::BUFFER_LAYOUT_LINEAR;
  } else if (layout == OSK_LAYOUT_RASTER_RAW10) {
    // The layout stays linear, as ShapeToBufferDescription set it; only the encoding and the
    // packing flag mark the data as RAW10.
    desc.encoding_ = hardware::BUFFER_ENCODING_RAW10;
    desc.is_raw_packing_ = true;
  } else if (layout == OSK_LAYOUT_PLANAR_TILED_4X4) {
    desc.layout_ = hardware::BUFFER_LAYOUT_TILED;
  } else {
    LOG_UNIMPLEMENTED() << "layout " << layout;
  }
  return desc;
}

// Applies the bound byte strides (and, for a gather input, the stored DMA
// description's strides) to a description whose layout is computed.
void ApplyStrides(const JobTransfer& transfer, hardware::BufferDescription* desc) {
  // A gather input first takes over the stored strides. The bound strides are handled afterwards,
  // so they are checked against these values or replace them.
  if (transfer.gather_mode && transfer.is_input()) {
    const hardware::BufferDescription& stored = transfer.dma_buffer_description;
    desc->plane_stride_in_bytes_ = stored.plane_stride_in_bytes_;
    desc->pixelgroup_size_in_pixels_ = stored.pixelgroup_size_in_pixels_;
    desc->pixelgroup_stride_in_bits_ = stored.pixelgroup_stride_in_bits_;
    desc->row_stride_in_bytes_ = stored.row_stride_in_bytes_;
    desc->manually_configured = true;
    VLOG(2) << "Patch Image Data Storage " << transfer.pipeline_node_name << ": " << *desc
            << " Based On: " << stored;
  }
  const OskShape& shape = transfer.shape;
  for (uint32_t i = 0; i < shape.dimensions; ++i) {
    const int64_t stride = static_cast<int64_t>(transfer.late_buffer.strides[i]);
    VLOG(2) << "dim=" << i << " stride=" << stride << " desc=" << *desc;
    // Zero means that no stride was bound for this dimension, so the value already in the
    // description stays.
    if (stride == 0) continue;
    switch (i) {
      case 0:
        // The element stride cannot be changed, only confirmed: a pixel group stride of 16 bits
        // requires a bound stride of 2 bytes. RAW10 is exempt, since its packed 10-bit values do
        // not start at whole-byte steps.
        if (transfer.layout != OSK_LAYOUT_RASTER_RAW10) {
          CHECK(desc->pixelgroup_stride_in_bits_ == 8 * stride);
        }
        break;
      case 1:
        desc->row_stride_in_bytes_ = stride;
        // A new row stride also moves the planes apart. With stride 1024 and height 480 a linear
        // plane takes 491520 bytes. In a tiled layout the stride covers four pixel rows, so height
        // 6 is rounded up to 8 and counts as two strides. In gather mode the plane stride is left
        // alone.
        if (!transfer.gather_mode) {
          desc->plane_stride_in_bytes_ =
              desc->layout_ == hardware::BUFFER_LAYOUT_TILED
                  ? stride * (base::round_up_to_remainder(desc->height_, 4, 0) / 4)
                  : stride * desc->height_;
        }
        break;
      case 2:
        // Dimension 1 has been handled by now, so the comparison uses the plane stride that
        // follows from a bound row stride. A larger value leaves a gap between planes; a smaller
        // one would make them overlap. With a single plane the stride has no effect and is
        // ignored.
        if (desc->planes_ >= 2) {
          CHECK(stride >= desc->plane_stride_in_bytes_)
              << "stride: " << stride << " buffer_desc: " << *desc;
          desc->plane_stride_in_bytes_ = stride;
        }
        break;
      case 3:
        if (transfer.layout == OSK_LAYOUT_LINEAR || transfer.layout == OSK_LAYOUT_PLANAR ||
            transfer.layout == OSK_LAYOUT_LINEAR_PLANAR) {
          // Components must be tightly packed: at 16 bits per component only a stride of 2 is
          // accepted.
          CHECK(stride * 8 == desc->bits_per_component_) << "buffer_desc:" << *desc;
        } else if (transfer.layout != OSK_LAYOUT_RASTER_RAW10) {
          LOG_UNIMPLEMENTED() << "layout " << transfer.layout;
        }
        break;
    }
  }
}

}  // namespace

// Builds the full description of a transfer, including the address of its bound buffer.
// TransferNodeSpanBytes repeats the same steps without the address, so a change to the geometry or
// stride handling has to keep both in step.
hardware::BufferDescription TransferNodeDescription(const JobTransfer& transfer) {
  hardware::BufferDescription desc = TransferGeometry(transfer);
  // A transfer with a MIPI terminal has no host buffer here, so its description keeps the empty
  // memory space and no address.
  if (transfer.external_terminal() != DMA_CHANNEL_TERMINAL_MIPI) {
    OskDeviceBuffer* buffer = transfer.late_buffer.buffer_handle;
    CHECK(buffer != nullptr);
    void* address = nullptr;
    // Nothing in this function undoes the mapping, and the address in the description holds only
    // while the buffer stays mapped.
    CHECK_GE(buffer->Map(&address), 0);
    desc.memory_space_ = hardware::BUFFER_MEMORY_SPACE_HOST;
    desc.base_address_ =
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)) + transfer.late_buffer.offset;
  }
  // The layout has to be computed first, because ApplyStrides compares the bound strides with the
  // computed ones and then overrides some of them.
  desc.ComputeLayout();
  ApplyStrides(transfer, &desc);
  return desc;
}

// Gives the bytes the transfer covers without mapping or needing a buffer handle. The strides in
// late_buffer still count, so they must be set before the call.
int64_t TransferNodeSpanBytes(const JobTransfer& transfer) {
  hardware::BufferDescription desc = TransferGeometry(transfer);
  desc.ComputeLayout();
  ApplyStrides(transfer, &desc);
  return desc.ComputeSize();
}

mapping::DataBlob* FindStpDataBlob(const mapping::CompiledApplication& application, int32_t stp_id,
                                   const std::string& parameter_name) {
  mapping::IpuNodeIdentifier node;
  node.node_type = mapping::STP_NODE;
  node.id = stp_id;
  return application.FindDataBlob(node, parameter_name);
}

// Can be called again without harm to data: blobs that already have host memory are skipped and
// keep their contents.
OskError AllocateDataBlobHostMemory(mapping::CompiledApplication* application) {
  CHECK(application != nullptr);
  for (const std::unique_ptr<mapping::CompiledMemoryBlob>& memory_blob :
       application->memory_blobs()) {
    if (!memory_blob->IsDataBlob() || memory_blob->has_host_memory()) continue;
    mapping::DataBlob* blob = memory_blob->ToDataBlob();
    int64_t element_bytes = BlobElementBytes(*blob);
    // Processor memories hold 16-bit entries, and the writers read the host
    // memory with the blob's description, which is entry-wide: a narrower
    // element type gets entry-wide host memory (as a late vector or scalar
    // of it does), or the writers would read past its end.
    if (!blob->ipu_locations().empty()) {
      const int32_t type = blob->first_location().memory_identifier.type;
      element_bytes = std::max<int64_t>(
          element_bytes, MemoryEntrySizeInBytes(static_cast<mapping::IpuMemoryType>(type)));
    }
    // For example, 100 one-byte elements in a memory of 2-byte entries get 200 bytes. The product
    // is formed in 64 bits and must then fit the int32_t that SetHostMemory receives.
    const int64_t size = element_bytes * blob->num_entries();
    CHECK(size >= 0 && size <= std::numeric_limits<int32_t>::max())
        << "data blob " << blob->name() << " of " << size << " bytes";
    // Zeroed: the whole array is uploaded whether or not a parameter set it.
    std::unique_ptr<uint8_t[]> memory(new uint8_t[static_cast<size_t>(size)]());
    blob->SetHostMemory(std::move(memory), static_cast<int32_t>(size));
  }
  return OSK_SUCCESS;
}

// The two vectors run in parallel, names[i] belonging to nodes[i]. Internal nodes are left out, so
// the result can be shorter than the input and its positions need not match it.
std::list<TransferNodeParameter> ResolveTransferNodeParameter(
    const std::vector<OskNodeHandle>& nodes, const std::vector<std::string>& names) {
  CHECK_EQ(nodes.size(), names.size());
  std::list<TransferNodeParameter> result;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const OskNode* node = nodes[i];
    CHECK(node != nullptr);
    // Relies on the enum order: kinds from kInternal upwards are not transfer nodes.
    if (node->kind() >= OskNode::kInternal) continue;
    // The direction is kept as one flag and also goes into the internal name, so a node that both
    // reads and writes cannot be expressed.
    CHECK(node->transfer_type() != OskNode::kTransferReadAndWrite);
    TransferNodeParameter parameter;
    parameter.is_input = node->transfer_type() == OskNode::kTransferRead;
    parameter.name = mapping::MakeInternalNodeName(names[i], parameter.is_input);
    const OskShape& shape = node->parameter_type().shape;
    // Only the width and height of this description are used, but building it also checks the
    // dimension count, the extents and that the element type is a processor type. dim[0] is
    // therefore read only after these checks.
    const hardware::BufferDescription desc = ShapeToBufferDescription(
        shape, BitsPerComponent(node->parameter_type().element_type, false));
    const int32_t x_min = static_cast<int32_t>(shape.dim[0].min);
    parameter.region.left = x_min;
    // The region's bounds are inclusive: a min of 4 with an extent of 640 gives left 4 and right
    // 643.
    parameter.region.right = x_min + static_cast<int32_t>(desc.width_) - 1;
    if (shape.dimensions > 1) {
      const int32_t y_min = static_cast<int32_t>(shape.dim[1].min);
      parameter.region.top = y_min;
      parameter.region.bottom = y_min + static_cast<int32_t>(desc.height_) - 1;
    } else {
      parameter.region.top = 0;
      parameter.region.bottom = 0;
    }
    parameter.stripe_width = node->stripe_width();
    result.push_back(parameter);
  }
  return result;
}

// Copies a blob stored row by row into the image's order of 4 x 4 tiles of 16-bit entries. Blobs
// of three dimensions have extent(2) planes, those of two have one.
bool WriteBlobToVramImage(const hardware::StpDescription& stp_desc, VectorRamImage* vram_image,
                          const mapping::DataBlob& blob,
                          const mapping::IpuMemoryLocation& location) {
  const int32_t w = stp_desc.simd_width_;
  const int32_t h = stp_desc.simd_height_;
  // The blob's shape is stored with the graph; the lane array is the
  // device's.
  if (blob.dimensions() < 2) {
    LOG(ERROR) << "blob.dimensions() >= 2: blob " << blob.name();
    return false;
  }
  if (blob.extent(0) != stp_desc.simd_width_) {
    LOG(ERROR) << "data_blob->extent(0) == stp_desc.simd_width_: blob " << blob.name();
    return false;
  }
  if (blob.extent(1) != stp_desc.simd_height_) {
    LOG(ERROR) << "data_blob->extent(1) == stp_desc.simd_height_: blob " << blob.name();
    return false;
  }
  // The loops below advance by four rows and four columns, so any other array size would make the
  // last tiles read past the row or the plane.
  CHECK(w % 4 == 0 && h % 4 == 0) << "lane array " << w << "x" << h;
  const int64_t planes = blob.dimensions() >= 3 ? blob.extent(2) : 1;
  const int64_t plane_bytes = 2LL * w * h;
  CHECK(blob.host_address() != nullptr);
  // For a 16 x 16 array with three planes the blob must have 1536 bytes of host memory. Without
  // this check the copy could read past its end.
  CHECK_GE(static_cast<int64_t>(blob.host_size_in_bytes()), planes * plane_bytes)
      << "host memory of blob " << blob.name();
  uint8_t* plane = ImageBase(stp_desc, vram_image, location, blob, planes);
  if (plane == nullptr) return false;
  const uint8_t* source = blob.host_address();
  // Filled tile by tile so that the image is written in order: each 4 x 4
  // tile takes 8 bytes from each of four consecutive source rows.
  const int64_t row_bytes = 2LL * w;
  for (int64_t p = 0; p < planes; ++p) {
    uint8_t* tile = plane;
    for (int32_t y = 0; y < h; y += 4) {
      const uint8_t* rows = source + y * row_bytes;
      for (int32_t x = 0; x < w; x += 4) {
        // With a width of 16 a source row is 32 bytes. The tile at x = 4, y = 0 then lands at
        // image byte 32 and takes source bytes 8 to 15, 40 to 47, 72 to 79 and 104 to 111.
        const uint8_t* column = rows + 2 * x;
        memcpy(tile, column, 8);
        memcpy(tile + 8, column + row_bytes, 8);
        memcpy(tile + 16, column + 2 * row_bytes, 8);
        memcpy(tile + 24, column + 3 * row_bytes, 8);
        tile += 32;
      }
    }
    // Tiling only reorders entries within a plane, so source and image advance by the same amount.
    source += plane_bytes;
    plane += plane_bytes;
  }
  return true;
}

// Fills lane group rows lane_group_row and lane_group_row + 1 across all columns, with the two
// groups of a column next to each other. Returns the position after the last byte written, so the
// caller can chain calls. The destination must have room for 2 * lane_group_columns groups.
uint8_t* FillLaneGroupRows(uint8_t* destination, const uint8_t* source, int64_t length_in_bytes,
                           int32_t lanes_per_group, int32_t lane_group_row,
                           int32_t lane_group_columns, int32_t partitions) {
  const int64_t n = length_in_bytes;
  CHECK((n & 1) == 0);
  CHECK(partitions > 0 && base::is_power_of_two(partitions)) << "partitions " << partitions;
  const int64_t group_bytes = 2LL * lanes_per_group;
  // With one partition every group receives the same leading values. For 10 source bytes and
  // groups of 8 lanes, 10 bytes are copied and 6 zeroed; source bytes beyond one group are not
  // used.
  if (partitions == 1) {
    const int64_t copied = std::min(n, group_bytes);
    for (int32_t g = 0; g < 2 * lane_group_columns; ++g) {
      memcpy(destination, source, static_cast<size_t>(copied));
      memset(destination + copied, 0, static_cast<size_t>(group_bytes - copied));
      destination += group_bytes;
    }
    return destination;
  }
  const int64_t values = n / 2;
  for (int32_t j = 0; j < lane_group_columns; ++j) {
    for (int32_t q = lane_group_row; q <= lane_group_row + 1; ++q) {
      // partitions is a power of two.
      const int32_t partition = ((q % 8) | ((j % 2) * 8)) & (partitions - 1);
      // Lanes k take values partition + k * partitions while those exist.
      // (Divides only for the last, partly filled groups of a blob.)
      int32_t k = lanes_per_group;
      // Tests the value index of the group's last lane. If that one exists, so do all before it
      // and the division is skipped.
      if (partition + static_cast<int64_t>(lanes_per_group - 1) * partitions >= values) {
        // Rounds up the number of values left for this partition. With 20 values and 8 partitions,
        // partition 2 owns values 2, 10 and 18: (20 - 2 + 7) / 8 = 3. A partition that starts past
        // the end gets none.
        const int64_t available =
            partition < values ? (values - partition + partitions - 1) / partitions : 0;
        k = static_cast<int32_t>(std::min<int64_t>(lanes_per_group, available));
      }
      const uint8_t* value = source + 2 * partition;
      for (int32_t lane = 0; lane < k; ++lane) {
        memcpy(destination + 2 * lane, value + 2 * static_cast<int64_t>(lane) * partitions, 2);
      }
      // Lanes without a value are zeroed, so that nothing from earlier image contents remains in
      // them.
      if (k < lanes_per_group) {
        memset(destination + 2 * k, 0, static_cast<size_t>(group_bytes - 2 * k));
      }
      destination += group_bytes;
    }
  }
  return destination;
}

// Spreads a one-dimensional run of 16-bit entries over the partitions of each plane. Full planes
// get only their unique lane group rows from the source, and these are then copied down the plane.
// Stored partition data that does not fit the device gives false before anything is written.
bool WritePartitionedBlobToVramImage(const hardware::StpDescription& stp_desc,
                                     VectorRamImage* vram_image, const mapping::DataBlob& blob,
                                     const mapping::IpuMemoryLocation& location) {
  CHECK(base::is_power_of_two(stp_desc.lane_group_width_));
  CHECK(base::is_power_of_two(stp_desc.lane_group_height_));
  // Zero is a power of two by that test but divides below.
  CHECK_GT(stp_desc.lane_group_width_, 0);
  CHECK_GT(stp_desc.lane_group_height_, 0);
  // The partitions are stored with the graph and must tile the lane array.
  const int32_t partition_bits = blob.partition_parameters().partition_bits_;
  // The upper bound also keeps the shift below within an int32_t.
  if (partition_bits < 0 || partition_bits >= 16) {
    LOG(ERROR) << "partition_bits >= 0 && partition_bits < 16 partition bits " << partition_bits
               << ": blob " << blob.name();
    return false;
  }
  const int32_t w = stp_desc.simd_width_;
  const int32_t h = stp_desc.simd_height_;
  const int32_t partitions = 1 << partition_bits;
  const int32_t lanes = stp_desc.lane_group_width_ * stp_desc.lane_group_height_;
  // With lane groups of 4 x 2 and 16 partitions, a plane holds 8 * 16 = 128 different values.
  const int64_t values_per_plane = static_cast<int64_t>(lanes) * partitions;
  const int32_t num_lane_group_rows = h / stp_desc.lane_group_height_;
  const int32_t num_lane_group_columns = w / stp_desc.lane_group_width_;
  // Mirrors the numbering in FillLaneGroupRows: up to eight partitions lie along the rows and
  // further ones continue in the next column. Sixteen partitions take 8 rows by 2 columns, four
  // take 4 rows by 1 column.
  const int32_t rows_per_partition_group = std::min(partitions, 8);
  const int32_t columns_per_partition_group = partitions / rows_per_partition_group;
  // Rounded up to whole groups of four lane rows. With lane groups of height 2, a single partition
  // still counts as two rows, which matches the pair of rows that FillLaneGroupRows writes per
  // call.
  const int32_t num_unique_lane_group_rows = static_cast<int32_t>(
      base::round_up_to_remainder(partitions, 4 / stp_desc.lane_group_height_, 0));
  const char* untiled = nullptr;
  // The pattern must repeat a whole number of times in both directions. The last test also makes
  // the block copies at the end finish exactly at the plane's end. The first condition that fails
  // is the one logged.
  if (num_lane_group_rows % rows_per_partition_group != 0) {
    untiled = "num_lane_group_rows % rows_per_partition_group == 0";
  } else if (num_lane_group_columns % columns_per_partition_group != 0) {
    untiled = "num_lane_group_columns % columns_per_partition_group == 0";
  } else if (num_lane_group_rows % num_unique_lane_group_rows != 0) {
    untiled = "num_lane_group_rows % num_unique_lane_group_rows == 0";
  }
  if (untiled != nullptr) {
    LOG(ERROR) << untiled << ": blob " << blob.name() << " of " << partitions << " partitions";
    return false;
  }

  const int64_t entries = blob.num_entries();
  // Rounds up: 300 entries at 128 per plane need three planes, the last holding 44.
  const int64_t planes_written = (entries + values_per_plane - 1) / values_per_plane;
  // An empty blob may lack host memory; neither loop below runs for it and the result is true,
  // provided its offset lies within the image.
  CHECK(blob.host_address() != nullptr || entries == 0);
  CHECK_GE(static_cast<int64_t>(blob.host_size_in_bytes()), 2 * entries)
      << "host memory of blob " << blob.name();
  uint8_t* plane_start = ImageBase(stp_desc, vram_image, location, blob, planes_written);
  if (plane_start == nullptr) return false;
  uint8_t* const first_plane = plane_start;
  const int64_t plane_bytes = 2LL * w * h;

  int64_t n = entries;
  const uint8_t* source = blob.host_address();
  bool partial = false;
  while (n > 0) {
    const int64_t m = std::min(n, values_per_plane);
    int32_t rows = num_unique_lane_group_rows;
    // Only the last plane can be short. All its rows are written here with zeros in the lanes left
    // over, so it takes no part in the copying below.
    if (n < values_per_plane) {
      partial = true;
      rows = num_lane_group_rows;
    }
    uint8_t* position = plane_start;
    // Advances by two because each call fills two lane group rows.
    for (int32_t r = 0; r < rows; r += 2) {
      position =
          FillLaneGroupRows(position, source, 2 * m, lanes, r, num_lane_group_columns, partitions);
    }
    source += 2 * m;
    n -= m;
    plane_start += plane_bytes;
  }

  // With 4 partitions, lane groups of height 2 and a 16 x 16 array, a block is 4 * 2 * 16 * 2 =
  // 256 bytes. A plane of 512 bytes then needs one copy, made at row 4 to byte 256.
  const int64_t block_bytes =
      static_cast<int64_t>(num_unique_lane_group_rows) * stp_desc.lane_group_height_ * w * 2;
  const int64_t full_planes = partial ? planes_written - 1 : planes_written;
  for (int64_t p = 0; p < full_planes; ++p) {
    uint8_t* plane = first_plane + p * plane_bytes;
    for (int32_t row = num_unique_lane_group_rows; row < num_lane_group_rows;
         row += num_unique_lane_group_rows) {
      // The source is the first block each time, and the copies start one block later, so the
      // ranges do not overlap as memcpy requires.
      memcpy(plane + (row / num_unique_lane_group_rows) * block_bytes, plane,
             static_cast<size_t>(block_bytes));
    }
  }
  return true;
}

}  // namespace ParameterUtils

namespace common {
namespace software {
// A value outside the known range prints nothing, not even its number, and leaves the stream as it
// was.
std::ostream& operator<<(std::ostream& os, DataType type) {
  if (type >= DATA_TYPE_UNKNOWN && type <= DATA_TYPE_FLOAT32) os << DataTypeName(type);
  return os;
}
}  // namespace software
}  // namespace common
