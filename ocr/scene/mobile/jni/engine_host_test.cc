/*
 * Drives the engine host through its public functions with an echo engine, whose behaviour is
 * selected by the text of the settings file: "echo", "echo:fail_init" or "echo:hold_init". Results
 * are judged by return values, by the log records captured in memory, and by a process-wide count
 * of echo engines created. Because the host is shared by the whole process, the fixture empties it
 * around each of its tests; the directory settings are not reset and carry over. Tests write small
 * settings files into their own scratch directories to decide which candidate can be read.
 */
#include "ocr/scene/mobile/jni/engine_host.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "leptonica/allheaders.h"
#include "ocr/scene/mobile/jni/pixels_to_pix.h"
#include "ocr/scene/mobile/jni/testing/echo_engine.h"
#include "ocr/scene/utils/data_dirs.h"
#include "platform/android/log.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace mobile {
namespace {

// A directory `name` in the program's own, which goes at exit.
std::string NewDir(const std::string& name) {
  // One scratch directory serves all tests of the process, so each needs names of its own, or it
  // would find files left by another. Asking for the same name twice is harmless: the second mkdir
  // fails and the existing directory is returned.
  static const util::ScratchDir scratch("engine_host_test_");
  std::string dir = scratch.File(name);
  mkdir(dir.c_str(), 0755);
  return dir;
}

void Write(const std::string& path, const std::string& contents) {
  // A fatal assertion in a helper returns from the helper only; the calling test carries on.
  ASSERT_TRUE(file::SetContents(path, contents, file::Defaults()).ok()) << path;
}

// Counts records, not occurrences: a record containing `needle` twice adds one. A negative
// priority matches records of every level.
int Count(int priority, const std::string& needle) {
  int n = 0;
  for (const auto& r : android_log::Records()) {
    if ((priority < 0 || r.priority == priority) && r.text.find(needle) != std::string::npos) ++n;
  }
  return n;
}

class EngineHostTest : public testing::Test {
 protected:
  void SetUp() override {
    DeinitializeEngine();
    // Cleared last, so that nothing logged while deinitialising is counted by the test.
    android_log::Clear();
  }
  void TearDown() override { DeinitializeEngine(); }
};

TEST_F(EngineHostTest, Tables) {
  std::string list;
  ASSERT_TRUE(EngineConfigListForType(2, &list));
  EXPECT_EQ(list, "rpn_lstm_engine_compax_zh_la.bincfg,sense_engine_zh_la_1.2.bincfg");
  ASSERT_TRUE(EngineConfigListForType(7, &list));
  EXPECT_EQ(list,
            "rpn_lstm_engine_compax_vertical.bincfg,upstroke_engine_scripts_0.3.bincfg,"
            "upstroke_engine_scripts_0.2.bincfg,compax_lstm_engine_latin_scripts_0.2.bincfg");
  // 8 and -1 are the nearest values outside the table on either side.
  EXPECT_FALSE(EngineConfigListForType(8, &list));
  EXPECT_FALSE(EngineConfigListForType(-1, &list));
  EXPECT_EQ(LookupStartOcrConfig("prong"), "photo_engine_line_prong_0.9.cfg");
  EXPECT_EQ(LookupStartOcrConfig("latin_script_mosaro"), "rpn_lstm_engine_mosaro_quant.bincfg");
  EXPECT_EQ(LookupStartOcrConfig("latin_and_chinese_script"),
            "rpn_lstm_engine_compax_zh_la.bincfg");
  EXPECT_EQ(LookupStartOcrConfig("Latin_Script"), "");
  EXPECT_EQ(LookupStartOcrConfig(""), "");
  // Starts at 1 because entries are separated, not terminated, by commas: 19 commas make 20
  // entries.
  int entries = 1;
  for (const char* p = kStartOcrConfigMap; *p; ++p) entries += *p == ',';
  EXPECT_EQ(entries, 20);
}

TEST_F(EngineHostTest, UnsupportedTypesChangeNothing) {
  // Copies, not references, as the globals themselves are compared again at the end.
  const std::string segmenter = FLAGS_word_segmenter_data_dir;
  const std::string detector = FLAGS_text_detector_data_dir;
  const std::string assist = assist_data_dir;
  for (int type : {8, -1}) {
    android_log::Clear();
    EXPECT_FALSE(StartEngine(NewDir("unsupported"), type));
    // Checked before the SetEngineType call, which logs the same line and would make the count 2.
    EXPECT_EQ(Count(ANDROID_LOG_ERROR, "Unsupported engine type: " + std::to_string(type)), 1);
    EXPECT_FALSE(SetEngineType(type));
  }
  EXPECT_EQ(FLAGS_word_segmenter_data_dir, segmenter);
  EXPECT_EQ(FLAGS_text_detector_data_dir, detector);
  EXPECT_EQ(assist_data_dir, assist);
}

// In a fresh process (the threadsafe death-test style re-runs the binary):
// before any start the directories are the build tree's, which hold no
// configuration, and assist_data_dir is empty.
TEST(EngineHostDeathTest, SwitchBeforeAnyStartFindsNothing) {
  // Re-running the binary matters because earlier tests in this process may already have set the
  // directories, which DeinitializeEngine does not restore.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    // The directories are tested first, then both kinds of switch. The final -1 shows that the
    // failed switches left no engine current.
    bool ok = assist_data_dir.empty() && !FLAGS_word_segmenter_data_dir.empty() &&
              !FLAGS_text_detector_data_dir.empty() && !SetEngineType(0) &&
              !SetOcrConfig("prong") && EngineGetNumThreads() == -1;
    // The exit code is the only thing the parent process checks, so every condition is folded into
    // it.
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

TEST_F(EngineHostTest, FirstReadableCandidateIsLoaded) {
  std::string dir = NewDir("type2");
  // Only the second of type 2's two candidates exists. The first is tried and missed, which
  // accounts for two "Loading model config" lines but a single "GetContents failed" line below.
  Write(dir + "/sense_engine_zh_la_1.2.bincfg", "echo");
  // The counter runs for the whole process, so tests compare against a starting value rather than
  // an absolute number.
  const int created = EchoEnginesCreated();
  EXPECT_TRUE(StartEngine(dir, 2));
  EXPECT_EQ(EchoEnginesCreated(), created + 1);
  EXPECT_EQ(Count(ANDROID_LOG_WARN, "GetContents failed: "), 1);
  EXPECT_EQ(Count(ANDROID_LOG_WARN,
                  "GetContents failed: " + dir + "/rpn_lstm_engine_compax_zh_la.bincfg"),
            1);
  EXPECT_EQ(Count(ANDROID_LOG_INFO, "Loading model config "), 2);
  EXPECT_EQ(Count(ANDROID_LOG_INFO, "Successfully started OCR engine."), 1);
  EXPECT_EQ(FLAGS_word_segmenter_data_dir, dir);
  EXPECT_EQ(FLAGS_text_detector_data_dir, dir);
  EXPECT_EQ(assist_data_dir, dir);
  // The detector clients' compiled models are found there too.
  EXPECT_EQ(detector_model_directory, dir);
}

TEST_F(EngineHostTest, CachedEnginesAreReused) {
  std::string dir = NewDir("cache");
  Write(dir + "/rpn_lstm_engine_mosaro_quant.bincfg", "echo");
  const int created = EchoEnginesCreated();
  ASSERT_TRUE(StartEngine(dir, 0));
  std::string other = NewDir("cache_other");
  android_log::Clear();
  // `other` is an empty directory, so this could not succeed by reading files. The cache is keyed
  // by the candidate list alone, not by the directory.
  ASSERT_TRUE(StartEngine(other, 0));  // from the cache: nothing is read
  EXPECT_EQ(EchoEnginesCreated(), created + 1);
  EXPECT_EQ(Count(-1, "Loading model config "), 0);
  EXPECT_EQ(Count(ANDROID_LOG_INFO, "Successfully started OCR engine."), 1);
  // The directory settings follow the new start even though the engine came from the cache.
  EXPECT_EQ(FLAGS_word_segmenter_data_dir, other);

  // The same first file under another key is another engine.
  ASSERT_TRUE(StartOcr(dir, "latin_script_mosaro"));
  // The label's key is the one file name, while type 0's key is its list of seven names starting
  // with that file, so the lookup misses and a second engine is built.
  EXPECT_EQ(EchoEnginesCreated(), created + 2);
  EXPECT_EQ(Count(ANDROID_LOG_INFO, "StartOcr success"), 1);
  // Both keys are cached by now, so switching back and forth leaves the creation count alone.
  ASSERT_TRUE(SetEngineType(0));
  ASSERT_TRUE(SetOcrConfig("latin_script_mosaro"));
  EXPECT_EQ(EchoEnginesCreated(), created + 2);
}

TEST_F(EngineHostTest, LabelsAreCaseSensitive) {
  std::string dir = NewDir("label");
  EXPECT_FALSE(StartOcr(dir, "Latin_Script_Mosaro"));
  EXPECT_EQ(Count(ANDROID_LOG_ERROR,
                  "StartOcr failed, no defined config with label: 'Latin_Script_Mosaro'"),
            1);
  EXPECT_FALSE(SetOcrConfig("PRONG"));
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, "SetOcrConfig failed, no defined config with label: 'PRONG'"),
            1);
  // A known label whose file is missing.
  EXPECT_FALSE(StartOcr(dir, "prong"));
  // Here the label is found and the load fails, so the message also names the file, unlike the one
  // for an unknown label.
  EXPECT_EQ(Count(ANDROID_LOG_ERROR,
                  "StartOcr failed with label: 'prong' and config_filename: "
                  "'photo_engine_line_prong_0.9.cfg'"),
            1);
}

