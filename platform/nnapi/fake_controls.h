// Controls of the platform stand-ins, exported beside the platform functions
// (one implementation each; see CMakeLists.txt for the libraries and their
// variants). Code under test finds a stand-in by its platform name through
// the library path; tests reach the same instance with FakeControl().
//
// libc.so (fake_system_properties.cc): "ro.product.model" is the value of
// the environment variable CALYRA_FAKE_PRODUCT_MODEL at each call.
//
// libandroid.so (fake_trace.cc): a journal of "begin <name>" and
// "end <name>" lines, the name of an end being that of the innermost open
// section of the calling thread ("end <none>" when it has none).
//
// libnativewindow.so (fake_hardware_buffer.cc): buffers over memfd_create,
// ftruncate and mmap; describe reports stride = width, or the width rounded
// up to the scripted multiple (the descriptor's size is the stride); the
// native handle holds one descriptor, the memfd.
//
// libneuralnetworks.so (fake_neural_networks.cc): records every call in a
// journal, one line each, in the forms
//   Model_create m1                     Model_free m1
//   Model_addOperand m1 <i> type <t> dims <d0>x<d1>... ("-" without dims)
//   Model_setOperandValue m1 <i> length <n> [int32 <v>]
//   Model_setOperandValueFromMemory m1 <i> mem1 offset <o> length <n>
//   Model_addOperation m1 type <t> inputs <i>,<j>... outputs <k>...
//   Model_identifyInputsAndOutputs m1 inputs <i>... outputs <k>...
//   Model_finish m1
//   Compilation_create c1 m1   Compilation_finish c1   Compilation_free c1
//   Memory_createFromFd mem1 size <n> protect <p> offset <o>   Memory_free mem1
//   Execution_create e1 c1     Execution_free e1
//   Execution_setInput e1 <i> type <t> length <n>   (setOutput alike)
//   Execution_setInputFromMemory e1 <i> dims <d0>x... mem1 offset <o> length <n>
//                                                (setOutputFromMemory alike)
//   Execution_startCompute e1 ev1   Event_wait ev1   Event_free ev1
// A failed call ends in " -> <code>" and makes no object; a free of null
// reads "<kind>_free null". Ids count from 1 per kind since the last reset.
//
// The vendor operation runs at startCompute on the mapped memories. Operand
// 0 is its selector (an OCR model) or command (the wake-lock model, whose
// operand 1 is an OEM scalar): command 0 counts an acquire, 1 a release. For
// selector 3 the output, 28 x batch blocks of 64 bytes for time step t and
// image b at block t * batch + b, holds 16 entries k = 0..15 of 4 bytes:
// score 255 - 16 k, a zero byte, class id (s_b + t + k) as 16-bit little
// endian, where s_b is the sum of image b's input bytes modulo 256. Any other
// selector writes zeros (for selector 2, the detector's background), or the
// bytes a test scripted for it, repeated to fill the output.
//
// Failures: FakeNnapi_FailCall, or CALYRA_FAKE_NNAPI_FAIL="<entry>:<n>:<code>"
// (several joined by ','), read at load and at each reset: the n-th call
// (from 1) of that entry point answers the code.
#ifndef PLATFORM_NNAPI_FAKE_CONTROLS_H_
#define PLATFORM_NNAPI_FAKE_CONTROLS_H_

#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {
// libneuralnetworks.so
void FakeNnapi_Reset(void);
// The journal since the last reset, lines ended by '\n'; valid until the
// next call of the stand-in.
const char* FakeNnapi_Journal(void);
// `entry` is the full entry-point name, e.g. "ANeuralNetworksModel_create".
void FakeNnapi_FailCall(const char* entry, int nth, int code);
void FakeNnapi_ScriptOutput(int32_t selector, const void* bytes, size_t size);
// Models, compilations, memories, executions and events not yet freed.
int FakeNnapi_LiveObjects(void);
// Executions of the wake-lock model with this command since the last reset.
int FakeNnapi_WakelockCount(int32_t command);

// libnativewindow.so
void FakeHardwareBuffer_Reset(void);
// Sizes are rounded up to a multiple of `multiple` (0 or 1: not rounded).
void FakeHardwareBuffer_SetSizeRounding(uint32_t multiple);
// The n-th allocation (lock) from now on fails; 0 disarms.
void FakeHardwareBuffer_FailAllocation(int nth);
void FakeHardwareBuffer_FailLock(int nth);
int FakeHardwareBuffer_LiveBuffers(void);
// While set, native handles hold no descriptor.
void FakeHardwareBuffer_SetNoDescriptors(bool none);

// libandroid.so
void FakeTrace_Reset(void);
const char* FakeTrace_Journal(void);
}

// The control `name` of the stand-in `library` ("libneuralnetworks.so" ...),
// loaded through the library path if the code under test has not loaded it
// yet; null when the stand-in is not on the path.
template <typename F>
F* FakeControl(const char* library, const char* name) {
  void* handle = dlopen(library, RTLD_NOW);
  return handle != nullptr ? reinterpret_cast<F*>(dlsym(handle, name)) : nullptr;
}

#endif  // PLATFORM_NNAPI_FAKE_CONTROLS_H_
