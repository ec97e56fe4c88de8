// Page time of two builds of libocr.so over the same pages, without Java:
//   ocr_page_pair_bench [--reads N] BUILD_A LATIN_A BUILD_B LATIN_B PAGE.png...
// BUILD_x/ocr/jni/libocr.so is loaded into a child process of its own (two
// copies in one process would register the same protobuf files twice) and
// called through a small JNI environment that holds the stand-in Bitmap's
// fields, as the Java caller's bitmap road does. The parent hands each page
// to both children N times (5 by default), one read at a time and the side
// that reads first swapped every read, so that a change of the machine's
// load or of the clock falls on both alike; only one child runs at a time.
// Prints per page the minimum and median time of each side and the ratio of
// the minima (B / A), then the medians over the pages and over the ratios.
// Each read's text length is compared between the reads of a side, so that
// a side that reads differently from read to read shows.
#include <dlfcn.h>
#include <jni.h>
#include <leptonica/allheaders.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

// The few Java objects the library's bitmap road and result touch.
struct Object {
  enum Kind { kClass, kString, kBytes, kBitmap, kBuffer } kind;
  std::string text;                  // a class's name, a string's UTF-8
  std::vector<jbyte> bytes;          // an array's elements, a buffer's storage
  jint fields[5] = {0, 0, 0, 0, 0};  // width, height, rowBytes, format, lockCount
  Object* buffer = nullptr;          // a bitmap's pixels
};

enum Field { kWidth, kHeight, kRowBytes, kFormat, kLockCount, kPixels, kFailLocks, kNoField };

const char* const kFieldNames[] = {"width",     "height", "rowBytes", "format",
                                   "lockCount", "pixels", "failLocks"};

Object* Of(jobject o) { return reinterpret_cast<Object*>(o); }
jobject Ref(Object* o) { return reinterpret_cast<jobject>(o); }

Object* NewObject(Object::Kind kind) {
  Object* o = new Object;  // small objects live to exit, as local refs would
  o->kind = kind;
  return o;
}

Object* TheClass(const std::string& name) {
  static std::vector<Object*>* classes = new std::vector<Object*>;
  for (Object* c : *classes) {
    if (c->text == name) return c;
  }
  Object* c = NewObject(Object::kClass);
  c->text = name;
  classes->push_back(c);
  return c;
}

