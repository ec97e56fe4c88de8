/*
 * Serves read-only assets from a directory tree through the AAssetManager and AAsset calls. A
 * manager is found by its root string, which comes either straight from native code or from a Java
 * object's field, and is shared by all callers with that same string. Opening checks the name,
 * joins it to the root and yields an asset that owns a file descriptor until AAsset_close. Reads
 * advance the descriptor and a position kept beside it, from which the remaining length is
 * computed.
 */
#include "platform/asset_manager/asset_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct AAssetManager {
  std::string root;
};

struct AAsset {
  int fd;
  off64_t length;
  off64_t position;
};

namespace {

std::atomic<size_t> g_max_read_chunk{0};

struct Managers {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<AAssetManager>> by_root;
};

Managers& AllManagers() {
  static Managers* managers = new Managers;  // never destroyed: handed out until exit
  return *managers;
}

// Refuses names that could leave the root: empty, absolute, or with a ".."
// component. A component "..x" or "x.." is an ordinary file name.
bool NameIsSafe(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  // The bound is inclusive so that an empty last component ends the loop normally: for "a/" the
  // second pass has start = end = 2, and start then becomes 3. For "sub/.." the second pass
  // compares the two characters from index 4 and refuses the name.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// The root field's text in standard UTF-8 (the bytes a path is made of);
// false when it is null or Java failed.
bool RootOf(JNIEnv* env, jobject manager, std::string* root) {
  jclass cls = env->GetObjectClass(manager);
  jfieldID field = env->GetFieldID(cls, "root", "Ljava/lang/String;");
  env->DeleteLocalRef(cls);
  if (field == nullptr) {
    // A failed lookup leaves a Java exception pending, which must be cleared before further JNI
    // calls; the caller sees only false.
    env->ExceptionClear();
    return false;
  }
  jstring text = static_cast<jstring>(env->GetObjectField(manager, field));
  if (text == nullptr) return false;
  // String.getBytes is called because JNI's own GetStringUTFChars gives modified UTF-8, which
  // encodes characters beyond U+FFFF differently from the bytes in a file name.
  jclass string_cls = env->FindClass("java/lang/String");
  jmethodID get_bytes = env->GetMethodID(string_cls, "getBytes", "(Ljava/lang/String;)[B");
  jstring charset = env->NewStringUTF("UTF-8");
  jbyteArray bytes = static_cast<jbyteArray>(env->CallObjectMethod(text, get_bytes, charset));
  env->DeleteLocalRef(charset);
  env->DeleteLocalRef(string_cls);
  env->DeleteLocalRef(text);
  if (bytes == nullptr || env->ExceptionCheck()) {
    env->ExceptionClear();
    return false;
  }
  jsize n = env->GetArrayLength(bytes);
  root->assign(static_cast<size_t>(n), '\0');
  env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(&(*root)[0]));
  env->DeleteLocalRef(bytes);
  return true;
}

}  // namespace

namespace asset_manager {

AAssetManager* ForRoot(const char* root) {
  if (root == nullptr) return nullptr;
  Managers& m = AllManagers();
  std::lock_guard<std::mutex> lock(m.mu);
  // Indexing inserts an empty slot for a new root; the lock is held until it is filled, so two
  // threads asking for one root get the same manager.
  std::unique_ptr<AAssetManager>& slot = m.by_root[root];
  if (!slot) slot.reset(new AAssetManager{root});
  return slot.get();
}

void SetMaxReadChunk(size_t max_bytes) { g_max_read_chunk = max_bytes; }

}  // namespace asset_manager

extern "C" {

AAssetManager* AAssetManager_fromJava(JNIEnv* env, jobject asset_manager) {
  if (env == nullptr || asset_manager == nullptr) return nullptr;
  std::string root;
  if (!RootOf(env, asset_manager, &root)) return nullptr;
  return asset_manager::ForRoot(root.c_str());
}

AAsset* AAssetManager_open(AAssetManager* mgr, const char* filename, int /*mode*/) {
  if (mgr == nullptr || filename == nullptr || !NameIsSafe(filename)) return nullptr;
  std::string path = mgr->root + "/" + filename;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // A directory can be opened with O_RDONLY, so the descriptor's type is checked after opening;
  // checking the descriptor, not the path, also rules out a swap in between.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return new AAsset{fd, static_cast<off64_t>(st.st_size), 0};
}

int AAsset_read(AAsset* asset, void* buf, size_t count) {
  if (asset == nullptr) return -1;
  size_t cap = g_max_read_chunk;
  if (cap != 0 && count > cap) count = cap;
  // The return type is int: never claim more than it can hold.
  if (count > (1u << 30)) count = 1u << 30;
  ssize_t n;
  // A signal can interrupt the read before any byte arrives; that is retried, not reported as an
  // error.
  do {
    n = ::read(asset->fd, buf, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  asset->position += n;
  return static_cast<int>(n);
}

off_t AAsset_getLength(AAsset* asset) {
  return asset == nullptr ? -1 : static_cast<off_t>(asset->length);
}

off64_t AAsset_getLength64(AAsset* asset) { return asset == nullptr ? -1 : asset->length; }

off_t AAsset_getRemainingLength(AAsset* asset) {
  if (asset == nullptr) return -1;
  // The length is fixed at opening, so a file that grows afterwards can be read past it; the
  // difference is then negative and reported as 0.
  off64_t left = asset->length - asset->position;
  return static_cast<off_t>(left < 0 ? 0 : left);
}

void AAsset_close(AAsset* asset) {
  if (asset == nullptr) return;
  ::close(asset->fd);
  delete asset;
}

}  // extern "C"
