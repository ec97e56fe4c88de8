/*
 * Implements blobs that pair host memory with IPU locations and named int16 parameters. Dimensions
 * and extents come first, since they give the entry count against which names are registered. A
 * parameter access adds an index to the base index of its name and passes through one shared check
 * of type, entry range and host memory before bytes are copied. Broken rules are fatal checks, not
 * error returns.
 */
#include "compiler/mapping/data_blob.h"

#include <cstring>
#include <limits>
#include <utility>

#include "base/logging.h"

namespace mapping {
namespace {

// The largest entry of any data type: blobs must fit an int32 host size at it.
constexpr int64_t kMaxEntrySizeInBytes = 4;

}  // namespace

CompiledMemoryBlob::CompiledMemoryBlob(std::string name) : name_(std::move(name)) {}

CompiledMemoryBlob::~CompiledMemoryBlob() {
  // Attached memory must not be null, and a blob that breaks this is caught here at the latest.
  if (host_memory_attached_) CHECK(host_address_);
}

DataBlob* CompiledMemoryBlob::ToDataBlob() {
  // The virtual IsDataBlob() decides whether the static_cast is valid; for another kind of blob
  // the pointer stays null and the check below fails.
  DataBlob* data_blob = IsDataBlob() ? static_cast<DataBlob*>(this) : nullptr;
  CHECK(data_blob);
  return data_blob;
}

const DataBlob* CompiledMemoryBlob::ToDataBlob() const {
  const DataBlob* data_blob = IsDataBlob() ? static_cast<const DataBlob*>(this) : nullptr;
  CHECK(data_blob);
  return data_blob;
}

const IpuMemoryLocation& CompiledMemoryBlob::first_location() const {
  // front() on an empty vector is undefined behaviour, so a missing location has to be caught
  // first.
  CHECK(!ipu_locations_.empty());
  return ipu_locations_.front();
}

DataBlob::DataBlob(std::string name, std::string buffer_name)
    : CompiledMemoryBlob(std::move(name)), buffer_name_(std::move(buffer_name)) {}

DataBlob::~DataBlob() = default;

// The upper limit is the length of extents_. Stored extents are kept, so a dimension that was
// never given an extent counts as 0 and makes num_entries() 0.
void DataBlob::set_dimensions(int32_t num_dimensions) {
  CHECK_GE(num_dimensions, 0);
  CHECK_LE(num_dimensions, kMaxDimensions);
  dimensions_ = num_dimensions;
}

void DataBlob::set_extent(int32_t index, int32_t extent) {
  CHECK_GE(index, 0);
  CHECK_LT(index, dimensions_);
  CHECK_GE(extent, 0) << "Negative extent for " << name_;
  extents_[index] = extent;
  // The product is rebuilt over all dimensions in use, because a new extent anywhere changes the
  // total.
  int64_t entries = 1;
  for (int i = 0; i < dimensions_; ++i) {
    // A passed check leaves at most 536,870,911 entries, so the next product stays below 2^60, and
    // below 2^62 once multiplied by 4.
    entries *= extents_[i];
    // Each factor is below 2^31, so the product of two never overflows int64.
    CHECK_LE(entries * kMaxEntrySizeInBytes, std::numeric_limits<int32_t>::max())
        << "Data blob too large: " << name_;
  }
}

int32_t DataBlob::extent(int32_t index) const {
  CHECK_GE(index, 0);
  CHECK_LT(index, dimensions_);
  return extents_[index];
}

// A used extent of 0 makes the result 0, and then no parameter name can be registered.
int64_t DataBlob::num_entries() const {
  int64_t entries = 1;
  for (int i = 0; i < dimensions_; ++i) entries *= extents_[i];
  return entries;
}

void DataBlob::SetHostMemory(std::unique_ptr<uint8_t[]> address, int32_t size_in_bytes) {
  CHECK_GE(size_in_bytes, 0);
  // Replacing memory requires that the block attached before had a size above 0; a first
  // attachment requires that address and size are still unset. The old contents are released, not
  // copied over.
  if (host_memory_attached_) {
    CHECK_GT(host_size_in_bytes_, 0);
    CHECK(host_address_);
    host_address_.reset();
  } else {
    CHECK(!host_address_);
    CHECK_EQ(0, host_size_in_bytes_);
  }
  host_address_ = std::move(address);
  host_size_in_bytes_ = size_in_bytes;
  host_memory_attached_ = true;
}

// The first location fixes the memory type for the later ones. Nothing is appended unless the new
// location passes against the whole list.
void DataBlob::AddLocation(const IpuMemoryLocation& location) {
  for (const IpuMemoryLocation& l : ipu_locations_) {
    CHECK_NE(location, l);
    CHECK_EQ(location.memory_identifier.type, l.memory_identifier.type);
  }
  ipu_locations_.push_back(location);
}

void DataBlob::SetParameterEntry(const std::string& parameter_name, int32_t base_index) {
  // Registering a known name again at its old index changes nothing, so callers may repeat
  // themselves; another index is fatal.
  auto it = data_parameter_to_location_map_.find(parameter_name);
  if (it != data_parameter_to_location_map_.end()) {
    CHECK_EQ(data_parameter_to_location_map_.at(parameter_name), base_index);
    return;
  }
  // Indices come from the IR's symbol tables: a negative one would address
  // memory before the blob.
  CHECK_GE(base_index, 0) << parameter_name;
  // Depends on the extents, so set those first. Two names may share one index.
  CHECK_LT(base_index, num_entries()) << parameter_name;
  data_parameter_to_location_map_.emplace(parameter_name, base_index);
}

int32_t DataBlob::GetDataParameterLocation(const std::string& parameter_name) const {
  auto iter = data_parameter_to_location_map_.find(parameter_name);
  CHECK(iter != data_parameter_to_location_map_.end());
  return iter->second;
}

// A linear scan in name order: when several names share the index, the one lowest in byte order
// wins.
const std::string& DataBlob::GetParameterName(int32_t base_index) const {
  for (const auto& entry : data_parameter_to_location_map_) {
    if (entry.second == base_index) return entry.first;
  }
  LOG_UNREACHABLE();
  // The function returns a reference, so the fallback string has to outlive the call.
  static const std::string kNone;
  return kNone;
}

const std::string& DataBlob::GetSingleParameterName() const {
  CHECK_EQ(data_parameter_to_location_map_.size(), 1);
  return data_parameter_to_location_map_.begin()->first;
}

bool DataBlob::HasParameter(const std::string& parameter_name) const {
  return data_parameter_to_location_map_.count(parameter_name) > 0;
}

std::vector<std::string> DataBlob::GetParameterNames() const {
  std::vector<std::string> names;
  names.reserve(data_parameter_to_location_map_.size());
  for (const auto& entry : data_parameter_to_location_map_) names.push_back(entry.first);
  return names;
}

void DataBlob::CheckInt16Entry(int64_t index) const {
  CHECK_AS(data_type_ == common::software::DATA_TYPE_INT16,
           "common::software::DATA_TYPE_INT16 == data_type_")
      << "(" << common::software::DataTypeName(common::software::DATA_TYPE_INT16) << " vs. "
      << common::software::DataTypeName(data_type_) << ")";
  // Both index checks come before the size computation, which keeps (index + 1) times the entry
  // size small enough for 64 bits. Without attached memory the host size is 0, so the size check
  // fails for any entry.
  CHECK_GE(index, 0);
  CHECK_LT(index, num_entries());
  // The whole entry must lie inside the host memory, not just its first byte.
  CHECK_LE((index + 1) * common::software::GetDataTypeSizeInBytes(data_type_),
           int64_t{host_size_in_bytes()});
  // Catches memory that was attached as null with a positive size.
  CHECK(host_address_);
}

void DataBlob::UpdateInt16Parameter(int16_t value, int64_t index) {
  VLOG(1) << "Updating parameter in int16: value " << value << ", index " << index << " in "
          << name_;
  CheckInt16Entry(index);
  // memcpy needs no int16_t alignment of the byte array. The value is stored in the byte order of
  // the host.
  std::memcpy(host_address_.get() + index * sizeof(int16_t), &value, sizeof(value));
}

void DataBlob::SetParameter(const std::string& parameter_name, int16_t value, int32_t array_index) {
  VLOG(1) << "Updating parameter in int16: name " << parameter_name << " value " << value
          << " array_index " << array_index << " in " << name_;
  CHECK(HasParameter(parameter_name));
  // The sum is formed in 64 bits, so a large array_index cannot wrap around to a valid entry. A
  // name at base index 2 with array_index 1 reaches entry 3, bytes 6 and 7.
  UpdateInt16Parameter(value, int64_t{GetDataParameterLocation(parameter_name)} + array_index);
}

int16_t DataBlob::GetParameter(const std::string& parameter_name, int32_t index) const {
  VLOG(1) << "Reading parameter in int16: name " << parameter_name << ", index " << index;
  // Makes a wrong data type the first complaint, ahead of an unknown name. The call does not
  // return, since its type check fails.
  if (data_type_ != common::software::DATA_TYPE_INT16) CheckInt16Entry(0);
  CHECK(HasParameter(parameter_name));
  int64_t entry = int64_t{GetDataParameterLocation(parameter_name)} + index;
  CheckInt16Entry(entry);
  int16_t value;
  std::memcpy(&value, host_address_.get() + entry * sizeof(int16_t), sizeof(value));
  return value;
}

std::ostream& operator<<(std::ostream& os, const CompiledMemoryBlob& blob) {
  if (!blob.IsDataBlob()) {
    LOG_UNREACHABLE();
    return os;
  }
  const DataBlob* data_blob = blob.ToDataBlob();
  os << "[" << data_blob->name() << ":" << data_blob->buffer_name()
     << ":data:" << common::software::DataTypeName(data_blob->data_type()) << ":";
  // Null is spelled out because the text that a stream prints for a null pointer depends on the
  // library.
  if (data_blob->host_address() != nullptr) {
    os << static_cast<const void*>(data_blob->host_address()) << ":";
  } else {
    os << "null:";
  }
  os << "size " << data_blob->host_size_in_bytes() << ":";
  for (const IpuMemoryLocation& location : data_blob->ipu_locations()) {
    os << location.memory_identifier << "[" << location.offset << "]"
       << ":";
  }
  return os << "]";
}

}  // namespace mapping
