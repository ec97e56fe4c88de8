// Native methods of cam.jni.Parallo and cam.jni.FieldcastExperimental: the
// Java AR photo objects to and from the FlqPhoto record.
#include <jni.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/logging.h"
#include "formats/fieldcast/ar_photo.h"
#include "jni/common/java_strings.h"

namespace pixform {
namespace fieldcast {
namespace {

// Classes as global references and their identifiers, looked up once per
// process (thread-safe static initialisation) and never released.
struct JniCache {
  // Stays false until every class and identifier has been found. While it is false the identifiers
  // below may be uninitialised, so they may be used only through Cache(), which checks it.
  bool ok = false;
  // Local references die when the native method returns, so classes kept across calls must be
  // global references. Holding them also keeps the classes loaded, which the field and method
  // identifiers need to stay valid.
  jclass photo = nullptr, plane = nullptr, light = nullptr, intrinsics = nullptr;
  jclass byte_buffer = nullptr, float_buffer = nullptr, buffer = nullptr;
  jfieldID photo_timestamp, photo_position, photo_orientation, photo_light, photo_image,
      photo_planes, photo_notes, photo_app_name, photo_intrinsics;
  jfieldID plane_position, plane_orientation, plane_extent_x, plane_extent_z, plane_boundary;
  jmethodID plane_init;
  jfieldID light_intensity, light_correction;
  jmethodID light_init;
  jfieldID intrinsics_focal, intrinsics_principal, intrinsics_size;
  jmethodID intrinsics_init;
  jmethodID byte_wrap, float_wrap;
  // Looked up on java.nio.Buffer, so one set serves both ByteBuffer and FloatBuffer; the calls
  // dispatch to the actual buffer class.
  jmethodID is_direct, has_array, array, array_offset, capacity;
};

// Returns a global reference the caller owns, or null when the class cannot be found. The local
// reference is dropped at once, since only the global one is kept.
jclass GlobalClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  if (local == nullptr) return nullptr;
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

JniCache BuildCache(JNIEnv* env) {
  JniCache c;
  c.photo = GlobalClass(env, "cam/jni/ARPhoto");
  c.plane = GlobalClass(env, "cam/jni/ARPhotoPlane");
  c.light = GlobalClass(env, "cam/jni/ARLightEstimate");
  c.intrinsics = GlobalClass(env, "cam/jni/FLQCameraIntrinsics");
  c.byte_buffer = GlobalClass(env, "java/nio/ByteBuffer");
  c.float_buffer = GlobalClass(env, "java/nio/FloatBuffer");
  c.buffer = GlobalClass(env, "java/nio/Buffer");
  if (!c.photo || !c.plane || !c.light || !c.intrinsics || !c.byte_buffer || !c.float_buffer ||
      !c.buffer) {
    // Leaves with ok still false, before any identifier is looked up on a null class.
    return c;
  }
  bool ok = true;
  // After the first failure the lookups turn into no-ops that return null. JNI does not allow
  // further lookups while the exception from the failed one is pending, and that first exception
  // is the one that names the missing member.
  auto field = [&](jclass k, const char* n, const char* s) {
    jfieldID id = ok ? env->GetFieldID(k, n, s) : nullptr;
    ok = ok && id != nullptr;
    return id;
  };
  auto method = [&](jclass k, const char* n, const char* s) {
    jmethodID id = ok ? env->GetMethodID(k, n, s) : nullptr;
    ok = ok && id != nullptr;
    return id;
  };
  auto static_method = [&](jclass k, const char* n, const char* s) {
    jmethodID id = ok ? env->GetStaticMethodID(k, n, s) : nullptr;
    ok = ok && id != nullptr;
    return id;
  };
  // Names and type descriptors must match the Java classes exactly: J is long, F is float, [D is
  // double[] and L...; is an object type. Renaming or retyping a Java field without changing its
  // line here makes the whole cache fail.
  c.photo_timestamp = field(c.photo, "timestamp", "J");
  c.photo_position = field(c.photo, "position", "[D");
  c.photo_orientation = field(c.photo, "orientation", "[D");
  c.photo_light = field(c.photo, "lightEstimate", "Lcam/jni/ARLightEstimate;");
  c.photo_image = field(c.photo, "imageData", "Ljava/nio/ByteBuffer;");
  c.photo_planes = field(c.photo, "planes", "[Lcam/jni/ARPhotoPlane;");
  c.photo_notes = field(c.photo, "notesBuf", "Ljava/nio/ByteBuffer;");
  c.photo_app_name = field(c.photo, "appNameBuf", "Ljava/nio/ByteBuffer;");
  c.photo_intrinsics = field(c.photo, "cameraIntrinsics", "Lcam/jni/FLQCameraIntrinsics;");
  c.plane_position = field(c.plane, "position", "[D");
  c.plane_orientation = field(c.plane, "orientation", "[D");
  c.plane_extent_x = field(c.plane, "extentX", "F");
  c.plane_extent_z = field(c.plane, "extentZ", "F");
  c.plane_boundary = field(c.plane, "boundary", "Ljava/nio/FloatBuffer;");
  c.plane_init = method(c.plane, "<init>", "()V");
  c.light_intensity = field(c.light, "pixelIntensity", "F");
  c.light_correction = field(c.light, "colorCorrection", "[F");
  c.light_init = method(c.light, "<init>", "()V");
  c.intrinsics_focal = field(c.intrinsics, "focalLength", "[D");
  c.intrinsics_principal = field(c.intrinsics, "principalPoint", "[D");
  c.intrinsics_size = field(c.intrinsics, "imageSize", "[I");
  c.intrinsics_init = method(c.intrinsics, "<init>", "()V");
  // The descriptor picks the overload that takes just the array, so the buffer covers all of it.
  c.byte_wrap = static_method(c.byte_buffer, "wrap", "([B)Ljava/nio/ByteBuffer;");
  c.float_wrap = static_method(c.float_buffer, "wrap", "([F)Ljava/nio/FloatBuffer;");
  c.is_direct = method(c.buffer, "isDirect", "()Z");
  c.has_array = method(c.buffer, "hasArray", "()Z");
  c.array = method(c.buffer, "array", "()Ljava/lang/Object;");
  c.array_offset = method(c.buffer, "arrayOffset", "()I");
  c.capacity = method(c.buffer, "capacity", "()I");
  c.ok = ok;
  return c;
}

// Null (with a Java exception pending) when a class or identifier is missing.
const JniCache* Cache(JNIEnv* env) {
  // Built by the first caller and kept even when it failed: the lookups are not tried again, and
  // each later call gets null.
  static const JniCache* const cache = new JniCache(BuildCache(env));
  if (!cache->ok) {
    // On the first failing call the lookup's own exception is normally still pending and is left
    // as it is. Later calls find the cached failure with nothing pending, so they need an
    // exception of their own.
    if (!env->ExceptionCheck()) {
      jclass error = env->FindClass("java/lang/NoSuchFieldError");
      if (error != nullptr) env->ThrowNew(error, "AR photo classes do not match the library");
    }
    return nullptr;
  }
  return cache;
}

// Always returns false, so a caller can throw and report failure in one return statement. An
// exception already pending is kept, because it is the earlier cause and JNI forbids most calls
// while it is pending.
bool ThrowIllegalArgument(JNIEnv* env, const char* message) {
  if (env->ExceptionCheck()) return false;
  jclass k = env->FindClass("java/lang/IllegalArgumentException");
  if (k != nullptr) env->ThrowNew(k, message);
  return false;
}

// Per element type: the JNI array type and its region and creation calls.
// `J` is the JNI element type, of the same size as `T`.
template <typename T, typename J, typename A, void (JNIEnv::*GetRegion)(A, jsize, jsize, J*),
          void (JNIEnv::*SetRegion)(A, jsize, jsize, const J*), A (JNIEnv::*NewArray)(jsize)>
struct JniArrayOps {
  // Get and Set reinterpret a T pointer as a J pointer, which only works element by element when
  // both have the same size.
  static_assert(sizeof(T) == sizeof(J), "element types differ in size");
  using Array = A;
  static void Get(JNIEnv* e, Array a, jsize n, T* v) {
    (e->*GetRegion)(a, 0, n, reinterpret_cast<J*>(v));
  }
  static void Set(JNIEnv* e, Array a, jsize n, const T* v) {
    (e->*SetRegion)(a, 0, n, reinterpret_cast<const J*>(v));
  }
  static Array New(JNIEnv* e, jsize n) { return (e->*NewArray)(n); }
};
// Declared but not defined, so using GetArray or SetArray with an element type that has no
// specialisation below fails to compile.
template <typename T>
struct ArrayOps;
template <>
struct ArrayOps<double> : JniArrayOps<double, jdouble, jdoubleArray, &JNIEnv::GetDoubleArrayRegion,
                                      &JNIEnv::SetDoubleArrayRegion, &JNIEnv::NewDoubleArray> {};
template <>
struct ArrayOps<float> : JniArrayOps<float, jfloat, jfloatArray, &JNIEnv::GetFloatArrayRegion,
                                     &JNIEnv::SetFloatArrayRegion, &JNIEnv::NewFloatArray> {};
template <>
struct ArrayOps<int32_t> : JniArrayOps<int32_t, jint, jintArray, &JNIEnv::GetIntArrayRegion,
                                       &JNIEnv::SetIntArrayRegion, &JNIEnv::NewIntArray> {};

// Copies the first `n` elements of the array in `field` of `object`; a null
// or short array throws IllegalArgumentException(what).
template <typename T>
bool GetArray(JNIEnv* env, jobject object, jfieldID field, int n, T* out, const char* what) {
  using Array = typename ArrayOps<T>::Array;
  Array array = static_cast<Array>(env->GetObjectField(object, field));
  // Only too few elements are refused. For n = 3, an array of 2 throws, while one of 5 is accepted
  // and its last two values are ignored.
  if (array == nullptr || env->GetArrayLength(array) < n) {
    if (array != nullptr) env->DeleteLocalRef(array);
    return ThrowIllegalArgument(env, what);
  }
  ArrayOps<T>::Get(env, array, n, out);
  env->DeleteLocalRef(array);
  return !env->ExceptionCheck();
}

// The whole capacity of a direct buffer, or of a heap buffer through its
// backing array (what ByteBuffer.wrap and FloatBuffer.wrap give), copied
// into *out; *count is in elements. A buffer without accessible storage is
// refused. `element` is 1 for bytes, 4 for floats.
template <typename T>
bool CopyBuffer(JNIEnv* env, const JniCache& c, jobject buffer, std::unique_ptr<T[]>* out,
                int32_t* count, const char* what) {
  // Capacity, not the remaining count, sets the size, so the buffer's position and limit have no
  // effect on what is copied and are left unchanged.
  const jint capacity = env->CallIntMethod(buffer, c.capacity);
  if (env->ExceptionCheck()) return false;
  // At least one element is allocated, so an empty buffer gives a non-null pointer with a count of
  // 0. That keeps it distinct from an absent buffer, for which the callers leave the pointer as it
  // was.
  out->reset(new T[capacity > 0 ? capacity : 1]);
  *count = capacity;
  if (capacity == 0) return true;
  const bool is_direct = env->CallBooleanMethod(buffer, c.is_direct);
  if (env->ExceptionCheck()) return false;
  if (is_direct) {
    void* address = env->GetDirectBufferAddress(buffer);
    // The JVM may not offer native access to direct buffers; the address is then null. Both
    // capacities count elements, so they must agree before the copy relies on that size.
    if (address == nullptr || env->GetDirectBufferCapacity(buffer) != capacity) {
      return ThrowIllegalArgument(env, what);
    }
    // The product is in bytes and is computed as size_t: a capacity of 6 floats copies 24 bytes.
    memcpy(out->get(), address, static_cast<size_t>(capacity) * sizeof(T));
    return true;
  }
  const bool has_array = env->CallBooleanMethod(buffer, c.has_array);
  if (env->ExceptionCheck()) return false;
  // A read-only heap buffer ends up here, since it answers false to hasArray.
  if (!has_array) return ThrowIllegalArgument(env, what);
  jobject array = env->CallObjectMethod(buffer, c.array);
  if (env->ExceptionCheck()) return false;
  // A sliced buffer begins partway into its backing array. A slice from index 4 to the end of a
  // 10-byte array has offset 4 and capacity 6, so elements 4 to 9 are copied.
  const jint offset = env->CallIntMethod(buffer, c.array_offset);
  if (env->ExceptionCheck() || array == nullptr) {
    if (array != nullptr) env->DeleteLocalRef(array);
    return false;
  }
  // The JVM checks the region against the array and throws when it is out.
  if constexpr (sizeof(T) == 1) {
    env->GetByteArrayRegion(static_cast<jbyteArray>(array), offset, capacity,
                            reinterpret_cast<jbyte*>(out->get()));
  } else {
    env->GetFloatArrayRegion(static_cast<jfloatArray>(array), offset, capacity,
                             reinterpret_cast<jfloat*>(out->get()));
  }
  env->DeleteLocalRef(array);
  return !env->ExceptionCheck();
}

// A rotation the writer can normalise: four finite values within the float
// range it stores, of a non-zero length. Any other was written as the
// identity rotation, so a photo read back silently lost its orientation.
bool CheckRotation(JNIEnv* env, const double q[4], const char* what) {
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i) {
    // The range is checked on the double before the narrowing below, because a value past the
    // float limit has no float equivalent.
    if (!std::isfinite(q[i]) || std::fabs(q[i]) > std::numeric_limits<float>::max()) {
      return ThrowIllegalArgument(env, what);
    }
    const float f = static_cast<float>(q[i]);
    sum += f * f;
  }
  // The sum is kept in float, so this also refuses lengths that do not survive squaring: 1e20
  // squares to infinity and 1e-30 to zero, although both fit in a float. The rotation (0, 0, 0.6,
  // 0.8) sums to about 1 and passes.
  if (sum == 0.0f || !std::isfinite(sum)) return ThrowIllegalArgument(env, what);
  return true;
}

// Fills one record plane from its Java object. On false an exception is pending and the record may
// be partly filled, so the caller has to drop it.
bool PlaneToRecord(JNIEnv* env, const JniCache& c, jobject plane, FlqPlane* out) {
  if (plane == nullptr) return ThrowIllegalArgument(env, "ARPhoto.planes holds a null plane");
  out->extent_x = env->GetFloatField(plane, c.plane_extent_x);
  out->extent_z = env->GetFloatField(plane, c.plane_extent_z);
  // The order matters: the rotation is checked only after its four values have been read, and the
  // first failure stops the chain with its own message.
  if (!GetArray(env, plane, c.plane_position, 3, out->position,
                "ARPhotoPlane.position needs 3 values") ||
      !GetArray(env, plane, c.plane_orientation, 4, out->orientation,
                "ARPhotoPlane.orientation needs 4 values") ||
      !CheckRotation(env, out->orientation,
                     "ARPhotoPlane.orientation needs finite values of a non-zero length")) {
    return false;
  }
  jobject boundary = env->GetObjectField(plane, c.plane_boundary);
  out->boundary_count = 0;
  // A plane without a boundary is valid and is recorded with a count of 0.
  if (boundary == nullptr) return true;
  bool ok = CopyBuffer(env, c, boundary, &out->boundary, &out->boundary_count,
                       "ARPhotoPlane.boundary has no readable storage");
  env->DeleteLocalRef(boundary);
  // The writer stores vertices: an odd count made it drop every plane of the
  // photo and still answer true.
  if (ok && out->boundary_count % 2 != 0) {
    return ThrowIllegalArgument(env, "ARPhotoPlane.boundary needs (x, z) pairs of values");
  }
  return ok;
}

// Copies an optional byte buffer field. A null field counts as success with length 0 and leaves
// *out alone; only a buffer that cannot be read is a failure.
bool BytesField(JNIEnv* env, const JniCache& c, jobject photo, jfieldID field,
                std::unique_ptr<uint8_t[]>* out, int32_t* length, const char* what) {
  jobject buffer = env->GetObjectField(photo, field);
  *length = 0;
  if (buffer == nullptr) return true;
  bool ok = CopyBuffer(env, c, buffer, out, length, what);
  env->DeleteLocalRef(buffer);
  return ok;
}

// False with a Java exception pending when the photo breaks the limits the
// conversion needs.
bool PhotoToRecord(JNIEnv* env, const JniCache& c, jobject photo, FlqPhoto* record) {
  // A null planes array is allowed and leaves the record's plane fields as constructed, whereas a
  // null entry inside the array is refused by PlaneToRecord.
  jobjectArray planes = static_cast<jobjectArray>(env->GetObjectField(photo, c.photo_planes));
  if (planes != nullptr) {
    const jsize n = env->GetArrayLength(planes);
    record->plane_count = n;
    // One slot is allocated even for an empty array, so the pointer is non-null while plane_count
    // stays 0.
    record->planes.reset(new FlqPlane[n > 0 ? n : 1]);
    for (jsize i = 0; i < n; ++i) {
      jobject plane = env->GetObjectArrayElement(planes, i);
      bool ok = PlaneToRecord(env, c, plane, &record->planes[i]);
      // Released in each round, because local references otherwise pile up until the native method
      // returns and a photo may have many planes.
      if (plane != nullptr) env->DeleteLocalRef(plane);
      if (!ok) {
        env->DeleteLocalRef(planes);
        return false;
      }
    }
    env->DeleteLocalRef(planes);
  }
  record->timestamp = env->GetLongField(photo, c.photo_timestamp);
  if (!GetArray(env, photo, c.photo_position, 3, record->position,
                "ARPhoto.position needs 3 values") ||
      !GetArray(env, photo, c.photo_orientation, 4, record->orientation,
                "ARPhoto.orientation needs 4 values") ||
      !CheckRotation(env, record->orientation,
                     "ARPhoto.orientation needs finite values of a non-zero length")) {
    return false;
  }
  // A failed CHECK ends the process instead of raising a Java exception: this is an invariant of
  // the FlqPhoto record, not something the Java caller controls.
  CHECK(record->light_estimate != nullptr) << "JNI: FlqLightEstimate cannot be null";
  jobject light = env->GetObjectField(photo, c.photo_light);
  // The light estimate is optional, and without one the record keeps its constructed values. The
  // camera intrinsics further down are required.
  if (light != nullptr) {
    record->light_estimate->pixel_intensity = env->GetFloatField(light, c.light_intensity);
    bool ok = GetArray(env, light, c.light_correction, 3, record->light_estimate->color_correction,
                       "ARLightEstimate.colorCorrection needs 3 values");
    env->DeleteLocalRef(light);
    if (!ok) return false;
  }
  if (!BytesField(env, c, photo, c.photo_image, &record->image_data, &record->image_data_length,
                  "ARPhoto.imageData has no readable storage") ||
      !BytesField(env, c, photo, c.photo_notes, &record->notes, &record->notes_length,
                  "ARPhoto.notesBuf has no readable storage") ||
      !BytesField(env, c, photo, c.photo_app_name, &record->app_name, &record->app_name_length,
                  "ARPhoto.appNameBuf has no readable storage")) {
    return false;
  }
  CHECK(record->camera_intrinsics != nullptr) << "JNI: FlqCameraIntrinsics cannot be null";
  jobject intrinsics = env->GetObjectField(photo, c.photo_intrinsics);
  if (intrinsics == nullptr) return ThrowIllegalArgument(env, "ARPhoto.cameraIntrinsics is null");
  FlqCameraIntrinsics& k = *record->camera_intrinsics;
  // The && chain stops at the first failing array, so no JNI read is made with an exception
  // pending. The result is held in ok so the local reference can be released on both outcomes.
  bool ok = GetArray(env, intrinsics, c.intrinsics_focal, 2, k.focal_length,
                     "FLQCameraIntrinsics.focalLength needs 2 values") &&
            GetArray(env, intrinsics, c.intrinsics_principal, 2, k.principal_point,
                     "FLQCameraIntrinsics.principalPoint needs 2 values") &&
            GetArray(env, intrinsics, c.intrinsics_size, 2, k.image_size,
                     "FLQCameraIntrinsics.imageSize needs 2 values");
  env->DeleteLocalRef(intrinsics);
  return ok;
}

// Overwrites the first n elements of the array in `field`; a missing or
// short array is replaced by a new one, so nothing is written out of bounds.
template <typename T>
bool SetArray(JNIEnv* env, jobject object, jfieldID field, const T* values, int n) {
  using Array = typename ArrayOps<T>::Array;
  // An array that is long enough is reused, so Java code already holding it sees the new values,
  // and elements past n keep their old ones: writing 3 values into an array of 5 leaves the last
  // two untouched.
  Array array = static_cast<Array>(env->GetObjectField(object, field));
  if (array == nullptr || env->GetArrayLength(array) < n) {
    if (array != nullptr) env->DeleteLocalRef(array);
    array = ArrayOps<T>::New(env, n);
    // Null means the allocation failed, and the JVM has already raised OutOfMemoryError.
    if (array == nullptr) return false;
    env->SetObjectField(object, field, array);
  }
  ArrayOps<T>::Set(env, array, n, values);
  env->DeleteLocalRef(array);
  return !env->ExceptionCheck();
}

// A new ByteBuffer over a copy of the bytes, set into `field`.
bool SetBytes(JNIEnv* env, const JniCache& c, jobject photo, jfieldID field, const uint8_t* bytes,
              int32_t length) {
  // The copy lives on the Java heap, so the buffer stays valid after the record and its native
  // memory are gone. A length of 0 gives an empty buffer, not a null field.
  jbyteArray array = env->NewByteArray(length);
  if (array == nullptr) return false;
  env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes));
  jobject buffer = env->CallStaticObjectMethod(c.byte_buffer, c.byte_wrap, array);
  // wrap shares the array instead of copying it, and the buffer keeps it alive, so this reference
  // can go. Such a buffer has a backing array, which is the route CopyBuffer takes when the same
  // photo is written again.
  env->DeleteLocalRef(array);
  if (buffer == nullptr || env->ExceptionCheck()) return false;
  env->SetObjectField(photo, field, buffer);
  env->DeleteLocalRef(buffer);
  return true;
}

