// The process-wide state behind the native methods of NativeOcr: one current
// engine, a cache of every engine created so far keyed by its configuration,
// and the two mutexes that serialise access to them.
//
// A configuration is chosen by an engine type 0..7 (a fallback list of
// configuration files) or by a label of the label table; the first readable
// file of the list (or of the second line of an optional "engine.cfg") holds
// the engine's settings. Switching back to a configuration used before reuses
// its cached engine.
//
// Locking: every engine operation holds the engine mutex, so recognitions,
// detections and settings run one at a time. Enabling processing and the
// wake lock hold only the control mutex, so they run while a recognition is
// under way (that is how a caller stops one). Loads and deinitialisation run
// one at a time under a load mutex of their own; they read files and build
// the new engine without the other two, and take both (engine mutex first)
// only to make an engine current or to delete the engines. So no operation
// waits behind a slow load, and an operation that arrives during a load
// works on the engine that was current before it.
//
// Settings files and "engine.cfg" are read only when they are regular files
// (links are followed) of at most kMaxSettingsFileBytes; any other is a
// candidate that cannot be read, with a WARNING line saying why.
//
// The state is never destroyed: a Java thread may still be inside a request
// when the process exits. Tests that need a clean host call DeinitializeEngine.
#ifndef OCR_SCENE_MOBILE_JNI_ENGINE_HOST_H_
#define OCR_SCENE_MOBILE_JNI_ENGINE_HOST_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/proto/compute_resource.pb.h"
#include "ocr/scene/proto/engine_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

namespace ocr {
namespace scene {
namespace mobile {

// The class name of every engine the host creates.
extern const char kEngineClassName[];
// Logged at ERROR by every operation that finds no engine.
extern const char kNoEngineMessage[];
// The label table, "label=file" entries joined by ",".
extern const char kStartOcrConfigMap[];
// The largest settings file (and "engine.cfg") read: 16 MiB, far above any
// engine's settings message, whose models live in files of their own.
constexpr size_t kMaxSettingsFileBytes = size_t{16} << 20;

// The comma-joined candidate list of an engine type (also its cache key);
// false for a type outside 0..7.
bool EngineConfigListForType(int engine_type, std::string* list);
// The configuration file of a label (exact, case-sensitive), or "".
std::string LookupStartOcrConfig(const std::string& label);

// Start by engine type / by label: store `data_dir` in the three directory
// settings, then make the configuration's engine current. Switch by engine
// type / by label: the same, keeping the directories. All log their outcome
// and answer whether an engine of that configuration is now current; a
// failure leaves the previous engine current.
bool StartEngine(const std::string& data_dir, int engine_type);
bool SetEngineType(int engine_type);
bool StartOcr(const std::string& data_dir, const std::string& label);
bool SetOcrConfig(const std::string& label);
bool SetDataDirAndLoad(const std::string& data_dir, const std::string& config_key);
// Makes the engine of `config_key` current: from the cache, or created from
// the first readable candidate file and kept in the cache.
bool LoadEngineConfig(const std::string& config_key);

// Deletes every cached engine (last to first); no engine is current after.
void DeinitializeEngine();

// Runs `fn` with the current engine and its configuration key under the
// engine mutex and answers true; without an engine logs kNoEngineMessage at
// ERROR and answers false without calling `fn`.
bool WithCurrentEngine(const std::function<void(OcrEngine* engine, const std::string& key)>& fn);

// The engine-operation wrappers; each answers the fixed default given without
// an engine (after the ERROR line).
bool EngineApplyCorrections(const std::vector<TextBox>& corrections,
                            std::vector<LineBox>* lines);  // false, lines untouched
void EngineStartStats();                                   // StartEngineStats, level 0
bool EngineGetStats(OcrEngineMeasurements* stats);         // false, untouched
void EngineStopStats();
int EngineGetNumThreads();  // -1
// The count is clamped to 0..4 x the hardware thread count (WARNING when
// clamped): later requests size their worker pools by it.
void EngineSetNumThreads(int num_threads);
int MaxEngineThreads();
int EngineGetDetectorMaxImageSize();  // -1
void EngineSetDetectorMaxImageSize(int size);
void EngineSetEnableProcessing(bool enabled);  // control mutex only
void EngineGetDefaultComputeResourcePreferences(ComputeResourcePreferences* prefs);
void EngineGetAvailableComputeResources(ComputeResourcePreferences* prefs);
void EngineGetComputeResourcePreferences(ComputeResourcePreferences* prefs);
void EngineSetComputeResourcePreferences(const ComputeResourcePreferences& prefs);
int EngineAcquireWakelock();  // 0, control mutex only
int EngineReleaseWakelock();  // 0, control mutex only

}  // namespace mobile
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MOBILE_JNI_ENGINE_HOST_H_
