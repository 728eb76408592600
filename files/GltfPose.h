// The pose a glTF file that tarvel-render wrote carries: the position-file text in its scene's extras.
#ifndef FILES_GLTFPOSE_H
#define FILES_GLTFPOSE_H

#include <cstddef>
#include <string>

// The key under which the scene's, the root node's or (in older files) the asset's extras hold the pose text.
extern const char* const kGltfPoseKey;

enum class GltfPose {
    NotGltf, // neither a GLB nor a JSON document with a top-level "asset"
    NoPose,  // glTF, but no pose text in the extras of a scene, a node or the asset
    Found,
};

// A GLB's signature, or JSON's opening brace (after a byte order mark): what
// no position file starts with.
bool looksLikeGltf(const unsigned char* first, std::size_t size);

// Reads the bytes of a .glb (its JSON chunk) or a .gltf, trusting nothing: a
// cut or malformed document, deep nesting or a key that is not a string gives
// NotGltf or NoPose, never a read outside the bytes. The bytes may be the first
// part of a longer file: a GLB's JSON that runs on past them is read as far as they go.
GltfPose findPoseInGltf(const unsigned char* bytes, std::size_t size, std::string& text);

#endif