jclass JNICALL FindClass(JNIEnv*, const char* name) {
  return static_cast<jclass>(Ref(TheClass(name)));
}
jclass JNICALL GetObjectClass(JNIEnv*, jobject o) {
  return static_cast<jclass>(Ref(
      TheClass(Of(o)->kind == Object::kBitmap ? "android/graphics/Bitmap" : "java/lang/Object")));
}
jboolean JNICALL IsSameObject(JNIEnv*, jobject a, jobject b) { return a == b; }
jfieldID JNICALL GetFieldID(JNIEnv*, jclass, const char* name, const char*) {
  for (int f = 0; f < kNoField; ++f) {
    if (strcmp(name, kFieldNames[f]) == 0) return reinterpret_cast<jfieldID>(f + 1);
  }
  return nullptr;
}
int FieldOf(jfieldID id) { return static_cast<int>(reinterpret_cast<intptr_t>(id)) - 1; }
jint JNICALL GetIntField(JNIEnv*, jobject o, jfieldID id) { return Of(o)->fields[FieldOf(id)]; }
void JNICALL SetIntField(JNIEnv*, jobject o, jfieldID id, jint v) {
  Of(o)->fields[FieldOf(id)] = v;
}
jboolean JNICALL GetBooleanField(JNIEnv*, jobject, jfieldID) { return JNI_FALSE; }
jobject JNICALL GetObjectField(JNIEnv*, jobject o, jfieldID) { return Ref(Of(o)->buffer); }
void* JNICALL GetDirectBufferAddress(JNIEnv*, jobject o) { return Of(o)->bytes.data(); }
jlong JNICALL GetDirectBufferCapacity(JNIEnv*, jobject o) {
  return static_cast<jlong>(Of(o)->bytes.size());
}
jmethodID JNICALL GetMethodID(JNIEnv*, jclass, const char*, const char*) {
  return reinterpret_cast<jmethodID>(1);
}
jstring JNICALL NewStringUTF(JNIEnv*, const char* text) {
  Object* s = NewObject(Object::kString);
  s->text = text;
  return static_cast<jstring>(Ref(s));
}
// The one method the library calls: String.getBytes(charset). (JNIEnv_'s
// variadic members call the va_list forms.)
jobject JNICALL CallObjectMethodV(JNIEnv*, jobject o, jmethodID, va_list) {
  Object* a = NewObject(Object::kBytes);
  a->bytes.assign(Of(o)->text.begin(), Of(o)->text.end());
  return Ref(a);
}
// The one constructor the library calls: String(byte[], charset).
jobject JNICALL NewObjectV(JNIEnv*, jclass, jmethodID, va_list) {
  return Ref(NewObject(Object::kString));
}
jsize JNICALL GetArrayLength(JNIEnv*, jarray a) { return static_cast<jsize>(Of(a)->bytes.size()); }
void JNICALL GetByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize n, jbyte* out) {
  memcpy(out, Of(a)->bytes.data() + start, static_cast<size_t>(n));
}
void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize n, const jbyte* in) {
  memcpy(Of(a)->bytes.data() + start, in, static_cast<size_t>(n));
}
jbyte* JNICALL GetByteArrayElements(JNIEnv*, jbyteArray a, jboolean* copy) {
  if (copy != nullptr) *copy = JNI_FALSE;
  return Of(a)->bytes.data();
}
void JNICALL ReleaseByteArrayElements(JNIEnv*, jbyteArray, jbyte*, jint) {}
jbyteArray JNICALL NewByteArray(JNIEnv*, jsize n) {
  Object* a = NewObject(Object::kBytes);
  a->bytes.resize(static_cast<size_t>(n));
  return static_cast<jbyteArray>(Ref(a));
}
// Results are dropped by the caller after use; the rest lives to exit.
void JNICALL DeleteLocalRef(JNIEnv*, jobject o) {
  if (o != nullptr && Of(o)->kind == Object::kBytes) delete Of(o);
}
jobject JNICALL NewGlobalRef(JNIEnv*, jobject o) { return o; }
void JNICALL DeleteGlobalRef(JNIEnv*, jobject) {}
jboolean JNICALL ExceptionCheck(JNIEnv*) { return JNI_FALSE; }
void JNICALL ExceptionClear(JNIEnv*) {}

JNIEnv* Environment() {
  static JNINativeInterface_ table = [] {
    JNINativeInterface_ t;
    memset(&t, 0, sizeof(t));  // a call the library makes that is not here crashes
    t.FindClass = FindClass;
    t.GetObjectClass = GetObjectClass;
    t.IsSameObject = IsSameObject;
    t.GetFieldID = GetFieldID;
    t.GetIntField = GetIntField;
    t.SetIntField = SetIntField;
    t.GetBooleanField = GetBooleanField;
    t.GetObjectField = GetObjectField;
    t.GetDirectBufferAddress = GetDirectBufferAddress;
    t.GetDirectBufferCapacity = GetDirectBufferCapacity;
    t.GetMethodID = GetMethodID;
    t.NewStringUTF = NewStringUTF;
    t.CallObjectMethodV = CallObjectMethodV;
    t.NewObjectV = NewObjectV;
    t.GetArrayLength = GetArrayLength;
    t.GetByteArrayRegion = GetByteArrayRegion;
    t.SetByteArrayRegion = SetByteArrayRegion;
    t.GetByteArrayElements = GetByteArrayElements;
    t.ReleaseByteArrayElements = ReleaseByteArrayElements;
    t.NewByteArray = NewByteArray;
    t.DeleteLocalRef = DeleteLocalRef;
    t.NewGlobalRef = NewGlobalRef;
    t.DeleteGlobalRef = DeleteGlobalRef;
    t.ExceptionCheck = ExceptionCheck;
    t.ExceptionClear = ExceptionClear;
    return t;
  }();
  static JNIEnv env{&table};
  return &env;
}

