// The library that carries the precompiled common headers for libraries.
namespace calyra_pch {}
