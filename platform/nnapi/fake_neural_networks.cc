// Stand-in for the platform's neural-network interface, with a driver that
// carries out the co-processor's vendor operation on the CPU. What it records
// and computes is described in fake_controls.h.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nnapi/fake_controls.h"
#include "platform/nnapi/neural_networks.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

struct ANeuralNetworksMemory {
  int id;
  int fd;  // Our own duplicate.
  size_t size;
  size_t offset;
};

// Named rather than unnamed: the handle types below hold these in their fields.
namespace fake_nnapi {

struct Operand {
  int32_t type = 0;
  std::vector<uint32_t> dims;
  std::vector<uint8_t> value;
  const ANeuralNetworksMemory* memory = nullptr;
};

struct ModelData {
  std::vector<Operand> operands;
  int32_t operation = -1;
  std::vector<uint32_t> op_inputs, op_outputs, inputs, outputs;
};

struct Binding {
  bool set = false;
  std::vector<uint32_t> dims;
  const ANeuralNetworksMemory* memory = nullptr;
  size_t offset = 0;
  size_t length = 0;
};

}  // namespace fake_nnapi

using fake_nnapi::Binding;
using fake_nnapi::ModelData;
using fake_nnapi::Operand;

struct ANeuralNetworksModel {
  int id;
  bool finished = false;
  ModelData data;
};
struct ANeuralNetworksCompilation {
  int id;
  bool finished = false;
  ModelData model;  // A copy: the model may be freed first.
};
struct ANeuralNetworksExecution {
  int id;
  ModelData model;
  Binding input, output;
  bool started = false;
};
struct ANeuralNetworksEvent {
  int id;
  int status;
};

namespace {

struct State {
  std::mutex mu;
  std::string journal;
  std::string journal_copy;
  std::map<std::string, int> calls;
  std::map<std::string, std::map<int, int>> failures;  // entry -> nth -> code
  std::map<int32_t, std::vector<uint8_t>> outputs;
  std::map<int32_t, int> wakelocks;
  std::map<char, int> next_id;
  int live = 0;
};

State& S() {
  static State* s = new State;
  return *s;
}

void ParseFailures(const char* text, State* s) {
  if (text == nullptr) return;
  std::string all(text);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(start, end - start);
    size_t a = item.find(':');
    size_t b = a == std::string::npos ? a : item.find(':', a + 1);
    if (b != std::string::npos) {
      s->failures[item.substr(0, a)][atoi(item.substr(a + 1, b - a - 1).c_str())] =
          atoi(item.substr(b + 1).c_str());
    }
    start = end + 1;
  }
}

void ResetLocked(State* s) {
  s->journal.clear();
  s->calls.clear();
  s->failures.clear();
  s->outputs.clear();
  s->wakelocks.clear();
  s->next_id.clear();
  ParseFailures(getenv("CALYRA_FAKE_NNAPI_FAIL"), s);
}

__attribute__((constructor)) void LoadFailures() {
  std::lock_guard<std::mutex> lock(S().mu);
  ResetLocked(&S());
}

// One call of an entry point: counts it and answers its scripted code.
int Scripted(State* s, const char* entry) {
  int n = ++s->calls[entry];
  auto it = s->failures.find(entry);
  if (it == s->failures.end()) return 0;
  auto code = it->second.find(n);
  return code == it->second.end() ? 0 : code->second;
}

int NewId(State* s, char kind) {
  ++s->live;
  return ++s->next_id[kind];
}

void Log(State* s, const std::string& line, int code) {
  s->journal += line;
  if (code != 0) s->journal += " -> " + std::to_string(code);
  s->journal += '\n';
}

std::string Join(const uint32_t* values, uint32_t count, const char* sep) {
  std::string out;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) out += sep;
    out += std::to_string(values[i]);
  }
  return out.empty() ? "-" : out;
}

std::string Name(char kind, int id) { return std::string(1, kind) + std::to_string(id); }
std::string MemName(const ANeuralNetworksMemory* m) {
  return m == nullptr ? "null" : "mem" + std::to_string(m->id);
}

bool ValidIndices(const ModelData& m, uint32_t count, const uint32_t* indices) {
  if (count > 0 && indices == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (indices[i] >= m.operands.size()) return false;
  }
  return true;
}