// A page as the Java caller's bitmap holds it: ARGB_8888, bytes R, G, B, A.
Object* LoadBitmap(const std::string& path) {
  Pix* read = pixRead(path.c_str());
  if (read == nullptr) return nullptr;
  Pix* rgb = pixConvertTo32(read);
  pixDestroy(&read);
  if (rgb == nullptr) return nullptr;
  const int w = pixGetWidth(rgb), h = pixGetHeight(rgb);
  Object* bitmap = NewObject(Object::kBitmap);
  bitmap->buffer = NewObject(Object::kBuffer);
  bitmap->buffer->bytes.resize(static_cast<size_t>(w) * h * 4);
  bitmap->fields[kWidth] = w;
  bitmap->fields[kHeight] = h;
  bitmap->fields[kRowBytes] = 4 * w;
  bitmap->fields[kFormat] = 1;  // ANDROID_BITMAP_FORMAT_RGBA_8888
  jbyte* out = bitmap->buffer->bytes.data();
  for (int y = 0; y < h; ++y) {
    const l_uint32* row = pixGetData(rgb) + static_cast<size_t>(y) * pixGetWpl(rgb);
    for (int x = 0; x < w; ++x, out += 4) {
      l_int32 r, g, b;
      extractRGBValues(row[x], &r, &g, &b);
      out[0] = static_cast<jbyte>(r);
      out[1] = static_cast<jbyte>(g);
      out[2] = static_cast<jbyte>(b);
      out[3] = static_cast<jbyte>(255);
    }
  }
  pixDestroy(&rgb);
  return bitmap;
}

using InitFn = jboolean(JNICALL*)(JNIEnv*, jclass, jstring, jstring);
using RecognizeFn = jbyteArray(JNICALL*)(JNIEnv*, jclass, jobject);

// The child: reads a page path a line from `in`, answers "MS BYTES" on `out`.
int Serve(const std::string& build, const std::string& latin, FILE* in, FILE* out) {
  const std::string so = build + "/ocr/jni/libocr.so";
  void* lib = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    fprintf(stderr, "ocr_page_pair_bench: %s\n", dlerror());
    return 1;
  }
  auto init =
      reinterpret_cast<InitFn>(dlsym(lib, "Java_cam_jni_NativeOcr_nativeInitializeWithConfig"));
  auto recognize =
      reinterpret_cast<RecognizeFn>(dlsym(lib, "Java_cam_jni_NativeOcr_nativeRecognize"));
  JNIEnv* env = Environment();
  if (init == nullptr || recognize == nullptr ||
      !init(env, nullptr, env->NewStringUTF(latin.c_str()),
            env->NewStringUTF("latin_script_glossar"))) {
    fprintf(stderr, "ocr_page_pair_bench: cannot start the main road of %s from %s\n", so.c_str(),
            latin.c_str());
    return 1;
  }
  std::string last;
  Object* bitmap = nullptr;
  char line[4096];
  while (fgets(line, sizeof(line), in) != nullptr) {
    std::string path(line, strcspn(line, "\n"));
    if (path != last) {
      // One page held at a time: a suite's frames of 48 MP would not fit.
      if (bitmap != nullptr) delete bitmap->buffer;
      delete bitmap;
      bitmap = LoadBitmap(path);
      last = path;
    }
    if (bitmap == nullptr) {
      fprintf(out, "-1 -1\n");
      fflush(out);
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    jbyteArray result = recognize(env, nullptr, Ref(bitmap));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fprintf(out, "%.3f %d\n", ms, result == nullptr ? -1 : env->GetArrayLength(result));
    fflush(out);
    env->DeleteLocalRef(result);
  }
  return 0;
}

struct Child {
  FILE* to = nullptr;
  FILE* from = nullptr;
  pid_t pid = -1;
};