// Returns a local reference that the caller must release, or null when any step failed.
jobject NewPlane(JNIEnv* env, const JniCache& c, const FlqPlane& plane) {
  jobject object = env->NewObject(c.plane, c.plane_init);
  if (object == nullptr) return nullptr;
  bool ok = SetArray(env, object, c.plane_position, plane.position, 3) &&
            SetArray(env, object, c.plane_orientation, plane.orientation, 4);
  env->SetFloatField(object, c.plane_extent_x, plane.extent_x);
  env->SetFloatField(object, c.plane_extent_z, plane.extent_z);
  // Without a boundary the Java field stays as the no-argument constructor left it.
  if (ok && plane.boundary != nullptr) {
    jfloatArray array = env->NewFloatArray(plane.boundary_count);
    ok = array != nullptr;
    if (ok) {
      env->SetFloatArrayRegion(array, 0, plane.boundary_count, plane.boundary.get());
      jobject buffer = env->CallStaticObjectMethod(c.float_buffer, c.float_wrap, array);
      env->DeleteLocalRef(array);
      ok = buffer != nullptr && !env->ExceptionCheck();
      if (ok) {
        env->SetObjectField(object, c.plane_boundary, buffer);
        env->DeleteLocalRef(buffer);
      }
    }
  }
  // A half-filled plane is never handed out: the object is released here and the caller sees only
  // null.
  if (!ok) {
    env->DeleteLocalRef(object);
    return nullptr;
  }
  return object;
}