// The bytes of a binding, read from or written to its memory's descriptor
// (no mapping: mapping and unmapping per execution would cost more than the
// interface calls the benchmark measures).
bool ReadBinding(const Binding& b, std::vector<uint8_t>* bytes) {
  if (b.memory == nullptr || b.offset + b.length > b.memory->size) return false;
  bytes->resize(b.length);
  return pread(b.memory->fd, bytes->data(), b.length,
               static_cast<off_t>(b.memory->offset + b.offset)) == static_cast<ssize_t>(b.length);
}
bool WriteBinding(const Binding& b, const std::vector<uint8_t>& bytes) {
  if (b.memory == nullptr || b.offset + b.length > b.memory->size) return false;
  return pwrite(b.memory->fd, bytes.data(), b.length,
                static_cast<off_t>(b.memory->offset + b.offset)) == static_cast<ssize_t>(b.length);
}

int32_t Int32Value(const Operand& o) {
  int32_t v = 0;
  if (o.value.size() == 4) memcpy(&v, o.value.data(), 4);
  return v;
}

int WriteSequenceBlocks(const std::vector<uint32_t>& dims, const std::vector<uint8_t>& in,
                        std::vector<uint8_t>* out);

// The vendor operation on the CPU; a result code.
int RunVendorOperation(State* s, const ANeuralNetworksExecution& e) {
  const ModelData& m = e.model;
  if (m.operation != ANEURALNETWORKS_OEM_OPERATION || m.op_inputs.empty()) {
    return ANEURALNETWORKS_BAD_DATA;
  }
  int32_t selector = Int32Value(m.operands[m.op_inputs[0]]);
  if (m.operands.size() == 3 && m.operands[1].type == ANEURALNETWORKS_OEM_SCALAR) {
    ++s->wakelocks[selector];
    return 0;
  }
  if (!e.input.set || !e.output.set) return ANEURALNETWORKS_BAD_STATE;
  std::vector<uint8_t> in;
  if (!ReadBinding(e.input, &in)) return ANEURALNETWORKS_BAD_DATA;
  std::vector<uint8_t> out(e.output.length, 0);
  auto script = s->outputs.find(selector);
  if (script != s->outputs.end() && !script->second.empty()) {
    const std::vector<uint8_t>& bytes = script->second;
    for (size_t i = 0; i < out.size(); ++i) out[i] = bytes[i % bytes.size()];
  } else if (selector == 3) {
    int code = WriteSequenceBlocks(e.input.dims, in, &out);
    if (code != 0) return code;
  }
  return WriteBinding(e.output, out) ? 0 : ANEURALNETWORKS_BAD_DATA;
}

// The 64-byte blocks of selector 3 (see fake_controls.h); a result code.
int WriteSequenceBlocks(const std::vector<uint32_t>& dims, const std::vector<uint8_t>& in,
                        std::vector<uint8_t>* out) {
  if (dims.size() != 3) return ANEURALNETWORKS_BAD_DATA;
  const size_t batch = dims[0];
  const size_t image_bytes = size_t{dims[1]} * dims[2];
  constexpr size_t kSteps = 28, kBlock = 64, kEntries = 16;
  if (batch * image_bytes > in.size() || kSteps * batch * kBlock > out->size()) {
    return ANEURALNETWORKS_OP_FAILED;
  }
  for (size_t b = 0; b < batch; ++b) {
    unsigned sum = 0;
    for (size_t i = 0; i < image_bytes; ++i) sum += in[b * image_bytes + i];
    sum &= 0xFF;
    for (size_t t = 0; t < kSteps; ++t) {
      uint8_t* block = out->data() + (t * batch + b) * kBlock;
      for (size_t k = 0; k < kEntries; ++k) {
        uint16_t cls = static_cast<uint16_t>(sum + t + k);
        block[4 * k] = static_cast<uint8_t>(255 - 16 * k);
        block[4 * k + 1] = 0;
        block[4 * k + 2] = static_cast<uint8_t>(cls & 0xFF);
        block[4 * k + 3] = static_cast<uint8_t>(cls >> 8);
      }
    }
  }
  return 0;
}

