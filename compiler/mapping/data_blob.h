// Memory blobs of a compiled application: data that must sit in stencil
// processor memory before a graph runs, with its IPU locations and the named
// int16 parameters stored in it.
#ifndef COMPILER_MAPPING_DATA_BLOB_H_
#define COMPILER_MAPPING_DATA_BLOB_H_

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "compiler/common/ipu_memory_location.h"

namespace mapping {

class DataBlob;

// Abstract base of every memory blob. Not copyable.
class CompiledMemoryBlob {
 public:
  explicit CompiledMemoryBlob(std::string name);
  CompiledMemoryBlob(const CompiledMemoryBlob&) = delete;
  CompiledMemoryBlob& operator=(const CompiledMemoryBlob&) = delete;
  virtual ~CompiledMemoryBlob();

  virtual bool IsDataBlob() const { return false; }
  // Named int16 parameter access; see DataBlob.
  virtual void SetParameter(const std::string& parameter_name, int16_t value,
                            int32_t array_index) = 0;
  virtual int16_t GetParameter(const std::string& parameter_name, int32_t index) const = 0;
  virtual bool HasParameter(const std::string& parameter_name) const = 0;
  virtual std::vector<std::string> GetParameterNames() const = 0;

  // This blob as a data blob; fatal "Check failed: data_blob " otherwise.
  DataBlob* ToDataBlob();
  const DataBlob* ToDataBlob() const;

  const std::string& name() const { return name_; }
  int32_t id() const { return id_; }
  void set_id(int32_t id) { id_ = id; }

  // Host memory, owned by the blob once attached; null before.
  uint8_t* host_address() const { return host_address_.get(); }
  int32_t host_size_in_bytes() const { return host_size_in_bytes_; }
  bool has_host_memory() const { return host_memory_attached_; }

  const std::vector<IpuMemoryLocation>& ipu_locations() const { return ipu_locations_; }
  // Fatal "Check failed: !ipu_locations_.empty() " for a blob without location.
  const IpuMemoryLocation& first_location() const;

 protected:
  std::string name_;
  std::unique_ptr<uint8_t[]> host_address_;
  int32_t host_size_in_bytes_ = 0;
  bool host_memory_attached_ = false;
  int32_t id_ = -1;
  std::vector<IpuMemoryLocation> ipu_locations_;
};

// The only concrete blob: an array of up to kMaxDimensions dimensions of one
// data type.
class DataBlob : public CompiledMemoryBlob {
 public:
  static constexpr int32_t kMaxDimensions = 4;

  struct PartitionParameters {
    int32_t partition_bits_ = 0;
    int32_t vector_bits = 0;
  };

  // No host memory, id -1, no locations, data type 0, no dimensions.
  DataBlob(std::string name, std::string buffer_name);
  ~DataBlob() override;

  bool IsDataBlob() const override { return true; }

  const std::string& buffer_name() const { return buffer_name_; }
  int32_t data_type() const { return data_type_; }
  void set_data_type(int32_t data_type) { data_type_ = data_type; }

  int32_t dimensions() const { return dimensions_; }
  // Fatal "num_dimensions <= kMaxDimensions" above 4 (and for a negative count).
  void set_dimensions(int32_t num_dimensions);
  // Needs 0 <= index < dimensions() ("index < dimensions_") and extent >= 0.
  // The whole blob must stay addressable by the int32 host size, whatever the
  // extents an input asks for.
  void set_extent(int32_t index, int32_t extent);
  int32_t extent(int32_t index) const;
  // Product of the used extents; 1 with no dimension.
  int64_t num_entries() const;

  PartitionParameters& partition_parameters() { return partition_parameters_; }
  const PartitionParameters& partition_parameters() const { return partition_parameters_; }

  // Takes ownership of `address` (`size_in_bytes` bytes), releasing memory
  // attached before. Needs a non-negative size.
  void SetHostMemory(std::unique_ptr<uint8_t[]> address, int32_t size_in_bytes);

  // Appends a location; it must differ from every held one ("location != l")
  // and have the same memory type as them.
  void AddLocation(const IpuMemoryLocation& location);

  // Registers `parameter_name` at entry `base_index`. A known name must come
  // with its stored index; the index must satisfy 0 <= index < num_entries().
  void SetParameterEntry(const std::string& parameter_name, int32_t base_index);
  // Base index of a known name; fatal otherwise.
  int32_t GetDataParameterLocation(const std::string& parameter_name) const;
  // First name (in name order) registered at `base_index`; fatal when none.
  const std::string& GetParameterName(int32_t base_index) const;
  // The only name; fatal unless exactly one is registered.
  const std::string& GetSingleParameterName() const;

  // Writes `value` at entry base index of the name + `array_index`. The blob
  // must be int16, the name known and the entry inside the entries and inside
  // the host memory; fatal otherwise.
  void SetParameter(const std::string& parameter_name, int16_t value, int32_t array_index) override;
  // Reads the entry base index + `index` under the same conditions.
  int16_t GetParameter(const std::string& parameter_name, int32_t index) const override;
  bool HasParameter(const std::string& parameter_name) const override;
  // Registered names in ascending byte order.
  std::vector<std::string> GetParameterNames() const override;

  // Writes `value` at entry `index` of the host memory. Needs an int16 blob,
  // 0 <= index < num_entries() and the whole 2-byte entry inside the host memory.
  void UpdateInt16Parameter(int16_t value, int64_t index);

 private:
  // The checks shared by reads and writes of entry `index`.
  void CheckInt16Entry(int64_t index) const;

  std::string buffer_name_;
  int32_t data_type_ = common::software::DATA_TYPE_UNKNOWN;
  int32_t dimensions_ = 0;
  int32_t extents_[kMaxDimensions] = {0, 0, 0, 0};
  std::map<std::string, int32_t> data_parameter_to_location_map_;
  PartitionParameters partition_parameters_;
};

// "[name:buffer:data:type:address:size N:loc[off]:...]"; "null:" without host memory.
std::ostream& operator<<(std::ostream& os, const CompiledMemoryBlob& blob);

}  // namespace mapping

#endif  // COMPILER_MAPPING_DATA_BLOB_H_