// Fills the caller's photo in place, one group of fields after another. A failure partway returns
// false and leaves the groups already set in the object, so its contents mean something only after
// true.
bool RecordToPhoto(JNIEnv* env, const JniCache& c, const FlqPhoto& record, jobject photo) {
  CHECK(record.light_estimate != nullptr) << "JNI: FlqLightEstimate in photo cannot be null";
  CHECK(record.camera_intrinsics != nullptr) << "JNI: FlqCameraIntrinsics in photo cannot be null";
  // Absent planes leave the photo's field unchanged, whereas a non-null but empty list stores an
  // empty Java array.
  if (record.planes != nullptr) {
    jobjectArray planes = env->NewObjectArray(record.plane_count, c.plane, nullptr);
    if (planes == nullptr) return false;
    for (int32_t i = 0; i < record.plane_count; ++i) {
      jobject plane = NewPlane(env, c, record.planes[i]);
      if (plane == nullptr) {
        env->DeleteLocalRef(planes);
        return false;
      }
      env->SetObjectArrayElement(planes, i, plane);
      // The array now holds its own reference to the plane. Dropping the local one each round
      // keeps the number of live references constant however many planes there are.
      env->DeleteLocalRef(plane);
    }
    env->SetObjectField(photo, c.photo_planes, planes);
    env->DeleteLocalRef(planes);
  }
  env->SetLongField(photo, c.photo_timestamp, record.timestamp);
  if (!SetArray(env, photo, c.photo_position, record.position, 3) ||
      !SetArray(env, photo, c.photo_orientation, record.orientation, 4)) {
    return false;
  }
  jobject light = env->NewObject(c.light, c.light_init);
  if (light == nullptr) return false;
  env->SetFloatField(light, c.light_intensity, record.light_estimate->pixel_intensity);
  bool ok = SetArray(env, light, c.light_correction, record.light_estimate->color_correction, 3);
  // The new object is attached only once it is complete, so the photo never refers to a partly
  // filled light estimate. The intrinsics below follow the same pattern.
  if (ok) env->SetObjectField(photo, c.photo_light, light);
  env->DeleteLocalRef(light);
  if (!ok) return false;

  jobject intrinsics = env->NewObject(c.intrinsics, c.intrinsics_init);
  if (intrinsics == nullptr) return false;
  const FlqCameraIntrinsics& k = *record.camera_intrinsics;
  ok = SetArray(env, intrinsics, c.intrinsics_focal, k.focal_length, 2) &&
       SetArray(env, intrinsics, c.intrinsics_principal, k.principal_point, 2) &&
       SetArray(env, intrinsics, c.intrinsics_size, k.image_size, 2);
  if (ok) env->SetObjectField(photo, c.photo_intrinsics, intrinsics);
  env->DeleteLocalRef(intrinsics);
  if (!ok) return false;

  // Null means the record has no such data, and the photo's field then keeps what it held. The
  // notes and the application name are handled alike.
  if (record.image_data != nullptr &&
      !SetBytes(env, c, photo, c.photo_image, record.image_data.get(), record.image_data_length)) {
    return false;
  }
  if (record.notes != nullptr &&
      !SetBytes(env, c, photo, c.photo_notes, record.notes.get(), record.notes_length)) {
    return false;
  }
  if (record.app_name != nullptr &&
      !SetBytes(env, c, photo, c.photo_app_name, record.app_name.get(), record.app_name_length)) {
    return false;
  }
  return true;
}