// Shared by the four bindings of an execution's input and output.
int Bind(const char* entry, const char* label, ANeuralNetworksExecution* e, int32_t index,
         const ANeuralNetworksOperandType* type, const ANeuralNetworksMemory* memory, size_t offset,
         size_t length, bool from_memory, bool is_input) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, entry);
  std::string line =
      std::string(label) + (e ? " " + Name('e', e->id) : " null") + " " + std::to_string(index);
  if (from_memory) {
    line += " dims " + (type ? Join(type->dimensions, type->dimensionCount, "x") : "-") + " " +
            MemName(memory) + " offset " + std::to_string(offset);
  } else {
    line += " type " + (type ? std::to_string(type->type) : "-");
  }
  line += " length " + std::to_string(length);
  if (code == 0 && (e == nullptr || (from_memory && memory == nullptr))) {
    code = ANEURALNETWORKS_UNEXPECTED_NULL;
  }
  if (code == 0 && index != 0) code = ANEURALNETWORKS_BAD_DATA;
  if (code == 0 && from_memory && offset + length > memory->size) code = ANEURALNETWORKS_BAD_DATA;
  Log(s, line, code);
  if (code != 0) return code;
  Binding& b = is_input ? e->input : e->output;
  b.set = true;
  b.memory = from_memory ? memory : nullptr;
  b.offset = offset;
  b.length = length;
  b.dims.clear();
  if (type != nullptr && type->dimensions != nullptr) {
    b.dims.assign(type->dimensions, type->dimensions + type->dimensionCount);
  }
  return 0;
}

}  // namespace

// Controls.

FAKE_EXPORT void FakeNnapi_Reset(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  ResetLocked(&S());
}

FAKE_EXPORT const char* FakeNnapi_Journal(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().journal_copy = S().journal;
  return S().journal_copy.c_str();
}

FAKE_EXPORT void FakeNnapi_FailCall(const char* entry, int nth, int code) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().failures[entry][nth] = code;
}

FAKE_EXPORT void FakeNnapi_ScriptOutput(int32_t selector, const void* bytes, size_t size) {
  std::lock_guard<std::mutex> lock(S().mu);
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  S().outputs[selector].assign(p, p + size);
}

FAKE_EXPORT int FakeNnapi_LiveObjects(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().live;
}

FAKE_EXPORT int FakeNnapi_WakelockCount(int32_t command) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().wakelocks.find(command);
  return it == S().wakelocks.end() ? 0 : it->second;
}

// The interface.

FAKE_EXPORT int ANeuralNetworksModel_create(ANeuralNetworksModel** model) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksModel_create");
  if (code == 0 && model == nullptr) code = ANEURALNETWORKS_UNEXPECTED_NULL;
  if (code != 0) {
    Log(s, "Model_create", code);
    return code;
  }
  *model = new ANeuralNetworksModel{NewId(s, 'm')};
  Log(s, "Model_create " + Name('m', (*model)->id), 0);
  return 0;
}

FAKE_EXPORT void ANeuralNetworksModel_free(ANeuralNetworksModel* model) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  Scripted(s, "ANeuralNetworksModel_free");
  Log(s, "Model_free " + (model ? Name('m', model->id) : std::string("null")), 0);
  if (model == nullptr) return;
  --s->live;
  delete model;
}

FAKE_EXPORT int ANeuralNetworksModel_finish(ANeuralNetworksModel* model) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksModel_finish");
  if (code == 0 && model == nullptr) code = ANEURALNETWORKS_UNEXPECTED_NULL;
  if (code == 0 && model->finished) code = ANEURALNETWORKS_BAD_STATE;
  Log(s, "Model_finish " + (model ? Name('m', model->id) : std::string("null")), code);
  if (code == 0) model->finished = true;
  return code;
}

