/*
 * Turns an engine type or a label into a configuration string, and that string into the one engine
 * on which requests act. The string is both the comma-joined list of settings files to try and the
 * key under which the built engine is cached. The start functions first store the data directory
 * and the switch functions leave it alone, but both end in LoadEngineConfigLocked, which either
 * finds a cached engine or reads settings and creates one, and hands it to Install. The wrappers
 * in the second half reach the current engine through WithEngineUnder, which holds one of the two
 * engine mutexes for the length of the call.
 */
#include "ocr/scene/mobile/jni/engine_host.h"

#include <errno.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "ocr/scene/mobile/jni/pixels_to_pix.h"
#include "ocr/scene/utils/data_dirs.h"
#include "ocr/scene/utils/helper_pool.h"
#include "util/files/file.h"
#include "util/status/status.h"

namespace ocr {
namespace scene {
namespace mobile {

const char kEngineClassName[] = "LexigramEngine";
const char kNoEngineMessage[] =
    "No valid text recognizer: initialize the OCR engine before use, and make sure it has not "
    "been shut down.";
// LookupStartOcrConfig splits this on ',' and then on '=', trimming nothing, so a label or file
// name can contain neither character and no stray spaces. Two labels may name one file:
// latin_script_legacy and latin_script_visorkit_legacy both give tessel_lstm_engine_0.7.bincfg,
// hence one cache key and one shared engine.
const char kStartOcrConfigMap[] =
    "latin_and_chinese_script=rpn_lstm_engine_compax_zh_la.bincfg,"
    "latin_and_chinese_script_legacy=sense_engine_zh_la_1.2.bincfg,"
    "latin_and_cjk_script_legacy=sense_engine_cjk_la_1.0.bincfg,"
    "latin_and_cyrillic_script=rpn_lstm_engine_compax_cyrillic_la.bincfg,"
    "latin_and_japanese_script=rpn_lstm_engine_compax_ja_la.bincfg,"
    "latin_and_japanese_script_legacy=sense_engine_ja_la_1.4.bincfg,"
    "latin_and_korean_script=rpn_lstm_engine_compax_ko_la.bincfg,"
    "latin_and_korean_script_legacy=sense_engine_ko_la_1.2.bincfg,"
    "latin_and_russian_script_legacy=sense_engine_ru_la_1.0.bincfg,"
    "latin_script=upstroke_rpn_lstm_engine_compax.bincfg,"
    "latin_script_visorkit=rpn_lstm_engine_compax.bincfg,"
    "latin_script_visorkit_legacy=tessel_lstm_engine_0.7.bincfg,"
    "latin_script_legacy=tessel_lstm_engine_0.7.bincfg,"
    "latin_script_legacy_scriptdetection=tessel_lstm_engine_0.7_10scripts.bincfg,"
    "latin_script_line_engine=photo_engine_line_7.5.cfg,"
    "latin_script_mosaro=rpn_lstm_engine_mosaro_quant.bincfg,"
    "latin_script_scriptdetection=upstroke_engine_scripts_0.3.bincfg,"
    "latin_script_scriptdetection_vertical=rpn_lstm_engine_compax_vertical.bincfg,"
    "latin_script_glossar=upstroke_engine_0.3.bincfg,"
    "prong=photo_engine_line_prong_0.9.cfg";

namespace {

// The outer index is the engine type and each inner list is in order of preference, since
// GetNameAndSettings tries it from the left. Reordering or extending a list also changes the cache
// key joined from it.
const std::vector<std::vector<const char*>>& EngineConfigFiles() {
  // Allocated once and not deleted, so a thread still running at process exit can go on reading
  // the table.
  static const auto* const files = new std::vector<std::vector<const char*>>{
      {"rpn_lstm_engine_mosaro_quant.bincfg", "rpn_lstm_engine_compax_fast.bincfg",
       "tessel_lstm_engine_0.7_10scripts.bincfg", "rpn_lstm_engine_compax_quant.bincfg",
       "upstroke_engine_0.3.bincfg", "upstroke_engine_0.2.bincfg", "tessel_lstm_engine_0.7.bincfg"},
      {"rpn_lstm_engine_compax_vertical.bincfg", "upstroke_rpn_lstm_engine_compax.bincfg",
       "rpn_lstm_engine_compax.bincfg", "upstroke_engine_0.3.bincfg", "upstroke_engine_0.2.bincfg",
       "compax_lstm_engine_latin_0.2.bincfg"},
      {"rpn_lstm_engine_compax_zh_la.bincfg", "sense_engine_zh_la_1.2.bincfg"},
      {"rpn_lstm_engine_compax_ja_la.bincfg", "sense_engine_ja_la_1.4.bincfg"},
      {"rpn_lstm_engine_compax_ko_la.bincfg", "sense_engine_ko_la_1.2.bincfg"},
      {"rpn_lstm_engine_compax_cyrillic_la.bincfg", "sense_engine_ru_la_1.0.bincfg"},
      {"rpn_lstm_engine_compax_vertical.bincfg", "tessel_lstm_engine_0.7_10scripts.bincfg",
       "upstroke_engine_scripts_0.3.bincfg", "upstroke_engine_scripts_0.2.bincfg"},
      {"rpn_lstm_engine_compax_vertical.bincfg", "upstroke_engine_scripts_0.3.bincfg",
       "upstroke_engine_scripts_0.2.bincfg", "compax_lstm_engine_latin_scripts_0.2.bincfg"},
  };
  return *files;
}

struct Host {
  // Serialises loading and deinitialisation. Taken before the two below,
  // which are held only to install or remove engines, never while files are
  // read or an engine is built: those may take long, and requests, getters
  // and the enable-processing switch must not wait behind them.
  std::mutex load_mutex;
  // Always taken first when both are needed.
  std::mutex engine_mutex;
  // Enough by itself to keep current_engine valid, because whoever replaces or deletes an engine
  // holds this one too.
  std::mutex engine_control_mutex;
  OcrEngine* current_engine = nullptr;  // points into `engines` or is null
  // The whole candidate list as requested, not the name of the file that was finally read.
  std::string current_key;
  // Changed only under all three mutexes; read under load_mutex alone.
  std::vector<std::string> keys;
  // Parallel to `keys`: engines[i] was loaded for keys[i], so both must grow and be emptied
  // together. Growth moves only the unique_ptrs, not the engines, which is why current_engine
  // survives a push_back.
  std::vector<std::unique_ptr<OcrEngine>> engines;
};

// Never destroyed (see the header).
Host& GetHost() {
  static Host* const host = new Host;
  return *host;
}

// Reads a settings file or "engine.cfg"; on a refusal other than a missing
// file, says why.
bool ReadSettingsFile(const std::string& path, std::string* contents) {
  file::Options options;
  options.max_size = kMaxSettingsFileBytes;
  util::Status status = file::GetContents(path, contents, options);
  if (status.ok()) return true;
  // A missing file is an ordinary outcome while candidates are tried, so it gets no reason here.
  if (status.error_code() != ENOENT) LOG(WARNING) << status.message();
  return false;
}

// Reads the settings of the first readable candidate. Called with the load
// mutex held, so that the directory settings cannot change meanwhile.
bool GetNameAndSettings(const std::string& config_key, std::string* settings) {
  const std::string& dir = FLAGS_word_segmenter_data_dir;
  std::string list = config_key;
  std::string engine_cfg;
  // An "engine.cfg" in the data directory overrides the list for whichever key is being loaded.
  // The engine is still cached under the requested key, so the override is consulted only when
  // that key is not cached yet.
  if (ReadSettingsFile(file::JoinPath(dir, "engine.cfg"), &engine_cfg)) {
    // Blank lines are dropped before counting: "\n\nLexigramEngine\n\nreplacement.bincfg" yields
    // two lines and is accepted, while "LexigramEngine\n" yields one and is rejected, leaving the
    // key's own list in force.
    std::vector<std::string> lines = absl::StrSplit(engine_cfg, '\n', absl::SkipEmpty());
    if (lines.size() == 2) {
      // The first line named the engine class; every engine is created as
      // kEngineClassName now, so only the candidate list is used.
      list = lines[1];
    } else {
      LOG(ERROR) << "Invalid config " << engine_cfg;
    }
  }
  for (absl::string_view candidate : absl::StrSplit(list, ',')) {
    // An absolute candidate is taken as it stands; others are looked up in the data directory.
    std::string path = file::JoinPathRespectAbsolute(dir, candidate);
    LOG(INFO) << "Loading model config " << path;
    // The search ends at the first file that can be read. Whether its settings produce a working
    // engine is found out later, and a failure there does not come back to try the next candidate.
    if (ReadSettingsFile(path, settings)) return true;
    LOG(WARNING) << "GetContents failed: " << path;
  }
  LOG(ERROR) << "GetNameAndSettings failed.";
  return false;
}

// Makes `engine` (owned by the cache, or null to add `created`) current
// under both engine mutexes.
void Install(Host& host, const std::string& config_key, std::unique_ptr<OcrEngine> created,
             OcrEngine* engine) {
  // The caller holds load_mutex already. Taking engine_mutex before the control mutex matters
  // beyond avoiding deadlock: while this waits for a running recognition, the control mutex is
  // still free, so the enable-processing switch can still reach that recognition.
  std::lock_guard<std::mutex> engine_lock(host.engine_mutex);
  std::lock_guard<std::mutex> control_lock(host.engine_control_mutex);
  if (created != nullptr) {
    // Read the raw pointer before the move below, which leaves `created` null.
    engine = created.get();
    host.keys.push_back(config_key);
    host.engines.push_back(std::move(created));
  }
  host.current_engine = engine;
  host.current_key = config_key;
}

// LoadEngineConfig with the load mutex held.
bool LoadEngineConfigLocked(Host& host, const std::string& config_key) {
  // Reading `keys` and `engines` without the engine mutexes is allowed here because every change
  // to them also needs the load mutex. A hit reads no file, so an engine cached under this key is
  // reused even if the data directory has changed since.
  for (size_t i = 0; i < host.keys.size(); ++i) {
    if (host.keys[i] == config_key) {
      Install(host, config_key, nullptr, host.engines[i].get());
      return true;
    }
  }
  std::string settings;
  // Nothing in the host has been changed up to Install, so both failure returns leave the previous
  // engine current.
  if (!GetNameAndSettings(config_key, &settings)) return false;
  std::unique_ptr<OcrEngine> engine = OcrEngine::Create(kEngineClassName, settings);
  // An engine that failed to initialise is destroyed on return and not cached, so a later request
  // for the same key reads the files and tries again.
  if (engine == nullptr || !engine->IsInitialized()) {
    LOG(ERROR) << "Cannot initialize model.";
    return false;
  }
  Install(host, config_key, std::move(engine), nullptr);
  return true;
}

// Runs `fn` on the current engine under `mu`; false (after the ERROR line)
// without one.
template <typename Fn>
bool WithEngineUnder(std::mutex Host::*mu, Fn fn) {
  Host& host = GetHost();
  // Held while `fn` runs, and std::mutex is not recursive: `fn` must not call a wrapper that takes
  // the same mutex, nor keep the engine pointer after it returns.
  std::lock_guard<std::mutex> lock(host.*mu);
  if (host.current_engine == nullptr) {
    LOG(ERROR) << kNoEngineMessage;
    return false;
  }
  fn(host.current_engine);
  return true;
}

}  // namespace

bool EngineConfigListForType(int engine_type, std::string* list) {
  const auto& files = EngineConfigFiles();
  // `list` is left untouched for an unsupported type.
  if (engine_type < 0 || engine_type >= static_cast<int>(files.size())) return false;
  *list = absl::StrJoin(files[engine_type], ",");
  return true;
}

std::string LookupStartOcrConfig(const std::string& label) {
  VLOG(1) << "START_OCR_CONFIG_MAP: " << kStartOcrConfigMap;
  for (absl::string_view entry : absl::StrSplit(kStartOcrConfigMap, ',')) {
    std::vector<absl::string_view> parts = absl::StrSplit(entry, '=');
    if (parts.size() < 2) {
      LOG(ERROR) << "invalid label string '" << entry << "'";
      continue;
    }
    // The comparison covers the whole label, and the first match wins should a label occur twice.
    if (parts[0] == label) return std::string(parts[1]);
  }
  return "";
}

bool StartEngine(const std::string& data_dir, int engine_type) {
  std::string list;
  // The type is checked before the directories are stored, so an unsupported one changes nothing.
  // Once past this check the new directories stay, even if the load then fails.
  if (!EngineConfigListForType(engine_type, &list)) {
    LOG(ERROR) << "Unsupported engine type: " << engine_type;
    return false;
  }
  if (SetDataDirAndLoad(data_dir, list)) {
    LOG(INFO) << "Successfully started OCR engine.";
    return true;
  }
  LOG(ERROR) << "Failed to start OCR engine.";
  return false;
}

bool SetEngineType(int engine_type) {
  std::string list;
  if (!EngineConfigListForType(engine_type, &list)) {
    LOG(ERROR) << "Unsupported engine type: " << engine_type;
    return false;
  }
  // Uses the same joined list as StartEngine, so switching back to a type started earlier hits the
  // cache.
  if (LoadEngineConfig(list)) {
    LOG(INFO) << "Successfully set OCR engine " << list;
    return true;
  }
  LOG(ERROR) << "Failed setting OCR engine " << list;
  return false;
}

bool StartOcr(const std::string& data_dir, const std::string& label) {
  LOG(INFO) << "StartOcr with label: " << label;
  // The single file name becomes the cache key. A type whose list merely begins with that file has
  // a different key and so a separate engine.
  std::string file = LookupStartOcrConfig(label);
  if (file.empty()) {
    LOG(ERROR) << "StartOcr failed, no defined config with label: '" << label << "'";
    return false;
  }
  if (SetDataDirAndLoad(data_dir, file)) {
    LOG(INFO) << "StartOcr success";
    return true;
  }
  LOG(ERROR) << "StartOcr failed with label: '" << label << "' and config_filename: '" << file
             << "'";
  return false;
}

bool SetOcrConfig(const std::string& label) {
  std::string file = LookupStartOcrConfig(label);
  if (file.empty()) {
    LOG(ERROR) << "SetOcrConfig failed, no defined config with label: '" << label << "'";
    return false;
  }
  if (LoadEngineConfig(file)) {
    LOG(INFO) << "SetOcrConfig success with label: " << label;
    return true;
  }
  LOG(INFO) << "SetOcrConfig failed with label: '" << label << "' and config_filename: '" << file
            << "'";
  return false;
}

bool SetDataDirAndLoad(const std::string& data_dir, const std::string& config_key) {
  Host& host = GetHost();
  // Held across both the directory change and the load, so that no other start can swap the
  // directories in between. The Locked variant is called below because this mutex cannot be taken
  // twice.
  std::lock_guard<std::mutex> load_lock(host.load_mutex);
  {
    // Assigned under both engine mutexes as well: a running request may read
    // them.
    std::lock_guard<std::mutex> engine_lock(host.engine_mutex);
    // The block ends before the load starts, releasing both engine mutexes so that requests do not
    // wait for files to be read.
    std::lock_guard<std::mutex> control_lock(host.engine_control_mutex);
    assist_data_dir = data_dir;
    FLAGS_word_segmenter_data_dir = data_dir;
    FLAGS_text_detector_data_dir = data_dir;
    detector_model_directory = data_dir;
  }
  return LoadEngineConfigLocked(host, config_key);
}

bool LoadEngineConfig(const std::string& config_key) {
  Host& host = GetHost();
  std::lock_guard<std::mutex> load_lock(host.load_mutex);
  return LoadEngineConfigLocked(host, config_key);
}

void DeinitializeEngine() {
  Host& host = GetHost();
  // Waits for a load in progress, so no engine can be installed after the cache has been emptied.
  std::lock_guard<std::mutex> load_lock(host.load_mutex);
  std::lock_guard<std::mutex> engine_lock(host.engine_mutex);
  std::lock_guard<std::mutex> control_lock(host.engine_control_mutex);
  // Cleared before the engines go, so that it does not dangle.
  host.current_engine = nullptr;
  host.current_key.clear();
  while (!host.engines.empty()) host.engines.pop_back();
  // Keys left behind would make a later load match an index that `engines` no longer has.
  host.keys.clear();
  // No engine is left to use the helper threads, nor the kept page image.
  StopHelpers();
  EngineImage::ReleaseKept();
}

bool WithCurrentEngine(const std::function<void(OcrEngine* engine, const std::string& key)>& fn) {
  Host& host = GetHost();
  // `key` refers to host.current_key itself and is stable only during the call. The engine mutex
  // suffices to read it, since Install and DeinitializeEngine change it under both.
  return WithEngineUnder(&Host::engine_mutex,
                         [&](OcrEngine* engine) { fn(engine, host.current_key); });
}

bool EngineApplyCorrections(const std::vector<TextBox>& corrections, std::vector<LineBox>* lines) {
  // False therefore means either that no engine was current or that the engine itself answered
  // false.
  bool ok = false;
  WithEngineUnder(&Host::engine_mutex, [&](OcrEngine* engine) {
    ok = engine->ApplyCorrections(corrections, lines, nullptr);
  });
  return ok;
}

void EngineStartStats() {
  // Both calls share one hold of the mutex, so no request can run between starting the statistics
  // and setting their log level.
  WithEngineUnder(&Host::engine_mutex, [](OcrEngine* engine) {
    engine->StartEngineStats();
    engine->SetStatsLogLevel(0);
  });
}

bool EngineGetStats(OcrEngineMeasurements* stats) {
  bool ok = false;
  WithEngineUnder(&Host::engine_mutex,
                  [&](OcrEngine* engine) { ok = engine->GetEngineStats(stats); });
  return ok;
}

void EngineStopStats() {
  WithEngineUnder(&Host::engine_mutex, [](OcrEngine* engine) { engine->StopEngineStats(); });
}

int EngineGetNumThreads() {
  // Stays -1 when there is no engine, because the lambda is then not run.
  int n = -1;
  WithEngineUnder(&Host::engine_mutex, [&](OcrEngine* engine) { n = engine->GetNumThreads(); });
  return n;
}

int MaxEngineThreads() {
  // The processors this process may run on, as the application's runtime
  // counts them; hardware_concurrency() counts the machine's even where the
  // process is bound to fewer.
  unsigned cpus = std::thread::hardware_concurrency();
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cpus = CPU_COUNT(&set);
  // With 8 processors the answer is 32. hardware_concurrency() may return 0 when the count is
  // unknown, which max() raises to 1, giving 4; the cap of 1 << 20 keeps the product at 4194304 or
  // less, within an int.
  return 4 * static_cast<int>(std::max(1u, std::min(cpus, 1u << 20)));
}

void EngineSetNumThreads(int num_threads) {
  const int max_threads = MaxEngineThreads();
  // With a maximum of 32, -5 becomes 0 and 100 becomes 32. The warning comes before the engine is
  // looked up, so it appears even without one.
  int n = std::min(std::max(num_threads, 0), max_threads);
  if (n != num_threads) {
    LOG(WARNING) << "Thread count " << num_threads << " clamped to " << n;
  }
  WithEngineUnder(&Host::engine_mutex, [&](OcrEngine* engine) { engine->SetNumThreads(n); });
}

int EngineGetDetectorMaxImageSize() {
  int n = -1;
  WithEngineUnder(&Host::engine_mutex,
                  [&](OcrEngine* engine) { n = engine->GetDetectorMaxImageSize(); });
  return n;
}

void EngineSetDetectorMaxImageSize(int size) {
  WithEngineUnder(&Host::engine_mutex,
                  [&](OcrEngine* engine) { engine->SetDetectorMaxImageSize(size); });
}

void EngineSetEnableProcessing(bool enabled) {
  // A recognition holds engine_mutex, so this does not wait for it. The engine cannot be deleted
  // meanwhile, as that takes the control mutex too.
  WithEngineUnder(&Host::engine_control_mutex,
                  [&](OcrEngine* engine) { engine->SetEnableProcessing(enabled); });
}

void EngineGetDefaultComputeResourcePreferences(ComputeResourcePreferences* prefs) {
  WithEngineUnder(&Host::engine_mutex,
                  [&](OcrEngine* engine) { engine->GetDefaultComputeResourcePreferences(prefs); });
}

void EngineGetAvailableComputeResources(ComputeResourcePreferences* prefs) {
  WithEngineUnder(&Host::engine_mutex,
                  [&](OcrEngine* engine) { engine->GetAvailableComputeResources(prefs); });
}

void EngineGetComputeResourcePreferences(ComputeResourcePreferences* prefs) {
  WithEngineUnder(&Host::engine_mutex,
                  [&](OcrEngine* engine) { engine->GetComputeResourcePreferences(prefs); });
}

void EngineSetComputeResourcePreferences(const ComputeResourcePreferences& prefs) {
  WithEngineUnder(&Host::engine_mutex,
                  [&](OcrEngine* engine) { engine->SetComputeResourcePreferences(prefs); });
}

int EngineAcquireWakelock() {
  // 0 is also the answer without an engine, so a caller cannot tell that case from an engine that
  // returns 0.
  int r = 0;
  WithEngineUnder(&Host::engine_control_mutex,
                  [&](OcrEngine* engine) { r = engine->AcquireWakelock(); });
  return r;
}

int EngineReleaseWakelock() {
  int r = 0;
  WithEngineUnder(&Host::engine_control_mutex,
                  [&](OcrEngine* engine) { r = engine->ReleaseWakelock(); });
  return r;
}

}  // namespace mobile
}  // namespace scene
}  // namespace ocr