// Shared body of both write methods. Bad arguments return false with a Java exception pending; a
// path with an embedded NUL or a non-zero code from the writer returns false with none. All
// conversion is finished before the writer runs, so a photo that is refused never touches the
// file.
jboolean Write(JNIEnv* env, jint length, jbyteArray image, jobject photo, jstring path) {
  const JniCache* c = Cache(env);
  if (c == nullptr) return JNI_FALSE;
  if (photo == nullptr) return ThrowIllegalArgument(env, "ARPhoto is null");
  std::string file;
  if (!calyra_jni::JavaStringToUtf8(env, path, &file)) {
    return ThrowIllegalArgument(env, "path is null");
  }
  if (file.find('\0') != std::string::npos) return JNI_FALSE;  // would name another file
  FlqPhoto record;
  if (!PhotoToRecord(env, *c, photo, &record)) return JNI_FALSE;
  jbyte* bytes = nullptr;
  // A negative length names no part of the array; taking it for 0 would
  // write the photo without the image the caller meant to embed.
  if (length < 0) return ThrowIllegalArgument(env, "embedded image length is negative");
  // A length of 0 or a null array both mean there is no container image, and the photo is written
  // alone.
  if (length > 0 && image != nullptr) {
    // A length shorter than the array is fine and uses only its first bytes: 100 of a 4096-byte
    // array embeds those 100.
    if (length > env->GetArrayLength(image)) {
      return ThrowIllegalArgument(env, "embedded image length exceeds its array");
    }
    // May pin the array or return a copy. Either way it must be released, so no return may be
    // added between here and the release below.
    bytes = env->GetByteArrayElements(image, nullptr);
    if (bytes == nullptr) return JNI_FALSE;
  }
  const int32_t code = WriteArPhotoToImage(
      bytes == nullptr ? 0 : length, reinterpret_cast<const uint8_t*>(bytes), record, file.c_str());
  // JNI_ABORT frees the elements without copying them back, which is right because the writer only
  // gets a const pointer. The null test matches the case where nothing was acquired.
  if (bytes != nullptr) env->ReleaseByteArrayElements(image, bytes, JNI_ABORT);
  return code == 0 ? JNI_TRUE : JNI_FALSE;
}

}  // namespace
}  // namespace fieldcast
}  // namespace pixform