TEST_F(EngineHostTest, EngineCfgReplacesTheCandidateList) {
  // One or three non-blank lines are invalid and leave type 0's own list in force; exactly two
  // replace it, with blank lines ignored. The third case also shows that a missing replacement is
  // skipped in favour of the next.
  const struct {
    std::string contents;
    bool valid;
  } cases[] = {
      {"LexigramEngine\n", false},
      {"a\nb\nc\n", false},
      {"LexigramEngine\nmissing.bincfg,replacement.bincfg\n", true},
      {"\n\nLexigramEngine\n\nreplacement.bincfg", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Every case starts type 0, so without this the second would reuse the first one's cached
    // engine and read no file.
    DeinitializeEngine();
    std::string dir = NewDir("cfg" + std::to_string(n++));
    Write(dir + "/engine.cfg", c.contents);
    // Both files exist in every case, so which one is loaded depends only on whether "engine.cfg"
    // was accepted.
    Write(dir + "/replacement.bincfg", "echo");
    Write(dir + "/rpn_lstm_engine_mosaro_quant.bincfg", "echo");
    android_log::Clear();
    ASSERT_TRUE(StartEngine(dir, 0)) << c.contents;
    EXPECT_EQ(Count(ANDROID_LOG_ERROR, "Invalid config " + c.contents), c.valid ? 0 : 1);
    EXPECT_EQ(Count(ANDROID_LOG_INFO, "Loading model config " + dir + "/replacement.bincfg"),
              c.valid ? 1 : 0)
        << c.contents;
    EXPECT_EQ(Count(ANDROID_LOG_INFO,
                    "Loading model config " + dir + "/rpn_lstm_engine_mosaro_quant.bincfg"),
              c.valid ? 0 : 1)
        << c.contents;
  }
}

TEST_F(EngineHostTest, FailedLoadsKeepThePreviousEngine) {
  std::string dir = NewDir("keep");
  Write(dir + "/rpn_lstm_engine_mosaro_quant.bincfg", "echo");
  Write(dir + "/rpn_lstm_engine_compax_ja_la.bincfg", "echo:fail_init");
  ASSERT_TRUE(StartEngine(dir, 0));
  // Marks this engine: reading 3 back after each failed switch shows that the same one is still
  // current. The clamp cannot alter it, since MaxEngineThreads() is at least 4.
  EngineSetNumThreads(3);
  EXPECT_FALSE(SetEngineType(1));  // no candidate of type 1 exists
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, "GetNameAndSettings failed."), 1);
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, "Failed setting OCR engine "), 1);
  EXPECT_EQ(EngineGetNumThreads(), 3);
  // The fallback covers files that cannot be read, not settings that the engine rejects.
  EXPECT_FALSE(SetEngineType(3));  // its file fails to initialise; the second is not tried
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, "Cannot initialize model."), 1);
  EXPECT_EQ(Count(-1, "Loading model config " + dir + "/sense_engine_ja_la_1.4.bincfg"), 0);
  EXPECT_EQ(EngineGetNumThreads(), 3);
  // 7 is the echo engine's own answer; without an engine it would be 0.
  EXPECT_EQ(EngineAcquireWakelock(), 7);
}