FAKE_EXPORT int ANeuralNetworksModel_addOperand(ANeuralNetworksModel* model,
                                                const ANeuralNetworksOperandType* type) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksModel_addOperand");
  if (code == 0 && (model == nullptr || type == nullptr)) code = ANEURALNETWORKS_UNEXPECTED_NULL;
  if (code == 0 && model->finished) code = ANEURALNETWORKS_BAD_STATE;
  std::string line = "Model_addOperand " + (model ? Name('m', model->id) : std::string("null"));
  if (model != nullptr) line += " " + std::to_string(model->data.operands.size());
  if (type != nullptr) {
    line += " type " + std::to_string(type->type) + " dims " +
            Join(type->dimensions, type->dimensions ? type->dimensionCount : 0, "x");
  }
  Log(s, line, code);
  if (code != 0) return code;
  Operand o;
  o.type = type->type;
  if (type->dimensions != nullptr) {
    o.dims.assign(type->dimensions, type->dimensions + type->dimensionCount);
  }
  model->data.operands.push_back(o);
  return 0;
}

FAKE_EXPORT int ANeuralNetworksModel_setOperandValue(ANeuralNetworksModel* model, int32_t index,
                                                     const void* buffer, size_t length) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksModel_setOperandValue");
  if (code == 0 && (model == nullptr || (buffer == nullptr && length > 0))) {
    code = ANEURALNETWORKS_UNEXPECTED_NULL;
  }
  if (code == 0 && (index < 0 || static_cast<size_t>(index) >= model->data.operands.size())) {
    code = ANEURALNETWORKS_BAD_DATA;
  }
  std::string line = "Model_setOperandValue " +
                     (model ? Name('m', model->id) : std::string("null")) + " " +
                     std::to_string(index) + " length " + std::to_string(length);
  if (buffer != nullptr && length == 4) {
    int32_t v;
    memcpy(&v, buffer, 4);
    line += " int32 " + std::to_string(v);
  }
  Log(s, line, code);
  if (code != 0) return code;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  model->data.operands[index].value.assign(p, p + length);
  return 0;
}

FAKE_EXPORT int ANeuralNetworksModel_setOperandValueFromMemory(ANeuralNetworksModel* model,
                                                               int32_t index,
                                                               const ANeuralNetworksMemory* memory,
                                                               size_t offset, size_t length) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksModel_setOperandValueFromMemory");
  if (code == 0 && (model == nullptr || memory == nullptr)) code = ANEURALNETWORKS_UNEXPECTED_NULL;
  if (code == 0 && (index < 0 || static_cast<size_t>(index) >= model->data.operands.size() ||
                    offset + length > memory->size)) {
    code = ANEURALNETWORKS_BAD_DATA;
  }
  Log(s,
      "Model_setOperandValueFromMemory " + (model ? Name('m', model->id) : std::string("null")) +
          " " + std::to_string(index) + " " + MemName(memory) + " offset " +
          std::to_string(offset) + " length " + std::to_string(length),
      code);
  if (code == 0) model->data.operands[index].memory = memory;
  return code;
}

FAKE_EXPORT int ANeuralNetworksModel_addOperation(ANeuralNetworksModel* model,
                                                  ANeuralNetworksOperationType type,
                                                  uint32_t inputCount, const uint32_t* inputs,
                                                  uint32_t outputCount, const uint32_t* outputs) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksModel_addOperation");
  if (code == 0 && model == nullptr) code = ANEURALNETWORKS_UNEXPECTED_NULL;
  if (code == 0 && (!ValidIndices(model->data, inputCount, inputs) ||
                    !ValidIndices(model->data, outputCount, outputs))) {
    code = ANEURALNETWORKS_BAD_DATA;
  }
  Log(s,
      "Model_addOperation " + (model ? Name('m', model->id) : std::string("null")) + " type " +
          std::to_string(type) + " inputs " + Join(inputs, inputs ? inputCount : 0, ",") +
          " outputs " + Join(outputs, outputs ? outputCount : 0, ","),
      code);
  if (code != 0) return code;
  model->data.operation = type;
  model->data.op_inputs.assign(inputs, inputs + inputCount);
  model->data.op_outputs.assign(outputs, outputs + outputCount);
  return 0;
}