bool Start(const std::string& build, const std::string& latin, Child* child) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) return false;
  fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    _exit(Serve(build, latin, fdopen(down[0], "r"), fdopen(up[1], "w")));
  }
  close(down[0]);
  close(up[1]);
  child->to = fdopen(down[1], "w");
  child->from = fdopen(up[0], "r");
  child->pid = pid;
  return true;
}

// 0: read; 1: the child cannot read the page; 2: the child is gone.
int Read(Child* child, const std::string& page, double* ms, int* bytes) {
  fprintf(child->to, "%s\n", page.c_str());
  fflush(child->to);
  if (fscanf(child->from, "%lf %d", ms, bytes) != 2) return 2;
  return *ms >= 0 ? 0 : 1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int reads = 5;
  int arg = 1;
  if (arg + 1 < argc && strcmp(argv[arg], "--reads") == 0) {
    reads = std::max(1, atoi(argv[arg + 1]));
    arg += 2;
  }
  if (argc - arg < 5) {
    fprintf(stderr,
            "usage: ocr_page_pair_bench [--reads N] BUILD_A LATIN_A BUILD_B LATIN_B PAGE.png...\n");
    return 2;
  }
  Child sides[2];
  if (!Start(argv[arg], argv[arg + 1], &sides[0]) ||
      !Start(argv[arg + 2], argv[arg + 3], &sides[1])) {
    fprintf(stderr, "ocr_page_pair_bench: cannot start the readers\n");
    return 1;
  }
  printf("page\tA_min\tB_min\tA_median\tB_median\tB/A\tA_bytes\tB_bytes\n");
  std::vector<double> mins[2], ratios;
  int unsteady = 0;
  bool complete = true;
  for (int p = arg + 4; p < argc; ++p) {
    std::vector<double> ms[2];
    int bytes[2] = {-2, -2};
    bool ok = true;
    for (int r = 0; r < reads && ok; ++r) {
      // The side that reads first changes every read and every page.
      const int first = (r + p) % 2;
      for (int s : {first, 1 - first}) {
        double t;
        int b;
        const int status = Read(&sides[s], argv[p], &t, &b);
        if (status != 0) {
          fprintf(stderr, "ocr_page_pair_bench: side %c %s %s\n", "AB"[s],
                  status == 1 ? "cannot read" : "stopped at", argv[p]);
          ok = false;
          complete = complete && status == 1;
          break;
        }
        if (bytes[s] != -2 && bytes[s] != b) ++unsteady;
        bytes[s] = b;
        ms[s].push_back(t);
      }
    }
    if (!ok && !complete) break;  // a side that stopped answering ends the run
    if (!ok) continue;
    const double a = *std::min_element(ms[0].begin(), ms[0].end());
    const double b = *std::min_element(ms[1].begin(), ms[1].end());
    mins[0].push_back(a);
    mins[1].push_back(b);
    ratios.push_back(b / a);
    const char* name = strrchr(argv[p], '/');
    printf("%s\t%.2f\t%.2f\t%.2f\t%.2f\t%.3f\t%d\t%d\n", name ? name + 1 : argv[p], a, b,
           Median(ms[0]), Median(ms[1]), b / a, bytes[0], bytes[1]);
    fflush(stdout);
  }
  printf(
      "pages %zu, reads %d each: median of minima A %.2f ms, B %.2f ms; median B/A %.3f; "
      "sum of minima A %.1f ms, B %.1f ms%s\n",
      ratios.size(), reads, Median(mins[0]), Median(mins[1]), Median(ratios),
      std::accumulate(mins[0].begin(), mins[0].end(), 0.0),
      std::accumulate(mins[1].begin(), mins[1].end(), 0.0),
      unsteady ? "; some reads' result lengths differ" : "");
  fflush(stdout);
  // All ends closed before any wait: the second child holds the first's.
  for (Child& c : sides) fclose(c.to);
  for (Child& c : sides) waitpid(c.pid, nullptr, 0);
  return complete ? 0 : 1;
}