long MaxRssKb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // The peak resident size, in kilobytes on Linux. It does not fall again, so the difference
  // between two calls also catches memory that was freed in between.
  return usage.ru_maxrss;
}

// A settings file or "engine.cfg" that is an endless device, a FIFO without a
// writer, a link to either, or too large is refused at once, without reading
// it: the start fails (or, for "engine.cfg", goes on with the key's list) and
// memory stays flat.
TEST_F(EngineHostTest, SettingsThatAreNotRegularFilesAreRefused) {
  const std::string first = "rpn_lstm_engine_mosaro_quant.bincfg";  // type 0's first candidate
  enum Kind { kFifo, kZeroLink, kTooLarge, kRegular };
  auto make = [](const std::string& path, Kind kind) {
    switch (kind) {
      case kFifo:
        // Opening a FIFO for reading normally blocks until a writer appears, so a host that simply
        // opened the file would hang here.
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        break;
      case kZeroLink:
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0) << path;
        break;
      case kTooLarge: {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << path;
        // One byte over the limit, 16777217 in all. Extending the file this way sets its size
        // without writing the data.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kMaxSettingsFileBytes) + 1), 0);
        close(fd);
        break;
      }
      case kRegular:
        Write(path, "echo");
        break;
    }
  };
  const struct {
    const char* name;
    const char* engine_cfg;  // contents of a regular "engine.cfg", or null
    // kRegular here means that no "engine.cfg" is made at all, since a regular one is given by its
    // contents.
    Kind engine_cfg_kind;    // when engine_cfg is null: what "engine.cfg" is (kRegular: none)
    Kind settings_kind;      // what the first candidate is
    bool started;
    std::string refusal;  // the WARNING line; "@" stands for the data directory
  } cases[] = {
      {"settings is a FIFO", nullptr, kRegular, kFifo, false, "not a regular file: @/" + first},
      {"settings links to /dev/zero", nullptr, kRegular, kZeroLink, false,
       "not a regular file: @/" + first},
      {"settings too large", nullptr, kRegular, kTooLarge, false,
       "larger than 16777216 bytes: @/" + first},
      {"engine.cfg names /dev/zero", "LexigramEngine\n/dev/zero\n", kRegular, kRegular, false,
       "not a regular file: /dev/zero"},
      {"engine.cfg is a FIFO", nullptr, kFifo, kRegular, true, "not a regular file: @/engine.cfg"},
      {"engine.cfg links to /dev/zero", nullptr, kZeroLink, kRegular, true,
       "not a regular file: @/engine.cfg"},
  };
  // The comparison at the end allows 64 * 1024 kB, that is 64 MiB of growth over all cases
  // together.
  const long rss_before = MaxRssKb();
  int n = 0;
  for (const auto& c : cases) {
    // All cases load type 0, so an engine cached by one that started would hide the refusals of
    // the next.
    DeinitializeEngine();
    android_log::Clear();
    const std::string dir = NewDir("irregular" + std::to_string(n++));
    if (c.engine_cfg != nullptr) {
      Write(dir + "/engine.cfg", c.engine_cfg);
    } else if (c.engine_cfg_kind != kRegular) {
      make(dir + "/engine.cfg", c.engine_cfg_kind);
    }
    // The other candidates of type 0 are absent, so refusing this file makes the start fail. Where
    // "engine.cfg" names /dev/zero, this file is regular but is not tried, because the list has
    // been replaced.
    make(dir + "/" + first, c.settings_kind);
    EXPECT_EQ(StartEngine(dir, 0), c.started) << c.name;
    std::string refusal = c.refusal;
    // The directory is known only at run time, hence the marker. The refusal naming /dev/zero
    // directly has none and is left as it is.
    if (refusal.find('@') != std::string::npos) refusal.replace(refusal.find('@'), 1, dir);
    EXPECT_EQ(Count(ANDROID_LOG_WARN, refusal), 1) << c.name;
    EXPECT_EQ(Count(ANDROID_LOG_ERROR, "Failed to start OCR engine."), c.started ? 0 : 1) << c.name;
  }
  // A read of /dev/zero grows by gigabytes; nothing here reads at all.
  EXPECT_LT(MaxRssKb() - rss_before, 64 * 1024);
}