FAKE_EXPORT int ANeuralNetworksModel_identifyInputsAndOutputs(ANeuralNetworksModel* model,
                                                              uint32_t inputCount,
                                                              const uint32_t* inputs,
                                                              uint32_t outputCount,
                                                              const uint32_t* outputs) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksModel_identifyInputsAndOutputs");
  if (code == 0 && model == nullptr) code = ANEURALNETWORKS_UNEXPECTED_NULL;
  if (code == 0 && (!ValidIndices(model->data, inputCount, inputs) ||
                    !ValidIndices(model->data, outputCount, outputs))) {
    code = ANEURALNETWORKS_BAD_DATA;
  }
  Log(s,
      "Model_identifyInputsAndOutputs " + (model ? Name('m', model->id) : std::string("null")) +
          " inputs " + Join(inputs, inputs ? inputCount : 0, ",") + " outputs " +
          Join(outputs, outputs ? outputCount : 0, ","),
      code);
  if (code != 0) return code;
  model->data.inputs.assign(inputs, inputs + inputCount);
  model->data.outputs.assign(outputs, outputs + outputCount);
  return 0;
}

FAKE_EXPORT int ANeuralNetworksCompilation_create(ANeuralNetworksModel* model,
                                                  ANeuralNetworksCompilation** compilation) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksCompilation_create");
  if (code == 0 && (model == nullptr || compilation == nullptr)) {
    code = ANEURALNETWORKS_UNEXPECTED_NULL;
  }
  if (code == 0 && !model->finished) code = ANEURALNETWORKS_BAD_STATE;
  if (code != 0) {
    Log(s, "Compilation_create " + (model ? Name('m', model->id) : std::string("null")), code);
    return code;
  }
  *compilation = new ANeuralNetworksCompilation{NewId(s, 'c'), false, model->data};
  Log(s, "Compilation_create " + Name('c', (*compilation)->id) + " " + Name('m', model->id), 0);
  return 0;
}

FAKE_EXPORT void ANeuralNetworksCompilation_free(ANeuralNetworksCompilation* compilation) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  Scripted(s, "ANeuralNetworksCompilation_free");
  Log(s, "Compilation_free " + (compilation ? Name('c', compilation->id) : std::string("null")), 0);
  if (compilation == nullptr) return;
  --s->live;
  delete compilation;
}

FAKE_EXPORT int ANeuralNetworksCompilation_finish(ANeuralNetworksCompilation* compilation) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksCompilation_finish");
  if (code == 0 && compilation == nullptr) code = ANEURALNETWORKS_UNEXPECTED_NULL;
  if (code == 0 && compilation->finished) code = ANEURALNETWORKS_BAD_STATE;
  Log(s, "Compilation_finish " + (compilation ? Name('c', compilation->id) : std::string("null")),
      code);
  if (code == 0) compilation->finished = true;
  return code;
}

FAKE_EXPORT int ANeuralNetworksMemory_createFromFd(size_t size, int protect, int fd, size_t offset,
                                                   ANeuralNetworksMemory** memory) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksMemory_createFromFd");
  if (code == 0 && memory == nullptr) code = ANEURALNETWORKS_UNEXPECTED_NULL;
  int copy = -1;
  if (code == 0) {
    copy = fd >= 0 ? dup(fd) : -1;
    if (copy < 0) code = ANEURALNETWORKS_BAD_DATA;
  }
  std::string tail = " size " + std::to_string(size) + " protect " + std::to_string(protect) +
                     " offset " + std::to_string(offset);
  if (code != 0) {
    Log(s, "Memory_createFromFd" + tail, code);
    return code;
  }
  *memory = new ANeuralNetworksMemory{NewId(s, 'M'), copy, size, offset};
  Log(s, "Memory_createFromFd " + MemName(*memory) + tail, 0);
  return 0;
}

FAKE_EXPORT void ANeuralNetworksMemory_free(ANeuralNetworksMemory* memory) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  Scripted(s, "ANeuralNetworksMemory_free");
  Log(s, "Memory_free " + MemName(memory), 0);
  if (memory == nullptr) return;
  --s->live;
  close(memory->fd);
  delete memory;
}

FAKE_EXPORT int ANeuralNetworksExecution_create(ANeuralNetworksCompilation* compilation,
                                                ANeuralNetworksExecution** execution) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksExecution_create");
  if (code == 0 && (compilation == nullptr || execution == nullptr)) {
    code = ANEURALNETWORKS_UNEXPECTED_NULL;
  }
  if (code == 0 && !compilation->finished) code = ANEURALNETWORKS_BAD_STATE;
  if (code != 0) {
    Log(s, "Execution_create " + (compilation ? Name('c', compilation->id) : std::string("null")),
        code);
    return code;
  }
  *execution = new ANeuralNetworksExecution{NewId(s, 'e'), compilation->model};
  Log(s, "Execution_create " + Name('e', (*execution)->id) + " " + Name('c', compilation->id), 0);
  return 0;
}