using pixform::fieldcast::Cache;
using pixform::fieldcast::FlqPhoto;

extern "C" JNIEXPORT jfloat JNICALL Java_cam_jni_Parallo_nativeGetVersion(JNIEnv*, jclass) {
  return pixform::fieldcast::kArPhotoFormatVersion;
}

// Writes the photo with no container image. The unnamed jint is part of the Java signature and is
// ignored, but it has to stay for the arguments after it to line up.
extern "C" JNIEXPORT jboolean JNICALL Java_cam_jni_Parallo_nativeWriteToImage(JNIEnv* env, jclass,
                                                                              jobject photo, jint,
                                                                              jstring path) {
  return pixform::fieldcast::Write(env, 0, nullptr, photo, path);
}

// Differs from nativeWriteToImage only in passing on the container image and its length; the jint
// after the photo is ignored here too.
extern "C" JNIEXPORT jboolean JNICALL Java_cam_jni_FieldcastExperimental_nativeWriteAndEmbedImage(
    JNIEnv* env, jclass, jint length, jbyteArray image, jobject photo, jint, jstring path) {
  return pixform::fieldcast::Write(env, length, image, photo, path);
}

extern "C" JNIEXPORT jboolean JNICALL Java_cam_jni_Parallo_nativeReadFromImage(JNIEnv* env, jclass,
                                                                               jstring path,
                                                                               jobject photo) {
  // A null photo is logged and answered with false, without an exception, unlike a null path
  // below, which throws.
  if (photo == nullptr) {
    LOG(ERROR) << "Must pass an initialized ARPhoto to native readFromImage.";
    return JNI_FALSE;
  }
  const pixform::fieldcast::JniCache* c = Cache(env);
  if (c == nullptr) return JNI_FALSE;
  std::string file;
  if (!calyra_jni::JavaStringToUtf8(env, path, &file)) {
    return pixform::fieldcast::ThrowIllegalArgument(env, "path is null");
  }
  if (file.find('\0') != std::string::npos) return JNI_FALSE;  // would name another file
  FlqPhoto record;
  // The file is read completely into the native record first, so an unreadable file returns false
  // with the Java photo untouched and no exception raised here.
  if (pixform::fieldcast::ReadArPhotoFromImage(file.c_str(), &record) != 0) return JNI_FALSE;
  return pixform::fieldcast::RecordToPhoto(env, *c, record, photo) ? JNI_TRUE : JNI_FALSE;
}