// Loading reads files and builds the engine without the engine mutexes: the
// getters and the switches answer from the current engine meanwhile.
TEST_F(EngineHostTest, OperationsAnswerWhileAnEngineLoads) {
  std::string dir = NewDir("held");
  Write(dir + "/rpn_lstm_engine_mosaro_quant.bincfg", "echo");
  Write(dir + "/rpn_lstm_engine_compax_vertical.bincfg", "echo:hold_init");  // type 1
  ASSERT_TRUE(StartEngine(dir, 0));
  EngineSetNumThreads(3);
  std::string type0, type1;
  ASSERT_TRUE(EngineConfigListForType(0, &type0));
  ASSERT_TRUE(EngineConfigListForType(1, &type1));
  // Copies the key while the engine mutex is held, because the reference passed in must not be
  // used afterwards.
  auto current_key = [] {
    std::string key;
    WithCurrentEngine([&](OcrEngine*, const std::string& k) { key = k; });
    return key;
  };

  // A plain bool is enough: the loader thread writes it and this thread reads it only after
  // join().
  bool loaded = false;
  // The load needs its own thread, since it stays inside the engine's initialisation until
  // released below.
  std::thread loader([&] { loaded = SetEngineType(1); });
  // From here the loader is known to be in the middle of building the engine, holding the load
  // mutex. The calls that follow use both engine mutexes, so they would hang if the load held
  // either one.
  EchoAwaitHeldInit();
  // EXPECT rather than ASSERT until the join: returning early would destroy a joinable
  // std::thread, which terminates the process.
  EXPECT_EQ(EngineGetNumThreads(), 3);
  EXPECT_EQ(EngineAcquireWakelock(), 7);
  EngineSetEnableProcessing(false);
  EngineSetDetectorMaxImageSize(320);
  EXPECT_EQ(EngineGetDetectorMaxImageSize(), 320);
  // The new engine becomes current only once it is fully built, so requests still see type 0.
  EXPECT_EQ(current_key(), type0);
  // Must come before join(), which would otherwise wait forever for the held initialisation.
  EchoReleaseHeldInits();
  loader.join();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(current_key(), type1);
}