FAKE_EXPORT void ANeuralNetworksExecution_free(ANeuralNetworksExecution* execution) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  Scripted(s, "ANeuralNetworksExecution_free");
  Log(s, "Execution_free " + (execution ? Name('e', execution->id) : std::string("null")), 0);
  if (execution == nullptr) return;
  --s->live;
  delete execution;
}

FAKE_EXPORT int ANeuralNetworksExecution_setInput(ANeuralNetworksExecution* execution,
                                                  int32_t index,
                                                  const ANeuralNetworksOperandType* type,
                                                  const void* buffer, size_t length) {
  return Bind("ANeuralNetworksExecution_setInput", "Execution_setInput", execution, index, type,
              nullptr, 0, length, false, true);
}

FAKE_EXPORT int ANeuralNetworksExecution_setInputFromMemory(ANeuralNetworksExecution* execution,
                                                            int32_t index,
                                                            const ANeuralNetworksOperandType* type,
                                                            const ANeuralNetworksMemory* memory,
                                                            size_t offset, size_t length) {
  return Bind("ANeuralNetworksExecution_setInputFromMemory", "Execution_setInputFromMemory",
              execution, index, type, memory, offset, length, true, true);
}

FAKE_EXPORT int ANeuralNetworksExecution_setOutput(ANeuralNetworksExecution* execution,
                                                   int32_t index,
                                                   const ANeuralNetworksOperandType* type,
                                                   void* buffer, size_t length) {
  return Bind("ANeuralNetworksExecution_setOutput", "Execution_setOutput", execution, index, type,
              nullptr, 0, length, false, false);
}

FAKE_EXPORT int ANeuralNetworksExecution_setOutputFromMemory(ANeuralNetworksExecution* execution,
                                                             int32_t index,
                                                             const ANeuralNetworksOperandType* type,
                                                             const ANeuralNetworksMemory* memory,
                                                             size_t offset, size_t length) {
  return Bind("ANeuralNetworksExecution_setOutputFromMemory", "Execution_setOutputFromMemory",
              execution, index, type, memory, offset, length, true, false);
}

FAKE_EXPORT int ANeuralNetworksExecution_startCompute(ANeuralNetworksExecution* execution,
                                                      ANeuralNetworksEvent** event) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksExecution_startCompute");
  if (code == 0 && (execution == nullptr || event == nullptr)) {
    code = ANEURALNETWORKS_UNEXPECTED_NULL;
  }
  if (code == 0 && execution->started) code = ANEURALNETWORKS_BAD_STATE;
  std::string line =
      "Execution_startCompute " + (execution ? Name('e', execution->id) : std::string("null"));
  if (code != 0) {
    Log(s, line, code);
    return code;
  }
  execution->started = true;
  // The driver finishes before the event is handed out; the event carries
  // its result to the wait.
  int status = RunVendorOperation(s, *execution);
  *event = new ANeuralNetworksEvent{NewId(s, 'v'), status};
  Log(s, line + " ev" + std::to_string((*event)->id), 0);
  return 0;
}

FAKE_EXPORT int ANeuralNetworksEvent_wait(ANeuralNetworksEvent* event) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  int code = Scripted(s, "ANeuralNetworksEvent_wait");
  if (code == 0 && event == nullptr) code = ANEURALNETWORKS_UNEXPECTED_NULL;
  if (code == 0) code = event->status;
  Log(s, "Event_wait " + (event ? "ev" + std::to_string(event->id) : std::string("null")), code);
  return code;
}

FAKE_EXPORT void ANeuralNetworksEvent_free(ANeuralNetworksEvent* event) {
  State* s = &S();
  std::lock_guard<std::mutex> lock(s->mu);
  Scripted(s, "ANeuralNetworksEvent_free");
  Log(s, "Event_free " + (event ? "ev" + std::to_string(event->id) : std::string("null")), 0);
  if (event == nullptr) return;
  --s->live;
  delete event;
}
