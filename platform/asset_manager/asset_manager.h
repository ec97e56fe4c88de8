// Stand-in for the Android asset manager (AAssetManager and AAsset), rooted
// at a directory. The Java object is the stand-in class
// android.content.res.AssetManager (see android/content/res/AssetManager.java),
// which carries the root directory.
//
// Asset names are relative paths below the root. Names that are empty, start
// with "/" or have a ".." component are refused, so no name reaches a file
// outside the root through the name itself. Only regular files open.
#ifndef PLATFORM_ASSET_MANAGER_ASSET_MANAGER_H_
#define PLATFORM_ASSET_MANAGER_ASSET_MANAGER_H_

#include <jni.h>
#include <sys/types.h>

#define CALYRA_ASSET_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

struct AAssetManager;
typedef struct AAssetManager AAssetManager;
struct AAsset;
typedef struct AAsset AAsset;

// Open modes, as on the device. The stand-in treats them all alike.
enum {
  AASSET_MODE_UNKNOWN = 0,
  AASSET_MODE_RANDOM = 1,
  AASSET_MODE_STREAMING = 2,
  AASSET_MODE_BUFFER = 3,
};

// The native manager of a Java android.content.res.AssetManager, or null for
// a null object or one without a root. The manager lives until the process
// ends (one per distinct root).
CALYRA_ASSET_EXPORT AAssetManager* AAssetManager_fromJava(JNIEnv* env, jobject asset_manager);

// Opens `filename` below the manager's root; null when the name is refused or
// no regular file of that name can be opened. The caller closes the asset.
CALYRA_ASSET_EXPORT AAsset* AAssetManager_open(AAssetManager* mgr, const char* filename, int mode);

// Reads up to `count` bytes: the number read, 0 at the end, negative on error.
// Like a stream, a read may return fewer bytes than asked before the end.
CALYRA_ASSET_EXPORT int AAsset_read(AAsset* asset, void* buf, size_t count);
// Total length of the asset in bytes.
CALYRA_ASSET_EXPORT off_t AAsset_getLength(AAsset* asset);
CALYRA_ASSET_EXPORT off64_t AAsset_getLength64(AAsset* asset);
// Bytes not read yet.
CALYRA_ASSET_EXPORT off_t AAsset_getRemainingLength(AAsset* asset);
// Closes the asset and frees it.
CALYRA_ASSET_EXPORT void AAsset_close(AAsset* asset);

#ifdef __cplusplus
}  // extern "C"

namespace asset_manager {

// The manager rooted at `root` (what AAssetManager_fromJava gives for a Java
// manager with that root). Lives until the process ends.
CALYRA_ASSET_EXPORT AAssetManager* ForRoot(const char* root);

// Caps every AAsset_read at `max_bytes` (0: no cap), so that tests can make
// streams that hand their data out in small pieces. Process-wide.
CALYRA_ASSET_EXPORT void SetMaxReadChunk(size_t max_bytes);

}  // namespace asset_manager
#endif

#endif  // PLATFORM_ASSET_MANAGER_ASSET_MANAGER_H_