// Letting the engine go frees the kept page image; an image still in use is
// left whole and is kept again when its request ends.
TEST_F(EngineHostTest, DeinitializeReleasesTheKeptImage) {
  { EngineImage page = EngineImage::Take(64, 32); }
  // 64 x 32 pixels at 4 bytes each are 8192 bytes. At least, not exactly, because a larger image
  // kept from earlier use may be the one in place.
  EXPECT_GE(EngineImage::KeptBytes(), size_t{64 * 32 * 4});
  DeinitializeEngine();
  EXPECT_EQ(EngineImage::KeptBytes(), 0u);
  {
    EngineImage in_use = EngineImage::Take(16, 8);
    ASSERT_TRUE(in_use);
    pixSetAllArbitrary(in_use.get(), 0x11223344);
    // Runs while `in_use` still owns its pixels; reading the last pixel back, (15, 7) of a 16 x 8
    // image, shows that they were not freed.
    DeinitializeEngine();
    uint32_t v = 0;
    pixGetPixel(in_use.get(), 15, 7, &v);
    EXPECT_EQ(v, 0x11223344u);
  }
  // Equality can be asked for here, 16 * 8 * 4 = 512 bytes, because the larger image was released
  // earlier in the test.
  EXPECT_EQ(EngineImage::KeptBytes(), size_t{16 * 8 * 4});
}

