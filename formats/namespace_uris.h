// Namespace URIs of the AR photo format and of the conventions it meets in
// JPEG files. One table for every layer, so that the scanner, the XMP code
// and the element model agree byte for byte.
#ifndef FORMATS_NAMESPACE_URIS_H_
#define FORMATS_NAMESPACE_URIS_H_

namespace pixform {

// XMP's own namespaces. The first two, followed by a zero byte, are also the
// signatures of the standard XMP and extended XMP APP1 payloads.
inline constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";              // 28
inline constexpr char kExtensionNamespace[] = "http://ns.adobe.com/xmp/extension/";  // 34
inline constexpr char kNoteNamespace[] = "http://ns.adobe.com/xmp/note/";
inline constexpr char kMetaNamespace[] = "adobe:ns:meta/";
inline constexpr char kRdfNamespace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Depth and portrait-matte namespaces that multi-picture files of another
// vendor carry in the XMP of their secondary images.
inline constexpr char kDepthDataNamespace[] = "http://ns.apple.com/depthData/1.0";
inline constexpr char kPortraitMatteNamespace[] = "http://ns.apple.com/portraitEffectsMatte/1.0/";

// The authority (scheme and host) of every namespace of our own; each of our
// namespace URIs is this text followed by its path, such as
// "/photos/dd/1.0/device/". Files in the field carry it, so it never changes.
#define PIXFORM_NAMESPACE_AUTHORITY "http://ns.calyra.example"
inline constexpr char kNamespaceAuthority[] = PIXFORM_NAMESPACE_AUTHORITY;

// The depth-map ("Qdepth") and image ("Qimage") namespaces of our own.
inline constexpr char kMakerDepthMapNamespace[] =
    PIXFORM_NAMESPACE_AUTHORITY "/photos/1.0/depthmap/";
inline constexpr char kMakerImageNamespace[] = PIXFORM_NAMESPACE_AUTHORITY "/photos/1.0/image/";

}  // namespace pixform

#endif  // FORMATS_NAMESPACE_URIS_H_