TEST_F(EngineHostTest, WrappersWithoutAnEngineAnswerTheirDefaults) {
  DeinitializeEngine();  // nothing to do, nothing fails
  EXPECT_EQ(EngineGetNumThreads(), -1);
  EXPECT_EQ(EngineGetDetectorMaxImageSize(), -1);
  EXPECT_EQ(EngineAcquireWakelock(), 0);
  EXPECT_EQ(EngineReleaseWakelock(), 0);
  OcrEngineMeasurements stats;
  // A recognisable value, to show that the call leaves the message untouched instead of clearing
  // it.
  stats.set_runs(5);
  EXPECT_FALSE(EngineGetStats(&stats));
  EXPECT_EQ(stats.runs(), 5);
  std::vector<LineBox> lines(1);
  lines[0].set_utf8_string("kept");
  TextBox correction;
  correction.set_text("changed");
  EXPECT_FALSE(EngineApplyCorrections({correction}, &lines));
  EXPECT_EQ(lines[0].utf8_string(), "kept");
  ComputeResourcePreferences prefs;
  EngineGetComputeResourcePreferences(&prefs);
  EXPECT_EQ(prefs.ByteSizeLong(), 0u);
  EngineSetComputeResourcePreferences(prefs);
  EngineSetEnableProcessing(false);
  EngineStartStats();
  EngineStopStats();
  EngineSetNumThreads(2);
  EngineSetDetectorMaxImageSize(10);
  // One line for each of the 13 wrapper calls above, so a wrapper that returned its default
  // silently would be noticed. The opening DeinitializeEngine logs none.
  EXPECT_EQ(Count(ANDROID_LOG_ERROR, kNoEngineMessage), 13);
}

TEST_F(EngineHostTest, WrappersReachTheEngine) {
  std::string dir = NewDir("wrappers");
  Write(dir + "/rpn_lstm_engine_mosaro_quant.bincfg", "echo");
  ASSERT_TRUE(StartEngine(dir, 0));
  EngineSetDetectorMaxImageSize(640);
  EXPECT_EQ(EngineGetDetectorMaxImageSize(), 640);
  OcrEngineMeasurements stats;
  // An engine is current here, so this false comes from the engine, whose statistics have not been
  // started yet.
  EXPECT_FALSE(EngineGetStats(&stats));
  EngineStartStats();
  EXPECT_TRUE(EngineGetStats(&stats));
  EngineStopStats();
  EXPECT_EQ(EngineReleaseWakelock(), 8);
  std::vector<LineBox> lines(1);
  TextBox correction;
  correction.set_text("changed");
  EXPECT_TRUE(EngineApplyCorrections({correction}, &lines));
  EXPECT_EQ(lines[0].utf8_string(), "changed");

  // Thread counts size later pools: negative and huge counts are clamped.
  const int max_threads = MaxEngineThreads();
  const struct {
    int given, stored;
    bool warned;
  } cases[] = {{2, 2, false},
               {0, 0, false},
               {-5, 0, true},
               {max_threads, max_threads, false},
               {max_threads + 1, max_threads, true},
               {1 << 30, max_threads, true}};
  for (const auto& c : cases) {
    // Cleared for each case, so that a warning from an earlier one is not counted again.
    android_log::Clear();
    EngineSetNumThreads(c.given);
    EXPECT_EQ(EngineGetNumThreads(), c.stored) << c.given;
    EXPECT_EQ(Count(ANDROID_LOG_WARN, "clamped"), c.warned ? 1 : 0) << c.given;
  }

  DeinitializeEngine();
  EXPECT_EQ(EngineGetNumThreads(), -1);
  EXPECT_EQ(FLAGS_word_segmenter_data_dir, dir);  // directories keep their last values
}

}  // namespace
}  // namespace mobile
}  // namespace scene
}  // namespace ocr
